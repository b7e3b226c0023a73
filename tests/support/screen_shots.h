#pragma once

// Where the screen tests keep their pictures: a temporary folder of this test program's own, so
// runs side by side never write over each other. It is removed at exit unless MIRVO_KEEP_SHOTS is
// set, in which case its path is printed once for a look at the pictures.

#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

namespace mirvo::test {

inline QString screenShotPath(const QString &name)
{
    static QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("mirvo_shots_XXXXXX")));
    static const bool announced = [] {
        const bool keep = qEnvironmentVariableIsSet("MIRVO_KEEP_SHOTS");
        dir.setAutoRemove(!keep);
        if (keep)
            std::fprintf(stderr, "screen shots in %s\n", qPrintable(dir.path()));
        return true;
    }();
    Q_UNUSED(announced);
    return dir.filePath(name + QStringLiteral(".png"));
}

inline void saveScreenShot(const QImage &image, const QString &name) { image.save(screenShotPath(name)); }

} // namespace mirvo::test
