// The shop and billing pages on screen against a fake panel, light and dark, in the narrowest
// window and at 150 %: the renewal route with its pending tariff, a quote gone stale, the payment
// methods, the top-up form refusing an amount, the payment history and the paid options.
#include "core/client_identity.h"
#include "data/api_client.h"
#include "features/v41/shop/subscription_billing41_page.h"
#include "features/v41/shop/subscription_shop41_page.h"
#include "ui/pal41.h"

#include "support/loopback_http_server.h"
#include "support/page_shots.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QFile>

namespace mirvo::test {
namespace {

// Runs the real page states against a loopback server with canned JSON and checks what the pages
// make of it. A test sets its answers, creates a state object, hands it to the page through the
// shop or billing property and calls start(), which is also what makes that page visible here. It
// then waits with settled() until the data has arrived, takes a picture and reads the items.
// Answers must be in place before start(), and each test ends by running itself again in a scaled
// child process.
const QByteArray kHost = R"(
import QtQuick
import Mirvo
Rectangle {
    color: Theme41.pal.bg
    property alias shopPage: shopPage
    property alias billingPage: billingPage
    SubscriptionShop41Page { id: shopPage; anchors.fill: parent; visible: shop !== null && shop.started }
    SubscriptionBilling41Page { id: billingPage; anchors.fill: parent; visible: billing !== null && billing.started }
}
)";

class Shop41PagesScreenTest : public Screen41Fixture {
protected:
    void SetUp() override
    {
        // The identity is process-wide, so it is cleared before this test sets its own and once
        // more in TearDown().
        ClientIdentity::resetForTests();
        ClientIdentity::initializeFrom(PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")}, std::nullopt);
        answer("/client/auth/me", R"({"id":"acc1","balance":5})");
        // minTopupRub drives the top-up test: 150 is the amount the form starts with, and 149.5
        // must be refused.
        answer("/public/config", R"({"defaultCurrency":"RUB","minTopupRub":150,"tariffRenewalEnabled":true,
            "yookassaEnabled":true,"cryptopayEnabled":true})");
        // The renewal test starts with t2, so the card to be marked is neither the first nor the
        // last.
        answer("/public/tariffs", R"({"items":[{"name":"Base","tariffs":[
            {"id":"t1","name":"Month","durationDays":30,"deviceLimit":3,"price":199,"currency":"RUB"},
            {"id":"t2","name":"Quarter","durationDays":90,"deviceLimit":3,"price":499,"currency":"RUB"},
            {"id":"t3","name":"Year","durationDays":365,"deviceLimit":3,"price":1490,"currency":"RUB"}]}]})");
        // The numbers agree with one another: 399 less the discount of 50 is 349, or 34900 in
        // minor units. The expiry lies far ahead, so in these tests the quote goes stale only
        // through an edit.
        answer("/client/purchase-preview", R"({"quoteToken":"q","currency":"RUB","amount":349,"amountMinor":34900,
            "tariffAmount":399,"discountAmount":-50,"expiresAt":"2099-01-01T00:00:00Z",
            "period":{"daysLeft":92,"paidUntil":"2026-06-15T00:00:00Z"}})");
    }
    void TearDown() override
    {
        Screen41Fixture::TearDown();
        ClientIdentity::resetForTests();
    }
    // Takes the path without the /api prefix that the client's base address adds. A test may call
    // it again for a path set in SetUp(), as the billing test does for /public/config.
    void answer(const char *path, const QByteArray &body)
    {
        server.setAnswer(QStringLiteral("/api") + QLatin1String(path), HttpAnswer::json(body));
    }
    // Sends the keys to the window, not to a field, so the caller must first give the focus to the
    // field it means.
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(view.get(), *c);
    }
    QQuickItem *shopPage() const { return root->property("shopPage").value<QQuickItem *>(); }
    QQuickItem *billingPage() const { return root->property("billingPage").value<QQuickItem *>(); }
    // Shown now; never throws for an item that is not there yet.
    bool shown(const char *name) const
    {
        QQuickItem *item = findIn(view->contentItem(), QLatin1String(name));
        return item && item->isVisible();
    }
    // Once the condition holds, waits 30 ms more for the scene to catch up, and the comma operator
    // then yields true. If the condition never holds, && stops there and the result is false
    // without the extra wait.
    bool settled(const std::function<bool()> &condition) { return waitUntil(condition) && (QTest::qWait(30), true); }
    // The argument must be the exact name of the calling test, because it becomes part of the
    // filter for the child process. The guard makes the child return here and not start another
    // one.
    void alsoAtScale(const char *test)
    {
        if (isScaledShotRun())
            return;
        const QString me = QStringLiteral("Themes/Shop41PagesScreenTest.") + QLatin1String(test) + u'/'
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
    const Pal41 &pal() const { return Pal41::of(GetParam()); }

    // Must stay above api: members are initialised in the order they are declared, and the
    // initialiser of api asks the server for its address.
    LoopbackHttpServer server;
    ApiClient api {{.baseUrl = server.url(QStringLiteral("/api"))}};
};

// Follows one purchase through three stages: the renewal offer, a quote made stale by a promo
// code, and the fresh quote that can be paid again.
TEST_P(Shop41PagesScreenTest, RenewalRouteQuoteAndPaymentMethods)
{
    show(kHost, kNarrowestWindow);
    // The state is a child of root and goes away with the scene, so the test does not delete it.
    auto *shop = new SubscriptionShop41PageState(root);
    shopPage()->setProperty("shop", QVariant::fromValue(shop));
    shop->start({.api = &api, .token = QStringLiteral("tok"), .tariffId = QStringLiteral("t2"), .onSupport = [] { }});
    // shown() comes first because it copes with an item that does not exist yet; find() is reached
    // only once the button is there. hasAction then tells that the button can really be pressed.
    ASSERT_TRUE(settled([&] { return shown("shopRenew") && find(QStringLiteral("shopRenew"))->property("hasAction").toBool(); }));
    shootPage(*view, QStringLiteral("shop41_renewal"), GetParam());
    EXPECT_TRUE(find(QStringLiteral("shopRenewRow"))->isVisible());
    // 349 is the amount from the purchase preview; the list price of t2 is 499, so this shows that
    // the row uses the quoted price.
    EXPECT_TRUE(find(QStringLiteral("shopRenewRow"))->property("value").toString().contains(QStringLiteral("349")));
    EXPECT_TRUE(find(QStringLiteral("shopChangePlan"))->property("expanded").toBool());
    EXPECT_TRUE(find(QStringLiteral("shopTariffPicker"))->isVisible());
    // Stays false if no visible card is selected. Hidden cards are skipped, so only the card the
    // user sees as marked is compared with t2.
    bool t2Selected = false;
    for (QQuickItem *card : itemsNamed(view->contentItem(), QStringLiteral("tariffCard41")))
        if (card->isVisible() && card->property("selected").toBool())
            t2Selected = card->property("info").toMap().value(QStringLiteral("id")) == QStringLiteral("t2");
    EXPECT_TRUE(t2Selected) << "the pending tariff is marked";

    click(QStringLiteral("shopRenew"));
    ASSERT_TRUE(settled([&] { return shown("shopQuote") && !shop->_busy(); }));
    QQuickItem *promo = find(QStringLiteral("shopPromo"));
    // The code is typed after the quote has arrived, and this edit is what makes the quote stale.
    promo->forceActiveFocus();
    type("SPRING");
    QTest::qWait(30);
    const QImage stale = shootPage(*view, QStringLiteral("shop41_quote_stale"), GetParam());
    EXPECT_TRUE(find(QStringLiteral("shopStale"))->isVisible());
    EXPECT_EQ(shop->promo()->text(), QStringLiteral("SPRING"));
    EXPECT_FALSE(find(QStringLiteral("shopMethod0"))->property("hasAction").toBool()) << "a stale quote cannot be paid";
    EXPECT_EQ(find(QStringLiteral("shopMethod0"))->property("label").toString(), QStringLiteral("ЮKassa"));
    EXPECT_EQ(find(QStringLiteral("shopPriceRow1"))->property("title").toString(), QStringLiteral("Discount"));

    // The server gives the same quote again, so the price does not change; what changes is that
    // the quote now belongs to the typed code and the payment method gets its action back.
    click(QStringLiteral("shopCalculate"));
    ASSERT_TRUE(settled([&] { return !shop->_quoteStale() && !shop->_busy(); }));
    EXPECT_TRUE(find(QStringLiteral("shopMethod0"))->property("hasAction").toBool());
    shootPage(*view, QStringLiteral("shop41_quote"), GetParam());
    alsoAtScale("RenewalRouteQuoteAndPaymentMethods");
}

// Enters an amount just under the minimum and checks that the refusal happens in the form, before
// a payment is requested.
TEST_P(Shop41PagesScreenTest, TopUpRefusesAnAmountBelowTheMinimum)
{
    show(kHost, kNarrowestWindow);
    auto *shop = new SubscriptionShop41PageState(root);
    shopPage()->setProperty("shop", QVariant::fromValue(shop));
    shop->start({.api = &api, .token = QStringLiteral("tok"), .topUpMode = true});
    ASSERT_TRUE(settled([&] { return shown("shopTopUp"); }));
    QQuickItem *field = find(QStringLiteral("shopAmount"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("150"));
    field->forceActiveFocus();
    // Selects the prefilled 150 so that the typing replaces it; otherwise the new digits would be
    // added to the old ones.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    // Half a rouble under the minimum of 150, typed with a decimal comma.
    type("149,5");
    click(QStringLiteral("shopMethod0"));
    ASSERT_TRUE(settled([&] { return shown("shopAmountError") && !shop->_busy(); }));
    const QImage image = shootPage(*view, QStringLiteral("shop41_topup_invalid"), GetParam());
    EXPECT_LT(nearest(image, find(QStringLiteral("shopAmountError")), pal().danger), 60);
    // The error text alone would not prove that nothing was sent; the server's own count for the
    // payment path does.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/yookassa/create-payment")), 0);
    alsoAtScale("TopUpRefusesAnAmountBelowTheMinimum");
}

// Puts three states on the same page in turn, for the history, the options and the balance, each
// started in its own mode.
TEST_P(Shop41PagesScreenTest, BillingHistoryAndOptions)
{
    // The first payment is paid but its fulfilment is only scheduled, and it has no creation date;
    // the second is pending and has one. The status text of the first must therefore combine both
    // facts.
    answer("/client/payments", R"({"items":[
        {"id":"p","amount":199,"currency":"RUB","status":"PAID","fulfillmentStatus":"SCHEDULED","description":"Quarter"},
        {"id":"8f3c2a10-77b1-4c1e-9d0a-2b6f5e4d3c21","amount":50,"currency":"RUB","status":"PENDING","createdAt":"2026-03-05T10:00:00Z"}]})");
    // The two options differ in renewEnabled, which decides the button's label: true offers to
    // turn renewal off, false to restore it. The scheduled item has a list of its own and its own
    // part of the page.
    answer("/client/subscription/options", R"({"items":[
        {"id":"opt/1","kind":"devices","name":"+2 devices","renewEnabled":true,"paidUntil":"2026-05-01T00:00:00Z"},
        {"id":"opt2","kind":"traffic","name":"+50 GB","renewEnabled":false}],
        "scheduledItems":[{"id":"s1","kind":"servers","name":"Extra locations","startsAt":"2026-06-01T00:00:00Z","paidUntil":"2026-07-01T00:00:00Z"}]})");
    answer("/client/subscription", R"({"extraOptionKinds":["devices"],"isTrialSubscription":false,"tariffDurationDays":30,
        "subscription":{"status":"ACTIVE","expireAt":"2099-01-01T00:00:00Z","hwidDeviceLimit":3}})");
    // Takes the place of the configuration from SetUp() for this test, now with options on sale.
    answer("/public/config", R"({"defaultCurrency":"RUB","sellOptionsEnabled":true,"sellOptions":[
        {"id":"d2","kind":"devices","name":"+2 devices","currency":"RUB","price":99,"eligibility":"both"}]})");
    show(kHost, kNarrowestWindow);

    auto *history = new SubscriptionBilling41PageState(root);
    billingPage()->setProperty("billing", QVariant::fromValue(history));
    history->start({.api = &api, .token = QStringLiteral("tok"), .paymentHistoryMode = true});
    // The rows count from 0, so seeing row 1 means that both payments have arrived.
    ASSERT_TRUE(settled([&] { return shown("billingPayment1"); }));
    shootPage(*view, QStringLiteral("billing41_history"), GetParam());
    // Every payment row has an item with this name, so the search starts in the row. The whole
    // number 199 is shown with two decimals.
    EXPECT_EQ(findIn(find(QStringLiteral("billingPayment0")), QStringLiteral("billingPaymentAmount"))->property("text").toString(),
        QStringLiteral("199.00 RUB"));
    EXPECT_EQ(findIn(find(QStringLiteral("billingPayment0")), QStringLiteral("billingPaymentStatus"))->property("text").toString(),
        QStringLiteral("Paid · activates later"));

    auto *options = new SubscriptionBilling41PageState(root);
    // Replaces the history on the page. The earlier state is not deleted here; it stays a child of
    // root until the scene goes.
    billingPage()->setProperty("billing", QVariant::fromValue(options));
    options->start({.api = &api, .token = QStringLiteral("tok"), .optionsMode = true});
    // Waits for the state's own loading flag rather than for a particular item to appear.
    ASSERT_TRUE(settled([&] { return !options->view().value(QStringLiteral("loading")).toBool(); }));
    shootPage(*view, QStringLiteral("billing41_options"), GetParam());
    EXPECT_EQ(find(QStringLiteral("billingRenewal0"))->property("label").toString(), QStringLiteral("Turn off renewal"));
    EXPECT_EQ(find(QStringLiteral("billingRenewal1"))->property("label").toString(), QStringLiteral("Restore renewal"));
    EXPECT_TRUE(find(QStringLiteral("billingScheduled"))->isVisible());
    // Only the right edge matters, so a strip one pixel high is mapped to the scene. The edge must
    // stay 16 pixels clear of the window's: in a window 320 wide it may reach 304 at most.
    const QRectF button = find(QStringLiteral("billingRenewal0"))->mapRectToScene(QRectF(0, 0, find(QStringLiteral("billingRenewal0"))->width(), 1));
    EXPECT_LE(button.right(), kNarrowestWindow.width() - 16) << "the button stays inside its card";

    auto *balance = new SubscriptionBilling41PageState(root);
    billingPage()->setProperty("billing", QVariant::fromValue(balance));
    balance->start({.api = &api, .token = QStringLiteral("tok"), .billingMode = true, .onTopUp = [] { }});
    ASSERT_TRUE(settled([&] { return shown("billingBalance"); }));
    shootPage(*view, QStringLiteral("billing41_balance"), GetParam());
    // The balance comes from the account answer in SetUp(), where it is a plain 5; the page has to
    // show it as 5.00.
    EXPECT_TRUE(find(QStringLiteral("billingBalance"))->property("text").toString().contains(QStringLiteral("5.00")));
    alsoAtScale("BillingHistoryAndOptions");
}

// The words "dark" and "light" end the test names and must stay the same as those alsoAtScale()
// puts into its filter.
INSTANTIATE_TEST_SUITE_P(Themes, Shop41PagesScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
