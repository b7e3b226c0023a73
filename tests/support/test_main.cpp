// Test entry for every test program: a QApplication on the offscreen platform, standard paths
// in test mode so nothing touches the user's real folders, and a temporary folder of the
// program's own.

#include "core/detached_task.h"
#include "support/run_task.h"

#include <QApplication>
#include <QByteArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void removeTree(const char *path)
{
    // Never through a link (FTW_PHYS): a link a test planted is removed as a link.
    ::nftw(path, openUp, 16, FTW_PHYS);
    ::nftw(path, removeEntry, 16, FTW_PHYS | FTW_DEPTH);
}

// A program that does not come to its end (a crash, a sanitizer's report of a fault, an abort,
// a time-out's or Ctrl-C's signal) runs no destructor. A process of its own, started before
// anything else and detached from the program (no child of it, a session of its own, quiet),
// waits for the end of a pipe only the program holds and then removes the folder.
void removeWhenGone(const char *path)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (first == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::signal(signal, SIG_IGN);
        // Holding none of the program's files, so that whoever reads its output sees the end.
        const int nothing = ::open("/dev/null", O_RDWR);
        for (const int standard : {0, 1, 2})
            ::dup2(nothing, standard);
        ::close_range(3, unsigned(ends[0]) - 1, 0);
        ::close_range(unsigned(ends[0]) + 1, ~0U, 0);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) { }
        removeTree(path);
        ::_exit(0);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) { }
    // The write end stays open as long as the program lives; children started with exec do not
    // inherit it.
}

// Everything a test program and its children put in the temporary folder (QDir::tempPath,
// QTemporaryDir, the programs' own "MirvoVPN-<uid>" folders) goes into a folder of this process,
// removed with all it holds when the program ends, however its tests ended: a child that ended
// with _exit, or a test that failed before its clean-up, leaves nothing in the machine's folder;
// nor does a program that ends without coming to its end (removeWhenGone). Children inherit the
// variable and make their own folder inside this one.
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
            removeWhenGone(m_path.constData());
        }
    }
    ~OwnTemporaryFolder()
    {
        if (!m_path.isEmpty())
            removeTree(m_path.constData());
    }
    OwnTemporaryFolder(const OwnTemporaryFolder &) = delete;
    OwnTemporaryFolder &operator=(const OwnTemporaryFolder &) = delete;

private:
    QByteArray m_path;
};

// Far above what the tasks the tests leave take to end (a loopback answer, a retry's 200 ms).
constexpr std::chrono::seconds kDetachedWorkAtTheEnd {5};

} // namespace

// What libraries of the system keep for the life of the process and never give back, which a
// program run alone with leak detection would otherwise report: the D-Bus library's (the tray's
// tests talk to a real session bus). Our own code is never named here.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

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
        // What the tests set off and nobody waited for (a reply still on its way, a short retry
        // of a controller that is gone) ends on the loop before the application goes: a task
        // left suspended then is never resumed nor freed. One that waits for what never comes
        // does not hold the program's end for long, and is named.
        // What is already due runs in any case: a wait that ended with its sender resumes there.
        mirvo::test::spinEventLoop(std::chrono::milliseconds(0));
        if (!mirvo::test::waitUntil([] { return mirvo::runningDetachedTasks() == 0; }, kDetachedWorkAtTheEnd))
            std::fprintf(stderr, "%d detached task(s) still running at the end of the program\n",
                mirvo::runningDetachedTasks());
    }
    return result;
}
