// A subscription travelling between two devices through a fake relay on loopback: the receiving
// page's QR, the sending page's scan and upload, the confirmation that adds it once; and an
// ordinary QR import that meets a share code and only says where it belongs.
#include "features/v41/shell/share_pages.h"
#include "features/sharing/share_crypto.h"
#include "features/sharing/share_qr.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "shell/ui41_fixture.h"
#include "support/fake_share_relay.h"

#include <QSignalSpy>

namespace mirvo::test {
namespace {

using ShareRoundTripTest = Ui41ShellTest;

// Both pages run in one process and meet only through the relay: the receiver publishes a code,
// the sender reads it from a lambda in place of a camera, and the accepted result goes through the
// real shell to the fake panel.
TEST_F(ShareRoundTripTest, ASubscriptionTravelsToTheOtherDeviceAndIsAddedOnce)
{
    const QString link = panel.url(QStringLiteral("/sub/shared-1"));
    panel.setAnswer(QStringLiteral("/sub/shared-1"),
        HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future)));
    FakeShareRelay relay;

    // The receiving device.
    const QPointer<MainShellState> receiverShell(shell.get());
    ShareReceivePageState receiving;
    // Counts the close requests, which is how a doubled accept would show itself.
    QSignalSpy closed(&receiving, &ShareReceivePageState::closeRequested);
    receiving.attach(relay.baseUrl(), shell->_clock,
        [receiverShell](SharedSubscription shared) -> QCoro::Task<void> {
            co_await receiverShell->_ui41AcceptSharedSubscription(std::move(shared));
        },
        false);
    EXPECT_EQ(receiving.statusText(), QStringLiteral("Preparing the code…"));
    ASSERT_TRUE(waitUntil([&] { return receiving.waiting(); }));
    const QString qr = receiving.qrText();
    EXPECT_EQ(qr.size(), 113);
    // With the exact length above, the fixed prefix catches a stray parameter or line break in the
    // code.
    EXPECT_TRUE(qr.startsWith(QStringLiteral("mirvo://share?v=1&c=")));
    // A second may tick away between the code becoming ready and this reading, so both texts are
    // right.
    EXPECT_TRUE(receiving.countdownText() == QStringLiteral("Code is valid for 2:00")
        || receiving.countdownText() == QStringLiteral("Code is valid for 1:59"))
        << receiving.countdownText().toStdString();

    // The sending device picks its second subscription and reads the code.
    ShareSendPageState sending;
    int scans = 0;
    sending.attach({{.title = QStringLiteral("Work"), .url = QStringLiteral("https://work.example.org/s/9")},
                       {.title = QStringLiteral("  Home\u200B sub "), .url = link}},
        [&scans, qr]() -> QCoro::Task<std::optional<QString>> {
            ++scans;
            // The added spaces and line break make the sending page cope with a scan that is not
            // trimmed.
            co_return QStringLiteral("  ") + qr + QStringLiteral("\n");
        },
        relay.baseUrl(), false);
    // The index counts from zero, so this takes "Home" and not the first entry.
    sending.select(1);
    runTask(sending._scanAndSend());
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(sending.sent());
    EXPECT_EQ(sending.errorText(), QString());

    // The receiving page notices the upload in its own time, so this wait has its own, longer
    // limit.
    ASSERT_TRUE(waitUntil([&] { return receiving.received(); }, std::chrono::seconds(20)));
    EXPECT_EQ(receiving.title(), QStringLiteral("Subscription received"));
    // The sender is named by the link's host alone, without the port.
    EXPECT_EQ(receiving.confirmTitle(), QStringLiteral("Received a subscription from 127.0.0.1. Accept it?"));
    EXPECT_EQ(receiving.nameText(), QStringLiteral("Name: Home sub"));

    // Accept twice quickly: one import, one close.
    shell->_shell41Nav->selectTab(Tab41::subscription);
    receiving.accept();
    receiving.accept();
    ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }));
    // Gives a second import or close, if one was started, time to appear before the counts are
    // read.
    test::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(panel.requestCount(QStringLiteral("/sub/shared-1")), 1);
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_EQ(shell->subs._subscriptions.first().url, link);
    EXPECT_EQ(shell->_shell41Nav->tab(), Tab41::home);
    EXPECT_FALSE(receiving.received()) << "the result was dropped";
}

TEST_F(ShareRoundTripTest, TheSendPageReportsEachFailureAndKeepsItsFormOnACancelledScan)
{
    FakeShareRelay relay;
    ShareSendPageState sending;
    std::optional<QString> next;
    sending.attach({{.title = QStringLiteral("Home"), .url = QStringLiteral("https://sub.example.com/s/1")}},
        [&next]() -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> scanned = next; // a captured name in co_return would be moved from
            co_return scanned;
        },
        relay.baseUrl(), false);

    // Differs from a real code only by one letter after "share", so a bare prefix comparison would
    // wrongly let it through.
    next = QStringLiteral("mirvo://shared?x");
    runTask(sending._scanAndSend());
    EXPECT_TRUE(sending.failed());
    EXPECT_EQ(sending.errorText(), QStringLiteral("This is not a subscription transfer code."));
    // No result and a blank result both count as a cancelled scan; the message from the scan
    // before must survive both.
    next = std::nullopt;
    runTask(sending._scanAndSend());
    next = QStringLiteral("   ");
    runTask(sending._scanAndSend());
    EXPECT_EQ(sending.errorText(), QStringLiteral("This is not a subscription transfer code.")) << "a cancelled scan changes nothing";

    // A well-formed code with a derived public key, so that the failures below come from the
    // relay's answers and not from reading the code.
    const ShareQr qr {.code = QStringLiteral("Rel4yCode-_00000000077"),
        .receiverPublicKey = ShareKeyPair::fromPrivateBytes(QByteArray(32, '\x05')).publicKey,
        .secret = QByteArray(16, '\x01')};
    next = qr.toUri();
    // One answer is used up per upload, in this order: a refusal in the body reads as no
    // connection, 429 as too many attempts and 404 as an expired code.
    relay.script("put", {HttpAnswer::json(R"({"ok":false})"), HttpAnswer::json("{}", 429), HttpAnswer::json("{}", 404)});
    runTask(sending._scanAndSend());
    EXPECT_EQ(sending.errorText(), QStringLiteral("No connection to the server."));
    runTask(sending._scanAndSend());
    EXPECT_EQ(sending.errorText(), QStringLiteral("Too many attempts. Try again in a few minutes."));
    runTask(sending._scanAndSend());
    EXPECT_EQ(sending.errorText(),
        QStringLiteral("The code has expired or was already used. Refresh it on the other device and scan again."));
    EXPECT_FALSE(sending.sent());
}

TEST(ShareRelayAddress, IsThePanelsApiFollowedByShare)
{
    // With or without the trailing slash the result is the same, with a single slash before
    // "share".
    EXPECT_EQ(shareRelayBaseUrl(QStringLiteral("https://panel.example.org/api/")), QStringLiteral("https://panel.example.org/api/share"));
    EXPECT_EQ(shareRelayBaseUrl(QStringLiteral("https://panel.example.org/api")), QStringLiteral("https://panel.example.org/api/share"));
}

TEST_F(ShareRoundTripTest, AnOrdinaryQrImportAnswersAShareCodeWithAHint)
{
    // Taken before the import, so that the comparison at the end shows the share code was never
    // fetched like a subscription link.
    const qsizetype requests = panel.requests().size();
    // The scheme is in capitals and the values are dummies: the hint has to come from the address
    // alone, whatever its case, without a valid code behind it.
    shell->_scanQrImage = []() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("MIRVO://share?v=1&c=x&k=y&s=z");
    };
    runTask(shell->_handleAddFromQr());
    EXPECT_EQ(AppUserBanners::instance().text(),
        QStringLiteral("This QR is for transferring a subscription. Open Subscription → Share / receive subscription → Share "
                       "subscription."));
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
    EXPECT_EQ(panel.requests().size(), requests);
}

} // namespace
} // namespace mirvo::test
