// Test entry for every test program: a QApplication on the offscreen platform, standard paths
// in test mode so nothing touches the user's real folders, and a temporary folder of the
// program's own.

#include <QApplication>
#include <QByteArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openUp(const char *path, const struct stat *info, int kind, FTW *)
{
    // A test that took its own rights on a folder away must not keep the folder.
    if (kind == FTW_D || kind == FTW_DNR)
        ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

int removeEntry(const char *path, const struct stat *, int kind, FTW *)
{
    (kind == FTW_DP ? ::rmdir(path) : ::unlink(path));
    return 0;
}

// Everything a test program and its children put in the temporary folder (QDir::tempPath,
// QTemporaryDir, the programs' own "MirvoVPN-<uid>" folders) goes into a folder of this process,
// removed with all it holds when the program ends, however its tests ended: a child that ended
// with _exit, or a test that failed before its clean-up, leaves nothing in the machine's folder.
// Children inherit the variable and make their own folder inside this one.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder()
    {
        const QByteArray inherited = qgetenv("TMPDIR");
        QByteArray pattern = (inherited.isEmpty() ? QByteArray("/tmp") : inherited) + "/mirvo-test-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            m_path = pattern;
            // Passable, not readable, for other accounts: tests open a folder of their own inside
            // to another account ("nobody" reaching a socket or a helper copy), as in /tmp.
            ::chmod(m_path.constData(), S_IRWXU | S_IXGRP | S_IXOTH);
            ::setenv("TMPDIR", m_path.constData(), 1);
        }
    }
    ~OwnTemporaryFolder()
    {
        if (m_path.isEmpty())
            return;
        // Never through a link (FTW_PHYS): a link a test planted is removed as a link.
        ::nftw(m_path.constData(), openUp, 16, FTW_PHYS);
        ::nftw(m_path.constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH);
    }
    OwnTemporaryFolder(const OwnTemporaryFolder &) = delete;
    OwnTemporaryFolder &operator=(const OwnTemporaryFolder &) = delete;

private:
    QByteArray m_path;
};

} // namespace

int main(int argc, char **argv)
{
    // Static, so that it goes also when a test ends the program with exit().
    static const OwnTemporaryFolder temporary;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("MirvoVPN"));
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
