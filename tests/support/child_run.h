#pragma once

// Tests that need a second start of the program run one test of their own program again, in a
// child process with an environment of their choosing. The child test does its part only when
// it finds its instruction in the environment and is skipped in an ordinary run.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace mirvo::test {

// The environment variable that carries the child's instruction.
inline const char *childActionVariable()
{
    return "MIRVO_TEST_CHILD_ACTION";
}

// The instruction given to this process when it runs as a child; empty otherwise.
inline QString childAction()
{
    return qEnvironmentVariable(childActionVariable());
}

struct ChildOutcome {
    int exitCode = -1;
    bool crashed = false;
    QString output; // standard output
    QString errors; // standard error
};

// Runs `testName` ("Suite.Test") of this program with `action` in its environment, through
// `wrapper` (a command and its arguments, placed before the program) when one is given.
inline ChildOutcome runChildTest(const QString &testName, const QString &action, QProcessEnvironment env,
    const QStringList &wrapper = {}, int timeoutMs = 300000)
{
    env.insert(QString::fromLatin1(childActionVariable()), action);
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + testName;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(command.takeFirst(), command);
    ChildOutcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        outcome.errors = QStringLiteral("timed out; ");
    }
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    outcome.output = QString::fromUtf8(process.readAllStandardOutput());
    outcome.errors += QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace mirvo::test
