// A detached task's error reaches the debug output only through the log filter: an HTTP error
// names the URL, and subscription tokens sit in its path.
#include "core/detached_task.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace mirvo::test {
namespace {

QStringList g_warnings;

void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

QCoro::Task<void> failWith(std::string what)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error(what);
}

TEST(DetachedTask, TheErrorIsWrittenWithTheTokenInItsUrlRedacted)
{
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    runDetached(failWith("Error transferring https://panel.example/sub/Xk9fQ2mZr7T1vB4n/list - server replied: Not Found"),
        "refreshing a subscription");
    const bool written = waitUntil([] { return !g_warnings.isEmpty(); });
    qInstallMessageHandler(previous);

    ASSERT_TRUE(written);
    const QString line = g_warnings.first();
    EXPECT_TRUE(line.contains(QStringLiteral("refreshing a subscription"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("https://panel.example/sub/"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("Xk9fQ2mZr7T1vB4n"))) << line.toStdString();
}

} // namespace
} // namespace mirvo::test
