// The relay client, the sender and the receiving side against a fake relay on loopback, on a
// clock the test moves: the requests as they go out, the poll's tolerance of failures, each
// outcome's text, and a subscription travelling from one device to the other.
#include "features/v41/shell/share_pages.h"
#include "features/sharing/share_relay.h"

#include "core/detached_task.h"

#include "support/fake_clock.h"
#include "support/fake_share_relay.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using test::FakeClock;
using test::FakeShareRelay;
using test::HttpAnswer;
using test::runTask;
using test::waitUntil;

// Drives the relay client, the sender and the receiving controller through real HTTP requests to a
// local fake relay, while the poll timing follows a clock that moves when a test advances it. A
// test scripts the relay's next answers, moves the clock by one poll interval and waits until the
// controller has dealt with the answer. Status, change signals and request counts then show what
// the run did. Network delays still pass in real time, so the tests on late answers spin the event
// loop as well. The last test checks plain layout and text rules without a relay.
const SharedSubscription kSubscription {.url = QStringLiteral("https://sub.example.com/s/1"), .name = QStringLiteral("Home")};

nlohmann::json bodyOf(const test::ReceivedRequest &request)
{
    return nlohmann::json::parse(request.body.toStdString(), nullptr, false);
}

class ShareRelayTest : public ::testing::Test {
protected:
    // A receiver's controller on the fake clock, started and waiting for its first fetch.
    std::unique_ptr<ShareReceiveController> waitingReceiver()
    {
        // Counted beforehand because another receiver on the same clock may already have a timer
        // running.
        const int timers = clock->activeTimers();
        auto ctrl = std::make_unique<ShareReceiveController>(std::make_shared<ShareApi>(relay.baseUrl()), clock);
        runDetached(ctrl->start(), "test receive run");
        EXPECT_TRUE(waitUntil([&] { return ctrl->status() != ShareReceiveStatus::creating; }));
        EXPECT_EQ(ctrl->status(), ShareReceiveStatus::waiting);
        // The status can turn to waiting before the poll timer is armed, and a clock advanced in
        // between would not fire it.
        EXPECT_TRUE(waitUntil([&] { return clock->activeTimers() == timers + 1; }));
        return ctrl;
    }
    // One poll tick of the only receiver waiting: two seconds on, then until the fetch's answer
    // was handled (the next wait armed, or the run over).
    void tick(ShareReceiveController &ctrl)
    {
        // Must be read before the clock moves, or the new request could already be in the count.
        const int before = relay.server.requestCount(relay.path("fetch"));
        clock->advance(2s);
        waitUntil([&] {
            // The request reaching the server is not enough, since its answer may still be on the
            // way; the next timer shows that it was handled. Exactly one timer is expected, so a
            // second waiting receiver would upset this check. A run that ends arms no timer and is
            // caught by its status.
            const bool asked = relay.server.requestCount(relay.path("fetch")) > before;
            return (asked && clock->activeTimers() == 1) || ctrl.status() != ShareReceiveStatus::waiting;
        });
    }

    FakeShareRelay relay;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(ShareRelayTest, CreateSendsOnlyTheKeyAndGivesTheCodeAndWholeSeconds)
{
    // The fraction is cut off, not rounded: 120.9 becomes 120.
    relay.setLifetime(120.9);
    ShareApi api(relay.baseUrl());
    const ShareApi::Created created = runTask(api.create(QString(43, u'k')));
    EXPECT_EQ(created.code.size(), 22);
    EXPECT_EQ(created.expiresIn, 120);
    const test::ReceivedRequest request = relay.server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/api/share/create"));
    // Comparing the whole body proves that nothing but the public key is sent.
    EXPECT_EQ(request.body, QByteArray(R"({"pub":")") + QByteArray(43, 'k') + "\"}");
    EXPECT_TRUE(request.header("Content-Type").startsWith("application/json"));
    for (const char *identity : {"Authorization", "X-Hwid", "X-App-Version", "X-Device-Os"})
        EXPECT_FALSE(request.hasHeader(identity)) << identity;
    EXPECT_FALSE(request.header("User-Agent").contains("Mirvo")) << request.header("User-Agent").constData();

    // Answers that lack what create needs, and statuses, as exceptions.
    relay.script("create",
        {HttpAnswer::json(R"({"code":"","expiresIn":5})"), HttpAnswer::json(R"({"code":"x"})"),
            HttpAnswer::json(R"({"code":"x","expiresIn":"5"})"), HttpAnswer::json("[1]"), HttpAnswer::json("{}", 500),
            HttpAnswer::json("{}", 400), HttpAnswer::json("{}", 404), HttpAnswer::json("{}", 429)});
    // An empty code, a missing lifetime, a lifetime given as text, an array and a 500 all count as
    // network failures. The 400, 404 and 429 left in the script each have their own exception.
    for (int i = 0; i < 5; ++i)
        EXPECT_THROW(runTask(api.create(u"k"_s)), ShareNetworkException) << i;
    EXPECT_THROW(runTask(api.create(u"k"_s)), ShareBadRequestException);
    EXPECT_THROW(runTask(api.create(u"k"_s)), ShareNotFoundException);
    EXPECT_THROW(runTask(api.create(u"k"_s)), ShareRateLimitedException);

    // fetch: only the boolean true is ready, and then only with a sealed text of 1..12000.
    relay.script("fetch",
        {HttpAnswer::json(R"({"ready":"true","cipher":"abc"})"), HttpAnswer::json(R"({})"),
            HttpAnswer::json(R"({"ready":true,"cipher":""})"),
            HttpAnswer::json(QByteArray(R"({"ready":true,"cipher":")") + QByteArray(12001, 'a') + "\"}"),
            HttpAnswer::json(R"({"ready":true,"cipher":5})"), HttpAnswer::json(R"({"ready":true,"cipher":"abc"})")});
    // A "ready" that is text or missing means not ready yet, which is no error, so polling can go
    // on.
    EXPECT_EQ(runTask(api.fetch(u"c"_s)), std::nullopt);
    EXPECT_EQ(runTask(api.fetch(u"c"_s)), std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(runTask(api.fetch(u"c"_s)), ShareNetworkException) << i;
    EXPECT_EQ(runTask(api.fetch(u"c"_s)), u"abc"_s);

    // A closed client sends nothing more.
    api.close();
    const int before = relay.server.requests().size();
    EXPECT_THROW(runTask(api.fetch(u"c"_s)), ShareNetworkException);
    EXPECT_EQ(relay.server.requests().size(), before);
}

TEST_F(ShareRelayTest, SenderChecksTheQrAndTheLinkThenPutsTheSealedText)
{
    auto ctrl = waitingReceiver();
    const QString scanned = ctrl->qr()->toUri();
    ShareSender sender(std::make_shared<ShareApi>(relay.baseUrl()));

    // Both the QR text and the link are bad here, and the answer shows that the QR text is checked
    // first.
    EXPECT_EQ(runTask(sender.send(u"mirvo://shared?x"_s, {.url = u"https://a@b.example.com/"_s, .name = {}})), ShareSendResult::notShareQr);
    EXPECT_EQ(runTask(sender.send(scanned, {.url = u"https://a@b.example.com/"_s, .name = {}})), ShareSendResult::unsupportedLink);
    EXPECT_EQ(relay.server.requestCount(relay.path("put")), 0);

    // An answer of 200 without a true "ok" is a failure too. A 400 has its own exception in the
    // client, but the sender reports it as a network error.
    relay.script("put", {HttpAnswer::json(R"({"ok":false})"), HttpAnswer::json("{}", 429), HttpAnswer::json("{}", 400)});
    EXPECT_EQ(runTask(sender.send(scanned, kSubscription)), ShareSendResult::networkError);
    EXPECT_EQ(runTask(sender.send(scanned, kSubscription)), ShareSendResult::rateLimited);
    EXPECT_EQ(runTask(sender.send(scanned, kSubscription)), ShareSendResult::networkError);
    // A link is at most 8000 characters; the title is sent as it is.
    const SharedSubscription huge {.url = kSubscription.url, .name = QString(9000, u'n')};
    // The url passes its own check, so the size of the sealed text is what refuses this: 9000 name
    // characters alone need 12000 in base64url, before key, nonce and tag.
    EXPECT_EQ(runTask(sender.send(scanned, huge)), ShareSendResult::tooLarge);

    EXPECT_EQ(runTask(sender.send(u" "_s + scanned + u" "_s, kSubscription)), ShareSendResult::sent);
    // The clock has not moved since the receiver began to wait, so no fetch can have come after
    // the put.
    const nlohmann::json put = bodyOf(relay.server.requests().last());
    EXPECT_EQ(put["code"], ctrl->qr()->code.toStdString());
    EXPECT_TRUE(put["cipher"].is_string());
    EXPECT_EQ(put.size(), 2u);

    // The receiver opens it at its next tick.
    tick(*ctrl);
    ASSERT_EQ(ctrl->status(), ShareReceiveStatus::received);
    EXPECT_EQ(ctrl->result()->url, kSubscription.url);
    EXPECT_EQ(ctrl->result()->name, kSubscription.name);

    // The code is used up now.
    EXPECT_EQ(runTask(sender.send(scanned, kSubscription)), ShareSendResult::qrExpired);
}

TEST_F(ShareRelayTest, PollingToleratesFourFailuresInARowAndEndsAtTheFifth)
{
    auto ctrl = waitingReceiver();
    QSignalSpy changes(ctrl.get(), &ShareReceiveController::changed);
    // Four failures, one good answer, then five failures. The good answer at fetch 5 resets the
    // count, so fetches 6 to 9 are failures one to four and fetch 10 is the fifth. Without the
    // reset the run would end at fetch 6.
    relay.script("fetch", {HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 500),
                              HttpAnswer::json("{}", 500), HttpAnswer::json(R"({"ready":false})"),
                              HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 500),
                              HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 500)});
    for (int i = 0; i < 9; ++i) {
        tick(*ctrl);
        ASSERT_EQ(ctrl->status(), ShareReceiveStatus::waiting) << "after fetch " << i + 1;
    }
    // Failures that are tolerated must not signal a change.
    EXPECT_EQ(changes.count(), 0);
    tick(*ctrl);
    EXPECT_EQ(ctrl->status(), ShareReceiveStatus::networkError);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(relay.server.requestCount(relay.path("fetch")), 10);
}

TEST_F(ShareRelayTest, ARunEndsAtOnceOnNotFoundRateLimitOrTheEndOfItsLifetime)
{
    {
        auto ctrl = waitingReceiver();
        // The 404 is only the second failure in a row, yet it ends the run, because it does not go
        // through the count of five.
        relay.script("fetch", {HttpAnswer::json("{}", 500), HttpAnswer::json("{}", 404)});
        tick(*ctrl);
        tick(*ctrl);
        EXPECT_EQ(ctrl->status(), ShareReceiveStatus::expired);
    }
    {
        auto ctrl = waitingReceiver();
        relay.script("fetch", {HttpAnswer::json("{}", 429)});
        tick(*ctrl);
        EXPECT_EQ(ctrl->status(), ShareReceiveStatus::rateLimited);
    }
    {
        // A lifetime of zero still lets the run reach waiting; the deadline is checked when the
        // timer fires, before a fetch is sent.
        relay.setLifetime(0);
        auto ctrl = waitingReceiver();
        const int fetches = relay.server.requestCount(relay.path("fetch"));
        clock->advance(2s);
        EXPECT_TRUE(waitUntil([&] { return ctrl->status() == ShareReceiveStatus::expired; }));
        EXPECT_EQ(relay.server.requestCount(relay.path("fetch")), fetches) << "no request once the lifetime is over";
    }
    {
        // create's own failures.
        relay.script("create", {HttpAnswer::json("{}", 429), HttpAnswer::json("{}", 404), HttpAnswer::json(R"({"code":""})")});
        ShareReceiveController ctrl(std::make_shared<ShareApi>(relay.baseUrl()), clock);
        // One controller is started three times, so a finished run must not block a new one. Each
        // expected status differs from the one before, so a leftover status cannot satisfy the
        // wait.
        for (ShareReceiveStatus expected : {ShareReceiveStatus::rateLimited, ShareReceiveStatus::expired, ShareReceiveStatus::networkError}) {
            runDetached(ctrl.start(), "test receive run");
            EXPECT_TRUE(waitUntil([&] { return ctrl.status() == expected; })) << int(expected);
        }
    }
}

TEST_F(ShareRelayTest, ATamperedTextIsInvalidAndAReplacedOrDisposedRunChangesNothing)
{
    auto ctrl = waitingReceiver();
    // 100 characters decode to 75 bytes, more than the 60 around a payload, and fetch accepts the
    // length. The failure therefore comes from opening the text and gives invalid, not a network
    // error.
    relay.script("fetch", {HttpAnswer::json(QByteArray(R"({"ready":true,"cipher":")") + QByteArray(100, 'A') + "\"}")});
    tick(*ctrl);
    EXPECT_EQ(ctrl->status(), ShareReceiveStatus::invalid);

    // A refresh while a fetch is in flight: the old run's late answer changes nothing.
    auto second = waitingReceiver();
    const QString oldCode = second->qr()->code;
    // If the old run still counted, this text would turn the status to invalid, since three bytes
    // are too short to open.
    HttpAnswer garbage = HttpAnswer::json(R"({"ready":true,"cipher":"AAAA"})");
    garbage.delayMs = 400;
    relay.script("fetch", {garbage});
    const int fetches = relay.server.requestCount(relay.path("fetch"));
    clock->advance(2s);
    // The refresh must wait until the server has the request, or no fetch would be in flight.
    ASSERT_TRUE(waitUntil([&] { return relay.server.requestCount(relay.path("fetch")) > fetches; }));
    QSignalSpy refreshed(second.get(), &ShareReceiveController::changed);
    runDetached(second->start(), "refresh");
    // Read without running the event loop: start() itself sets creating and drops the old QR
    // before it first waits.
    EXPECT_EQ(second->status(), ShareReceiveStatus::creating);
    EXPECT_EQ(second->qr(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return second->status() == ShareReceiveStatus::waiting; }));
    EXPECT_NE(second->qr()->code, oldCode);
    test::spinEventLoop(300ms);
    EXPECT_EQ(second->status(), ShareReceiveStatus::waiting);
    EXPECT_EQ(refreshed.count(), 2) << "creating, then waiting";

    // Disposed during a fetch: its outcome is ignored and nobody is told.
    auto third = waitingReceiver();
    HttpAnswer late = HttpAnswer::json("{}", 404);
    late.delayMs = 300;
    relay.script("fetch", {late});
    QSignalSpy changes(third.get(), &ShareReceiveController::changed);
    const int before = relay.server.requestCount(relay.path("fetch"));
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return relay.server.requestCount(relay.path("fetch")) > before; }));
    third->dispose();
    // The delay runs in real time, not on the fake clock, so the loop is spun for twice the 300
    // ms.
    test::spinEventLoop(600ms);
    // Disposing leaves the last status in place; there is no switch to an ended one.
    EXPECT_EQ(third->status(), ShareReceiveStatus::waiting);
    EXPECT_EQ(changes.count(), 0);
}

TEST(ShareRules, CountdownLayoutAndCaptionSizes)
{
    // Minutes do not roll over into hours, part seconds are cut off, and a time already past shows
    // as zero.
    EXPECT_EQ(ShareReceivePageState::_mmss(300s), u"5:00"_s);
    EXPECT_EQ(ShareReceivePageState::_mmss(299s), u"4:59"_s);
    EXPECT_EQ(ShareReceivePageState::_mmss(3600s), u"60:00"_s);
    EXPECT_EQ(ShareReceivePageState::_mmss(1999ms), u"0:01"_s);
    EXPECT_EQ(ShareReceivePageState::_mmss(-5s), u"0:00"_s);

    // A default-constructed state is enough, so these size rules must not depend on a running
    // receiver.
    const ShareReceivePageState page;
    EXPECT_TRUE(page.wideLayout(700, 500));
    EXPECT_EQ(page.qrAreaSide(700, 500), 320);
    EXPECT_FALSE(page.wideLayout(400, 700));
    EXPECT_EQ(page.qrAreaSide(400, 700), 300);
    EXPECT_FALSE(page.wideLayout(630, 500)) << "wide needs 640";
    EXPECT_EQ(page.qrAreaSide(200, 700), 160);

    // A row of 218 gives each caption (218 - 10) / 2 - 4 = 100.
    EXPECT_DOUBLE_EQ(shareTileCaptionFontSize(218, 200), 10.5);
    // A caption of 90 fits into 100 and keeps the full size of 14. One of 200 would scale to 14 *
    // 0.5 * 0.97 = 6.79, so the lower bound of 10.5 applies.
    EXPECT_DOUBLE_EQ(shareTileCaptionFontSize(218, 90), 14);
    // Just over the width, the size shrinks by the ratio and a further 3 percent, to about 13.45.
    EXPECT_DOUBLE_EQ(shareTileCaptionFontSize(218, 101), 14 * (100.0 / 101 * 0.97));
    // A row without width would give a negative caption width, so the full size is kept.
    EXPECT_DOUBLE_EQ(shareTileCaptionFontSize(0, 50), 14);
}

} // namespace
} // namespace mirvo
