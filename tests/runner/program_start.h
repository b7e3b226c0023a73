#pragma once

// The program's window over the real app library, and the real program started again against
// it, as a user's second start or a link handler starts it.

#include "runner/os/single_instance.h"
#include "runner/runner.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace mirvo::test {

// The runner's options for a window that answers later starts through `instance`.
inline Runner::Options windowAnswering(SingleInstance &instance, const QString &geometryPath = {})
{
    return {.appLibraryPath = test::binPath("data/libapp.so"),
        .arguments = {},
        .singleInstance = &instance,
        .geometryPath = geometryPath};
}

// Runs build/bin/mirvo_vpn with `arguments` as a later instance of the window whose single-
// instance folder is `folder` and waits for it to end; its exit code. The running window answers
// from this event loop.
inline int startProgramAgain(const QString &folder, const QStringList &arguments)
{
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVO_RUNTIME_DIR"), folder);
    second.setProcessEnvironment(environment);
    second.start(test::binPath("mirvo_vpn"), arguments);
    EXPECT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << second.readAllStandardError().toStdString();
    return second.exitCode();
}

} // namespace mirvo::test
