/*
 * Checks that the parser's off-thread entry points do their work on another thread, hand the
 * result back on the calling one, give the same answer as a direct parse and pass on its
 * exception. A semaphore released by a timer of the calling thread ties the two sides together.
 */
#include "domain/subscription_parser.h"

#include "core/errors.h"
#include "support/run_task.h"

#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace mirvo;

namespace {

const QString kBody = QStringLiteral("vless://abc@a.example:443?security=tls#A\ntrojan://s@b.example:8443#B\n");

} // namespace

TEST(SubscriptionParserOffUiThread, ParsesOnAWorkerWhileTheCallingThreadKeepsRunning)
{
    // The ping-measure step blocks until a timer of the calling thread fires: were the parse on
    // the calling thread, the timer could never run and the step would give up.
    QSemaphore released;
    std::atomic<bool> blockedUntilReleased {true};
    std::atomic<QThread *> parsedOn {nullptr};
    const SubscriptionParser parser([&](const QString &raw, const PingMeasureSections &) -> std::optional<QByteArray> {
        parsedOn = QThread::currentThread();
        // Gives up after 5000 ms, so a parse on the calling thread ends in a failed expectation
        // instead of a hang.
        if (!released.tryAcquire(1, 5000))
            blockedUntilReleased = false;
        return "ping:" + raw.left(5).toUtf8();
    });
    // Only queued here; it fires once the calling thread processes events inside runTask. Each
    // call of the step takes one permit, so two calls can pass.
    QTimer::singleShot(0, [&] { released.release(2); });

    QThread *resumedOn = nullptr;
    const auto parsed = test::runTask([&]() -> QCoro::Task<ParsedSubscription> {
        auto result = co_await parser.parseOffUiThread({}, kBody);
        resumedOn = QThread::currentThread();
        co_return result;
    }());

    EXPECT_TRUE(blockedUntilReleased);
    EXPECT_NE(parsedOn.load(), QThread::currentThread());
    EXPECT_EQ(resumedOn, QThread::currentThread());
    EXPECT_EQ(parsed, SubscriptionParser([](const QString &raw, const PingMeasureSections &) {
        return std::optional<QByteArray>("ping:" + raw.left(5).toUtf8());
    }).parse({}, kBody));
}

TEST(SubscriptionParserOffUiThread, RaisesTheParsersOwnError)
{
    const SubscriptionParser parser;
    // Two values under one header name make the parse throw, and the exception must reach the
    // awaiting side with its type.
    EXPECT_THROW(test::runTask(parser.parseOffUiThread({{"profile-title", {"a", "b"}}}, kBody)), FormatException);
    EXPECT_THROW(
        test::runTask(parser.parseUtf8OffUiThread({{"profile-title", {"a", "b"}}}, kBody.toUtf8())), FormatException);
    EXPECT_EQ(test::runTask(parser.parseUtf8OffUiThread({}, kBody.toUtf8())), parser.parse({}, kBody));
}
