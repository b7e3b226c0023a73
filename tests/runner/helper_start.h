#pragma once

// The network helper started as the window starts it, for its tests: through helper_caller
// (tests/doubles/helper_caller), from a program folder laid out as `make install` lays it out.

#include "runner/private_polkit.h"
#include "support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace mirvo::test {

// The output of helper_caller: the helper's hello, its identity, one line per call and how it
// ended. Under `polkit`, the helper asks that authority about its caller.
inline QString callHelper(const QStringList &arguments, const PrivatePolkit *polkit = nullptr)
{
    if (polkit)
        return polkit->run(binPath("helper_tests/helper_caller"), arguments);
    QProcess caller;
    caller.setProcessEnvironment(QProcessEnvironment());
    caller.start(binPath("helper_tests/helper_caller"), arguments);
    if (!caller.waitForFinished(120000))
        return QStringLiteral("did not finish");
    return QString::fromUtf8(caller.readAllStandardOutput()) + QString::fromUtf8(caller.readAllStandardError());
}

inline bool setcap(const QString &file, const QString &capabilities)
{
    QProcess process;
    process.start(QStringLiteral("setcap"), {capabilities, file});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// A program folder as `make install` lays it out, in a temporary folder "nobody" can enter: the
// helper (a copy that holds the capability, and one that does not) and the core library beside
// each.
class HelperFolder {
public:
    HelperFolder()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        for (const char *kind : {"granted", "plain"}) {
            const QString folder = m_dir.filePath(QString::fromLatin1(kind));
            QDir().mkpath(folder);
            QFile::copy(binPath("mirvo_core_helper"), folder + QStringLiteral("/mirvo_core_helper"));
            QFile::copy(binPath("libXray.so"), folder + QStringLiteral("/libXray.so"));
        }
        m_ready = setcap(granted(), QStringLiteral("cap_net_admin+eip"));
    }
    bool ready() const { return m_ready; }
    QString granted() const { return m_dir.filePath(QStringLiteral("granted/mirvo_core_helper")); }
    QString plain() const { return m_dir.filePath(QStringLiteral("plain/mirvo_core_helper")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

} // namespace mirvo::test
