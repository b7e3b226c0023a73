#pragma once

// The program's folder as `make install` lays it out, in a temporary folder: the network helper,
// the client of its channel and the core library beside them (a build of the double, or the
// stand-in core). The core binding then takes the client, and every core call runs in a helper
// process this test started.

#include "native/core_double_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::test {

// The helpers this process started from `programFolder` that are still running: other tests of
// the same program may keep helpers of their own.
inline QList<pid_t> runningHelpersIn(const QString &programFolder)
{
    QList<pid_t> found;
    const QString inFolder = programFolder + u'/';
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString folder = it.next();
        QFile stat(folder + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name is cut to 15 characters.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.contains("(mirvo_core_help)") && rest.size() > 1 && rest[0] != "Z" && rest[1].toInt() == getpid()
            && QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget().startsWith(inFolder))
            found.append(QFileInfo(folder).fileName().toInt());
    }
    return found;
}

class CoreHelperFixture : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        CoreLibraryFixture::SetUp();
        qunsetenv(kCoreLibraryPathVariable);
        m_program = path(QStringLiteral("program"));
        ::chmod(QFile::encodeName(path(QString())).constData(), 0755);
        ::chmod(QFile::encodeName(m_program).constData(), 0755);
        for (const char *file : {kCoreHelperFileName, kCoreHelperClientFileName})
            ASSERT_TRUE(QFile::copy(test::binPath(file), programFile(file)));
        useCore(coreDoublePath(QStringLiteral("XrayDouble")));
    }
    void TearDown() override
    {
        disconnectHelpers();
        CoreLibraryFixture::TearDown();
    }

    // The core library the next helper hosts; the running one ends.
    void useCore(const QString &library)
    {
        disconnectHelpers();
        QFile::remove(programFile(kCoreLibraryFileName));
        ASSERT_TRUE(QFile::link(library, programFile(kCoreLibraryFileName)));
        WindowsXrayLibBindings::forgetCachedBindings();
    }

    // Ends this test's helpers as the window's end would.
    void disconnectHelpers()
    {
        if (void *client = dlopen(QFile::encodeName(clientPath()).constData(), RTLD_NOW | RTLD_NOLOAD)) {
            if (auto disconnect = reinterpret_cast<void (*)()>(dlsym(client, "MirvoCoreHelperDisconnect")))
                disconnect();
            dlclose(client);
        }
    }

    QList<pid_t> runningHelpers() const { return runningHelpersIn(m_program); }
    QString programFile(const char *name) const { return m_program + u'/' + QLatin1String(name); }
    QString clientPath() const { return programFile(kCoreHelperClientFileName); }
    // The core the helper hosts, as the helper names it.
    QString hostedCorePath() const { return programFile(kCoreLibraryFileName); }
    const QString &programFolder() const { return m_program; }

private:
    QString m_program;
};

} // namespace mirvo::test
