/*
 * Checks that SIGTERM leads to an orderly end, first with TerminationSignals inside the test
 * process, then with the real program as a child. In both, the signal may be sent only once
 * something is there to answer it: the object has to exist before raise, and the program has to
 * have its instance.sock.
 */
#include "runner/os/termination_signals.h"

#include "support/build_paths.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <signal.h>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

TEST(TerminationSignals, TheFirstSignalIsAnsweredOnTheEventLoopAndTheNextOneEndsTheProgram)
{
    TerminationSignals termination;
    QSignalSpy requested(&termination, &TerminationSignals::requested);
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(test::waitUntil([&] { return requested.size() > 0; }));
    EXPECT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.first().first().toInt(), SIGTERM);

    // One SIGTERM brings the default action back for all three signals, so any of them ends a
    // program that is stuck while closing. With a null new action sigaction only reads the current
    // one.
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
    }
}

// The real program, in a network namespace of its own (it reaches nothing), told to end by
// SIGTERM as a log-out tells it: it closes as its own Exit does and ends normally.
TEST(TerminationSignals, TheProgramEndsNormallyOnSigterm)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("MIRVO_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("PKEXEC_UID"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("unshare"), {QStringLiteral("--net"), test::binPath("mirvo_vpn")});
    ASSERT_TRUE(program.waitForStarted());

    // The window listens for later starts once it is up.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(runtime + QStringLiteral("/instance.sock")); }, 60s))
        << program.readAll().toStdString();
    // unshare replaces itself with the program through exec, so this process id is the program's
    // own and the signal reaches it directly.
    ASSERT_EQ(kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(test::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60s));
    // NormalExit rules out death by the signal itself, which QProcess would report as CrashExit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 0);
}
