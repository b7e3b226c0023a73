#pragma once

// Where the screen tests keep their pictures: a temporary folder of this test program's own, so
// runs side by side never write over each other. It is removed at exit unless MIRVO_KEEP_SHOTS is
// set, in which case its path is printed once for a look at the pictures. A child run of the same
// program (a second scale, see page_shots.h) is handed the folder in MIRVO_SHOTS_DIR.

#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

namespace mirvo::test {

inline QString screenShotDir()
{
    if (qEnvironmentVariableIsSet("MIRVO_SHOTS_DIR"))
        return qEnvironmentVariable("MIRVO_SHOTS_DIR");
    static QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("mirvo_shots_XXXXXX")));
    static const bool announced = [] {
        const bool keep = qEnvironmentVariableIsSet("MIRVO_KEEP_SHOTS");
        dir.setAutoRemove(!keep);
        if (keep)
            std::fprintf(stderr, "screen shots in %s\n", qPrintable(dir.path()));
        return true;
    }();
    Q_UNUSED(announced);
    return dir.path();
}

inline QString screenShotPath(const QString &name)
{
    return QDir(screenShotDir()).filePath(name + QStringLiteral(".png"));
}

inline void saveScreenShot(const QImage &image, const QString &name) { image.save(screenShotPath(name)); }

} // namespace mirvo::test
