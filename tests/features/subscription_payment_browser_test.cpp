/*
 * Drives the payment page state against a fake web engine and a fake launcher, so no real browser
 * or web runtime is needed. The fixture installs the engine as the current one, builds pages that
 * share one launcher, and the tests then call start, openEmbedded or navigationRequested and read
 * the flags back. Engine results arrive through the event loop, so they are awaited with
 * waitUntil, not read straight after the call. The return-address rules and the form HTML are
 * plain functions and are tested without the fixture. Two tests finish by searching the log for
 * addresses or tokens that must not be in it.
 */
#include "features/v41/shop/subscription_payment_browser.h"

#include "diagnostics/vpn_system_log.h"
#include "features/v41/shop/payment_return_rules.h"
#include "features/v41/shop/payment_web_engine.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_payment_web_engine.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using test::FakeDesktopLauncher;
using test::FakePaymentWebEngine;

// The path matters as well as the host: the rules test below refuses a pair of identical addresses
// ending in /other.
const QString paymentReturnUrl = QStringLiteral("https://panel.example.com/api/client/payment-return");

class PaymentBrowserTest : public ::testing::Test {
protected:
    // The log is a singleton that outlives a test. Clearing it here means the searches at the end
    // of a test see only that test's lines.
    void SetUp() override
    {
        PaymentWebEngine::setCurrent(engine);
        VpnSystemLog::instance().clear();
    }
    // The current engine is static state, so it has to be taken out again or it would stay set
    // after the fixture is gone.
    void TearDown() override { PaymentWebEngine::setCurrent(nullptr); }

    // Returns a page that has its checkout but is not started. Tests rely on this to check what
    // setCheckout alone decides. Pages of one test share the launcher, so its opened list adds up
    // across them.
    std::unique_ptr<SubscriptionPaymentBrowserState> page(const SubscriptionCheckoutResponse &checkout)
    {
        auto state = std::make_unique<SubscriptionPaymentBrowserState>();
        state->setLauncher(launcher);
        state->setCheckout(checkout);
        return state;
    }

    // Leaves confirmationToken unset, so the page has only an address to work with and begins with
    // the QR code.
    static SubscriptionCheckoutResponse withUrl(const QString &url)
    {
        SubscriptionCheckoutResponse checkout;
        checkout.paymentId = QStringLiteral("p1");
        checkout.paymentUrl = url;
        checkout.appReturnUrl = paymentReturnUrl;
        return checkout;
    }

    // Shared pointers let a test keep its own handle and change version, failure or answer after
    // the code under test has received the fake.
    std::shared_ptr<FakePaymentWebEngine> engine = std::make_shared<FakePaymentWebEngine>();
    std::shared_ptr<FakeDesktopLauncher> launcher = std::make_shared<FakeDesktopLauncher>();
};

TEST(PaymentReturnRules, SubscriptionAndGuestReturns)
{
    // Query, host case and an explicit :443 are ignored, while another port, another host, a
    // trailing slash or http makes the match fail. Equal strings are not enough: the pair of http
    // addresses is refused, and so is an expected address that carries user info or is empty.
    const struct {
        const char *expected, *reached;
        bool matches;
    } subscription[] = {
        {"https://panel.example.com/api/client/payment-return", "https://panel.example.com/api/client/payment-return?status=ok", true},
        {"https://panel.example.com/api/client/payment-return", "https://PANEL.example.com:443/api/client/payment-return", true},
        {"https://panel.example.com/api/client/payment-return", "https://panel.example.com:8443/api/client/payment-return", false},
        {"https://panel.example.com/api/client/payment-return", "https://evil.example.com/api/client/payment-return", false},
        {"https://panel.example.com/api/client/payment-return", "https://panel.example.com/api/client/payment-return/", false},
        {"https://panel.example.com/api/client/payment-return", "http://panel.example.com/api/client/payment-return", false},
        {"http://panel.example.com/api/client/payment-return", "http://panel.example.com/api/client/payment-return", false},
        {"https://u:p@panel.example.com/api/client/payment-return", "https://panel.example.com/api/client/payment-return", false},
        {"https://panel.example.com/other", "https://panel.example.com/other", false},
        {"", "https://panel.example.com/api/client/payment-return", false},
    };
    for (const auto &c : subscription)
        EXPECT_EQ(subscriptionPaymentReturnMatches(QString::fromLatin1(c.expected), QString::fromLatin1(c.reached)),
            c.matches)
            << c.expected << " " << c.reached;

    // The token is compared exactly. 48 capitals differ from it only in case and 47 letters are
    // just one short, yet both are refused.
    const QString token(48, u'a');
    const QString expected = QStringLiteral("https://shop.example.com/thanks.html?o=") + token;
    EXPECT_TRUE(landingPaymentReturnMatches(expected, expected + QStringLiteral("&paid=1"), token));
    EXPECT_FALSE(landingPaymentReturnMatches(expected, expected, QString(48, u'A')));
    EXPECT_FALSE(landingPaymentReturnMatches(expected, expected, QString(47, u'a')));
    EXPECT_FALSE(landingPaymentReturnMatches(
        expected, QStringLiteral("https://x:y@shop.example.com/thanks.html?o=") + token, token));
    // The other token has the right length and alphabet, so only comparing it with the expected
    // one can reject it.
    EXPECT_FALSE(landingPaymentReturnMatches(
        expected, QStringLiteral("https://shop.example.com/thanks.html?o=") + QString(48, u'b'), token));
}

TEST(PaymentReturnRules, EmbeddedFormEscapesItsTexts)
{
    // The first text goes into a script string and the third is the failure message, so markup in
    // either would change the page if it were copied in raw.
    const QString html = subscriptionYooKassaHtml(
        QStringLiteral("a</script><b>"), paymentReturnUrl, QStringLiteral("<i>failed</i>"), Pal41::light);
    EXPECT_TRUE(html.contains(QStringLiteral(R"("a\u003c/script>\u003cb>")")));
    EXPECT_FALSE(html.contains(QStringLiteral("</script><b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
    EXPECT_TRUE(html.contains(QStringLiteral(R"("https://panel.example.com/api/client/payment-return")")));
    EXPECT_TRUE(html.contains(QStringLiteral("/checkout-widget/v1/checkout-widget.js")));
    EXPECT_TRUE(html.contains(QStringLiteral("width=device-width, initial-scale=1")));
    // The comparison is on the dumped text, so key order counts. The keys are not alphabetical,
    // and a JSON type that sorts them would fail here.
    EXPECT_EQ(subscriptionYooKassaColors(Pal41::light).dump(),
        R"({"control_primary":"#007B4F","control_primary_content":"#FFFFFF","background":"#FFFFFF","text":"#1D2C2D","border":"#D1ECE3","control_secondary":"#E0F9ED"})");
    EXPECT_EQ(subscriptionYooKassaColors(Pal41::dark).dump(),
        R"({"control_primary":"#51E57E","control_primary_content":"#06231A","background":"#141822","text":"#E1E5EB","border":"#2B3342","control_secondary":"#1D222B"})");
}

TEST_F(PaymentBrowserTest, QrPageOffersTheWaysToPay)
{
    auto state = page(withUrl(QStringLiteral("https://pay.example.com/c/1")));
    state->start();
    EXPECT_TRUE(state->showPaymentQr());
    EXPECT_EQ(state->paymentUrl(), QStringLiteral("https://pay.example.com/c/1"));
    EXPECT_TRUE(test::waitUntil([&] { return state->webViewAvailable(); }));

    // A refused launch still counts as an attempt, which is why opened holds two entries after the
    // second call.
    launcher->answer = false;
    state->openExternal();
    EXPECT_TRUE(state->externalFailed());
    EXPECT_EQ(state->qrStatus(), QStringLiteral("Could not open a browser. Scan the QR code to open checkout."));
    launcher->answer = true;
    state->openExternal();
    EXPECT_TRUE(state->openedExternally());
    EXPECT_EQ(launcher->opened.size(), 2);
    EXPECT_EQ(launcher->opened.last(), QUrl(QStringLiteral("https://pay.example.com/c/1")));

    // No runtime here: the page never offers the in-app browser.
    engine->version.reset();
    auto noRuntime = page(withUrl(QStringLiteral("https://pay.example.com/c/1")));
    noRuntime->start();
    // An absence cannot be waited for, so the loop runs for a fixed time to let a late result
    // arrive before the flag is read.
    test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_FALSE(noRuntime->webViewAvailable());

    // One address per reason for refusal: plain http, user info, and a missing host. The pages are
    // never started, so the decision is made from the checkout itself.
    for (const char *unusable : {"http://pay.example.com/c/1", "https://user@pay.example.com/c/1", "https:///c/1"}) {
        const auto refused = page(withUrl(QString::fromLatin1(unusable)));
        EXPECT_FALSE(refused->showPaymentQr()) << unusable;
        EXPECT_FALSE(refused->browserButtonShown()) << unusable;
        EXPECT_TRUE(refused->startUrl().isEmpty()) << unusable;
    }
}

TEST_F(PaymentBrowserTest, EmbeddedNavigationRules)
{
    auto state = page(withUrl(QStringLiteral("https://pay.example.com/c/1")));
    // Attached before the first navigation, so that an early or repeated close request would be
    // counted too.
    QSignalSpy closed(state.get(), &SubscriptionPaymentBrowserState::closeRequested);
    state->start();
    state->openEmbedded();
    ASSERT_TRUE(test::waitUntil([&] { return state->webViewShown(); }));
    EXPECT_FALSE(state->showPaymentQr());
    EXPECT_EQ(state->startUrl(), QUrl(QStringLiteral("https://pay.example.com/c/1")));
    // Only the last path component is compared, because the folders above it may differ between
    // machines.
    EXPECT_EQ(engine->folder.section(u'/', -1), QStringLiteral("PaymentWebView2"));

    // The result says whether the web view may go on with the load. The flag is true for the page
    // itself and false for a frame inside it.
    EXPECT_TRUE(state->navigationRequested(QUrl(QStringLiteral("https://pay.example.com/step2")), true));
    EXPECT_TRUE(state->navigationRequested(QUrl(QStringLiteral("about:blank")), true));
    // These are cancelled and also not handed to the launcher, unlike the bank links further down.
    for (const char *refused : {"http://pay.example.com", "data:text/html,hi", "javascript:alert(1)", "file:///etc/passwd"})
        EXPECT_FALSE(state->navigationRequested(QUrl(QString::fromLatin1(refused)), true)) << refused;
    EXPECT_TRUE(launcher->opened.isEmpty());

    // False here means handled elsewhere: the view does not load the link, but the launcher
    // receives it, from the page and from an inner frame alike.
    EXPECT_FALSE(state->navigationRequested(QUrl(QStringLiteral("sbp://qr")), true));
    EXPECT_FALSE(state->navigationRequested(QUrl(QStringLiteral("bank100000000111://pay")), false));
    ASSERT_EQ(launcher->opened.size(), 2);
    EXPECT_EQ(launcher->opened[0], QUrl(QStringLiteral("sbp://qr")));
    EXPECT_FALSE(state->embeddedFailed());
    // The return value is false whether or not the application opened, so embeddedFailed is the
    // only sign of the failure.
    launcher->answer = false;
    EXPECT_FALSE(state->navigationRequested(QUrl(QStringLiteral("tinkoffbank://pay")), true));
    EXPECT_TRUE(state->embeddedFailed()) << "a bank application that does not open";

    // The return address: cancelled, and the page closes once, after the frame.
    const QUrl back(paymentReturnUrl + QStringLiteral("?status=ok"));
    EXPECT_FALSE(state->navigationRequested(back, true));
    // The request must not be emitted from inside navigationRequested; it comes once the event
    // loop runs.
    EXPECT_TRUE(closed.isEmpty());
    // The view can report the same address a second time as a started load. That must not lead to
    // a second close request.
    state->loadStarted(back);
    EXPECT_TRUE(test::waitUntil([&] { return !closed.isEmpty(); }));
    // Gives a duplicate request time to show up before the count is checked.
    test::spinEventLoop(std::chrono::milliseconds(20));
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0][0].toBool(), true);
    state->close();
    EXPECT_EQ(closed.size(), 1);

    // A frame inside the page reaching it does not close the page.
    auto other = page(withUrl(QStringLiteral("https://pay.example.com/c/1")));
    QSignalSpy otherClosed(other.get(), &SubscriptionPaymentBrowserState::closeRequested);
    EXPECT_TRUE(other->navigationRequested(back, false));
    test::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_TRUE(otherClosed.isEmpty());

    for (const QString &line : VpnSystemLog::instance().lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("pay.example.com"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("payment-return"))) << qPrintable(line);
    }
}

TEST_F(PaymentBrowserTest, EmbeddedFormAndTheSharedProfile)
{
    SubscriptionCheckoutResponse form;
    form.paymentId = QStringLiteral("p2");
    form.confirmationToken = QStringLiteral("ct-secret");
    form.appReturnUrl = paymentReturnUrl;
    form.paymentUrl = QStringLiteral("https://pay.example.com/c/2");

    // Both addresses: the QR page first; inside, the form wins over the payment address.
    auto both = page(form);
    EXPECT_TRUE(both->showPaymentQr());
    // Opened without start, and the start content is ready at once even though the environment is
    // still to come. Exactly one of startUrl and startHtml is filled.
    both->openEmbedded();
    EXPECT_TRUE(both->startUrl().isEmpty());
    EXPECT_TRUE(both->startHtml().contains(QStringLiteral("\"ct-secret\"")));
    // The base is the origin of the return address with its path dropped.
    EXPECT_EQ(both->startBaseUrl(), QUrl(QStringLiteral("https://panel.example.com")));

    // Two pages, one profile.
    form.paymentUrl.reset();
    // With no payment address there is no QR step, so start goes directly to preparing the web
    // view.
    auto first = page(form);
    auto second = page(form);
    first->start();
    second->start();
    EXPECT_TRUE(first->preparing());
    ASSERT_TRUE(test::waitUntil([&] { return first->webViewShown() && second->webViewShown() && both->webViewShown(); }));
    // Three pages asked before the test ran the event loop, so they have to join one creation in
    // progress instead of each starting their own.
    EXPECT_EQ(engine->creations, 1);
    EXPECT_EQ(first->environment(), second->environment());

    // A failed creation is not kept: the next page tries again.
    PaymentWebEngine::resetShared();
    engine->failure = true;
    auto failing = page(form);
    failing->start();
    // Waits for preparing to end, since webViewShown would never become true on this path.
    ASSERT_TRUE(test::waitUntil([&] { return !failing->preparing(); }));
    EXPECT_TRUE(failing->embeddedFailed());
    EXPECT_FALSE(failing->webViewShown());
    EXPECT_EQ(failing->embeddedNotice(),
        QStringLiteral("Could not open the payment page. Close this window and check payment status."));
    // Both numbers are one 32-bit code: 0x80070002 is 2147942402 unsigned, and subtracting
    // 4294967296 gives -2147024894.
    EXPECT_TRUE(VpnSystemLog::instance().lines().join(u'\n').contains(
        QStringLiteral("Payment WebView2 initialization failed (-2147024894, 0x80070002)")));
    engine->failure = false;
    // resetShared is not called this time, so the page succeeds only if the failed attempt was
    // dropped by itself.
    auto retry = page(form);
    retry->start();
    ASSERT_TRUE(test::waitUntil([&] { return retry->webViewShown(); }));
    // One shared creation, one failed and one repeated; failed attempts are counted as well.
    EXPECT_EQ(engine->creations, 3);

    // An embedded form whose return address is not the agreed one is not shown.
    form.appReturnUrl = QStringLiteral("https://panel.example.com/elsewhere");
    const auto wrongReturn = page(form);
    EXPECT_FALSE(wrongReturn->embeddedFormMode());
    EXPECT_TRUE(wrongReturn->startHtml().isEmpty());

    for (const QString &line : VpnSystemLog::instance().lines())
        EXPECT_FALSE(line.contains(QStringLiteral("ct-secret"))) << qPrintable(line);
}

} // namespace
} // namespace mirvo
