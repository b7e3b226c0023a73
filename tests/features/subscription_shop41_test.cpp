// The shop page against a fake panel: what it asks for on arrival, what a choice and a promo
// code send, which payment methods a quote offers, how a payment ends, the top-up amount, the
// back step of the renewal route, and the label of a payment's state.

#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shop/subscription_payment_browser.h"
#include "features/v41/shop/subscription_payment_label.h"
#include "features/v41/shop/subscription_shop41_page.h"

#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::ReceivedRequest;
using test::waitUntil;

// The three ids play different parts: t1 is an ordinary purchase, t2 is the tariff a renewal
// arrives with, and t3 alone carries promoCodesDisabled, which the promo code test relies on.
const QByteArray tariffCatalog = R"({"items":[{"name":"Base","tariffs":[
    {"id":"t1","name":"Month","durationDays":30,"deviceLimit":3,"price":199,"currency":"RUB"},
    {"id":"t2","name":"Quarter","durationDays":90,"deviceLimit":3,"price":499,"currency":"RUB"},
    {"id":"t3","name":"Year","durationDays":365,"deviceLimit":3,"price":1490,"currency":"RUB","promoCodesDisabled":true}]}]})";

// The amount is pasted in without quotes, so it must be valid JSON number text: quote("0.8")
// yields "amount":0.8. The currency goes inside quotes. The token is the same in every quote,
// which lets the balance test look for it in the payment body, and the expiry lies far enough
// ahead that no quote runs out during a test.
QByteArray quote(const char *amount, const char *currency = "RUB")
{
    return QByteArray(R"({"quoteToken":"qt-secret","currency":")") + currency + R"(","amount":)" + amount
        + R"(,"amountMinor":80,"expiresAt":"2099-01-01T00:00:00Z"})";
}

// The tests share one shape: replace some answers, open() the page, drive it through its public
// calls, wait, then compare the view() map and the requests the server recorded. Answers the page
// needs while loading must be in place before open(), because open() returns only once loading has
// ended.
class Shop41Test : public test::FakePanelTest {
protected:
    // These defaults are chosen to work together: a balance of 5 covers a quote of 0.8 but not the
    // default 199, and the config leaves renewal off, so a plain arrival prices nothing. A test
    // that needs something else answers the same path again.
    void SetUp() override
    {
        FakePanelTest::SetUp();
        answer("/client/auth/me", R"({"id":"acc1","balance":5})");
        answer("/public/config", R"({"defaultCurrency":"RUB","yookassaEnabled":true})");
        answer("/public/tariffs", tariffCatalog);
        answer("/client/purchase-preview", quote("199"));
    }
    void answer(const char *path, const QByteArray &body, int status = 200)
    {
        // Callers pass paths without the "/api" prefix. posts() adds the same prefix, while
        // server.requestCount() and the raw request list need the full path.
        server.setAnswer(QStringLiteral("/api") + QLatin1String(path), HttpAnswer::json(body, status));
    }

    // Callers fill in only the fields their test is about; the api, the token and a recording
    // onPaid are supplied here. The wait ends when the frame is no longer "loading", which
    // includes "error", so a test of a failed load can use it too. A timeout is recorded with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<SubscriptionShop41PageState> open(SubscriptionShop41Page page)
    {
        page.api = &api;
        page.token = QStringLiteral("tok");
        if (!page.onPaid) {
            const auto paid = paidAccounts;
            // This lambda is deliberately not a coroutine itself. It appends at once and returns
            // the task of an inner coroutine without captures, because a coroutine lambda reads
            // its captures from the closure object, which may be gone when it resumes. The list is
            // held by shared pointer, so the callback does not depend on the fixture.
            page.onPaid = [paid](QString id) -> QCoro::Task<void> {
                paid->append(id);
                return []() -> QCoro::Task<void> { co_return; }();
            };
        }
        auto shop = std::make_unique<SubscriptionShop41PageState>();
        shop->start(std::move(page));
        EXPECT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("frame")) != QStringLiteral("loading"); }));
        return shop;
    }
    // A missing key gives an empty map, and every lookup in that reads as false or empty. An
    // EXPECT_FALSE on a part therefore also passes when the part is absent, so check the body
    // first or use contains() where the difference matters.
    static QVariantMap part(const SubscriptionShop41PageState &shop, const char *key)
    {
        return shop.view().value(QLatin1String(key)).toMap();
    }
    // The body can change to "quote" while the page is still busy, so tests wait for the body
    // first and then for this before they read the payment methods or press a button.
    bool idle(const SubscriptionShop41PageState &shop)
    {
        return waitUntil([&] { return !shop._busy(); });
    }
    // Keeps the order of arrival, so last() is the newest request and size() tells how many times
    // the page has asked.
    QList<ReceivedRequest> posts(const QString &path) const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest &r : server.requests())
            if (r.method == "POST" && r.path == QStringLiteral("/api") + path)
                found.append(r);
        return found;
    }
    // Tests pay with pay(0), so a list of exactly one label also establishes which method that
    // call will use.
    QStringList methodLabels(const SubscriptionShop41PageState &shop) const
    {
        QStringList labels;
        for (const QVariant &m : shop.view().value(QStringLiteral("methods")).toList())
            labels.append(m.toMap().value(QStringLiteral("label")).toString());
        return labels;
    }

    std::shared_ptr<QStringList> paidAccounts = std::make_shared<QStringList>();
};

// With renewal switched on, arriving with t2 gives two things to show: the renewal card with its
// own price, and t2 marked in the plan list. Only the first may cost a preview request.
TEST_F(Shop41Test, RenewalRouteMarksThePendingTariffAndPricesTheRenewal)
{
    answer("/public/config", R"({"defaultCurrency":"RUB","tariffRenewalEnabled":true,"yookassaEnabled":true})");
    answer("/client/purchase-preview", quote("349"));
    auto shop = open({.tariffId = QStringLiteral("t2")});
    // The card's price comes from a preview that may still be running when open() returns, so the
    // test waits for the price text itself.
    ASSERT_TRUE(waitUntil([&] { return !part(*shop, "choice").value(QStringLiteral("renewal")).toMap().value(QStringLiteral("price")).toString().isEmpty(); }));

    QStringList gets;
    for (const ReceivedRequest &r : server.requests())
        if (r.method == "GET")
            gets.append(r.path);
    // The loading requests may arrive in any order. Sorting makes the comparison stable, and
    // comparing the whole list also catches an extra or repeated GET. The expected paths must stay
    // in alphabetical order.
    gets.sort();
    EXPECT_EQ(gets, (QStringList {QStringLiteral("/api/client/auth/me"), QStringLiteral("/api/public/config"), QStringLiteral("/api/public/tariffs")}));
    const auto previews = posts(QStringLiteral("/client/purchase-preview"));
    // A second preview here would mean that t2 had been priced as a purchase as well. ASSERT also
    // guards the index on the next line.
    ASSERT_EQ(previews.size(), 1) << "the pending tariff is marked, not priced";
    EXPECT_EQ(previews[0].body, R"({"tariffRenewal":{"includeExtras":true}})");

    const QVariantMap choice = part(*shop, "choice");
    EXPECT_EQ(shop->view().value(QStringLiteral("body")), QStringLiteral("choice"));
    EXPECT_EQ(choice.value(QStringLiteral("selectedId")), QStringLiteral("t2"));
    EXPECT_TRUE(choice.value(QStringLiteral("changing")).toBool()) << "the plan list opens under the renewal card";
    EXPECT_TRUE(choice.value(QStringLiteral("picker")).toBool());
    // Only the number is checked, because the displayed price may carry a currency sign or other
    // formatting around it.
    EXPECT_TRUE(choice.value(QStringLiteral("renewal")).toMap().value(QStringLiteral("price")).toString().contains(QStringLiteral("349")));
}

TEST_F(Shop41Test, ArrivalWithoutRenewalOrWithAnUnknownTariff)
{
    // The catalog has no tariff with this id. As renewal is off too, there is nothing to price, so
    // the page must explain the missing plan and show the list without sending a preview.
    auto shop = open({.tariffId = QStringLiteral("gone")});
    const QVariantMap choice = part(*shop, "choice");
    EXPECT_EQ(shop->view().value(QStringLiteral("unavailable")),
        QStringLiteral("The selected plan is no longer available. Choose another plan."));
    EXPECT_FALSE(choice.contains(QStringLiteral("renewal")));
    EXPECT_FALSE(choice.value(QStringLiteral("changeRow")).toBool()) << "\"Choose a plan\" heads the list";
    EXPECT_TRUE(choice.value(QStringLiteral("picker")).toBool());
    EXPECT_TRUE(posts(QStringLiteral("/client/purchase-preview")).isEmpty());
}

// The preview count is the thread through this test: the first is t1 without a code, the second is
// t1 with SPRING, and the third is t3.
TEST_F(Shop41Test, PromoCodeIsSentTrimmedAndAnEditMakesTheQuoteStale)
{
    auto shop = open({});
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    EXPECT_TRUE(part(*shop, "quote").value(QStringLiteral("promo")).toBool());

    // Changing the text and reporting the edit are separate calls, so promoEdited() follows each
    // setText(). The new code reaches the panel only with calculate().
    shop->promo()->setText(QStringLiteral(" SPRING "));
    shop->promoEdited();
    shop->calculate();
    // The body already reads "quote" before the recalculation, so waiting for it would end at
    // once. The test waits for the second request and then for the page to finish with its answer.
    ASSERT_TRUE(waitUntil([&] { return posts(QStringLiteral("/client/purchase-preview")).size() == 2; }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_EQ(posts(QStringLiteral("/client/purchase-preview")).last().body, R"({"tariffId":"t1","promoCode":"SPRING"})");
    EXPECT_FALSE(part(*shop, "quote").value(QStringLiteral("stale")).toBool());
    EXPECT_TRUE(shop->view().value(QStringLiteral("methodsEnabled")).toBool());

    shop->promo()->setText(QStringLiteral("SPRING2"));
    shop->promoEdited();
    EXPECT_TRUE(part(*shop, "quote").value(QStringLiteral("stale")).toBool());
    EXPECT_FALSE(shop->view().value(QStringLiteral("methodsEnabled")).toBool()) << "every payment button waits for Calculate";
    // All requests are counted, not just payment posts, because paying starts by reading the
    // config and the account again. A payment that began and then stopped would show up here as
    // well.
    const int before = int(server.requests().size());
    shop->pay(0);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly sent request time to reach the server.
    QTest::qWait(50);
    EXPECT_EQ(int(server.requests().size()), before) << "a stale quote is never paid";

    // A tariff without promo codes: no field, and no code in its basket.
    shop->previewTariff(QStringLiteral("t3"));
    ASSERT_TRUE(waitUntil([&] { return posts(QStringLiteral("/client/purchase-preview")).size() == 3; }));
    ASSERT_TRUE(idle(*shop));
    // The promo field was last set to SPRING2, and that text must not leak into the basket of a
    // tariff that takes no codes.
    EXPECT_EQ(posts(QStringLiteral("/client/purchase-preview")).last().body, R"({"tariffId":"t3"})");
    EXPECT_FALSE(part(*shop, "quote").value(QStringLiteral("promo")).toBool());
}

// SetUp has ЮKassa switched on, so its absence from the list comes from the quote and not from the
// config: the same method is offered for 199 roubles and for 0.5 USD in other tests.
TEST_F(Shop41Test, SmallRoubleQuoteIsPaidFromTheBalanceOnly)
{
    answer("/client/purchase-preview", quote("0.8"));
    answer("/client/payments/balance", R"({"paymentId":"p9"})");
    answer("/client/payments/p9", R"({"id":"p9","amount":0.8,"currency":"RUB","status":"PAID","fulfillmentStatus":"FULFILLED"})");
    auto shop = open({});
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_EQ(methodLabels(*shop), QStringList {QStringLiteral("Account balance")});

    // Marks where the payment's own requests begin, so that those of the arrival and the preview
    // are left out of the order check.
    const qsizetype from = server.requests().size();
    shop->pay(0);
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("result"); }));
    const QList<ReceivedRequest> sent = server.requests().mid(from);
    // At least three, because the payment's state may be read after the post. The three checked
    // are the fixed start: fresh config, fresh account, then the payment.
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[0].method + ' ' + sent[0].path.toUtf8(), "GET /api/public/config");
    EXPECT_EQ(sent[1].method + ' ' + sent[1].path.toUtf8(), "GET /api/client/auth/me");
    EXPECT_EQ(sent[2].method + ' ' + sent[2].path.toUtf8(), "POST /api/client/payments/balance");
    // The test requires the key to be present but leaves its value open.
    EXPECT_FALSE(sent[2].header("Idempotency-Key").isEmpty());
    // Only the end of the body is fixed here: the return target and the token of the quote that
    // was shown. What comes before them is left to other checks.
    EXPECT_TRUE(sent[2].body.endsWith(R"("returnTarget":"app","quoteToken":"qt-secret"})")) << sent[2].body.toStdString();
    const QVariantMap result = part(*shop, "result");
    EXPECT_EQ(result.value(QStringLiteral("label")), QStringLiteral("Purchase completed"));
    EXPECT_EQ(result.value(QStringLiteral("id")), QStringLiteral("p9"));
    // onPaid ran exactly once, with the account id from /client/auth/me rather than the payment
    // id.
    EXPECT_EQ(*paidAccounts, QStringList {QStringLiteral("acc1")});

    // With nothing on the balance no way to pay remains.
    answer("/client/auth/me", R"({"id":"acc1","balance":0})");
    // Leaves the result, so the following wait for "quote" belongs to the new preview. The method
    // list can become empty only if the page has read the account again, since it knew a balance
    // of 5 before the payment and 0.8 is still within that.
    shop->changeSelection();
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_TRUE(methodLabels(*shop).isEmpty());
}

// The amount 0.5 is even smaller than the rouble quote that left only the balance, so the limit on
// small quotes must not be applied to the bare number without its currency. The order of the
// labels is checked as well.
TEST_F(Shop41Test, ForeignCurrencyQuoteOffersEveryMethod)
{
    answer("/client/purchase-preview", quote("0.5", "USD"));
    answer("/public/config", R"({"defaultCurrency":"RUB","yookassaEnabled":true,"cryptopayEnabled":true})");
    auto shop = open({});
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_EQ(methodLabels(*shop), (QStringList {QStringLiteral("Account balance"), QStringLiteral("ЮKassa"), QStringLiteral("Crypto Pay")}));
}

TEST_F(Shop41Test, PaymentPageClosedBeforePayingReadsAsUnconfirmed)
{
    // The panel's confirmationUrl is what arrives in the signal as checkout.paymentUrl. The
    // payment then stays PENDING, however the payment page ends.
    answer("/client/yookassa/create-payment", R"({"paymentId":"p1","confirmationUrl":"https://pay.example.com/x"})");
    answer("/client/payments/p1", R"({"id":"p1","amount":199,"currency":"RUB","status":"PENDING","fulfillmentStatus":"UNKNOWN"})");
    auto shop = open({});
    // The spy has to be connected before pay(), or the signal could pass unseen.
    QSignalSpy pages(shop.get(), &SubscriptionShop41PageState::paymentPageRequested);
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    ASSERT_TRUE(idle(*shop));
    ASSERT_EQ(methodLabels(*shop), QStringList {QStringLiteral("ЮKassa")}) << "199 is more than the balance";
    shop->pay(0);
    ASSERT_TRUE(waitUntil([&] { return pages.size() == 1; }));
    const auto checkout = pages[0][0].value<SubscriptionCheckoutResponse>();
    EXPECT_EQ(checkout.paymentUrl, QStringLiteral("https://pay.example.com/x"));
    EXPECT_TRUE(shop->_busy()) << "the page waits while the payment page is open";

    // This call stands for the user closing the payment page and is what lets the waiting payment
    // go on. The page then asks for the payment's state instead of assuming either outcome.
    shop->paymentPageClosed();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/api/client/payments/p1")) == 1; }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_EQ(shop->view().value(QStringLiteral("notice")),
        QStringLiteral("Payment has not been confirmed yet. If you were charged, check your payment history before paying again."));
    // An unconfirmed payment is not a result: the page returns to the choice with a notice, and
    // onPaid must not run.
    EXPECT_EQ(shop->view().value(QStringLiteral("body")), QStringLiteral("choice"));
    EXPECT_TRUE(paidAccounts->isEmpty());
}

// The page goes while its payment page is open: the wait for the payment page ends with it.
TEST_F(Shop41Test, AClosedShopEndsItsWaitForThePaymentPage)
{
    auto shop = open({});
    QSignalSpy pages(shop.get(), &SubscriptionShop41PageState::paymentPageRequested);
    bool ended = false;
    // The pointers are passed as parameters because those are copied into the coroutine's frame,
    // while captures would die with this temporary lambda. The flag is set only if the awaited
    // call comes back.
    auto paying = [](SubscriptionShop41PageState *page, bool *ended) -> QCoro::Task<void> {
        SubscriptionCheckoutResponse checkout;
        checkout.paymentUrl = QStringLiteral("https://pay.example.com/x");
        co_await page->_openPayment(checkout);
        *ended = true;
    }(shop.get(), &ended);
    // A QCoro task starts running as soon as it is called and continues to its first suspension,
    // so the signal has already been sent and no wait is needed.
    ASSERT_EQ(pages.size(), 1);
    // Destroys the page while the coroutine is suspended inside it. Without an end to the wait,
    // the flag would stay false until the timeout.
    shop.reset();
    EXPECT_TRUE(waitUntil([&] { return ended; }, std::chrono::seconds(5)));
}

// The panel's 409 is recognised by its code: the notice is the page's own text, not the "review"
// message in the answer.
TEST_F(Shop41Test, ReviewRefusalOffersSupportOnlyWhereThePageHasIt)
{
    answer("/client/yookassa/create-payment", R"({"message":"review","code":"FULFILLMENT_REVIEW_REQUIRED"})", 409);
    const QString review = QStringLiteral("Payment received, delivery needs review. Contact support with the payment ID.");
    int supportOpened = 0;
    for (const bool withSupport : {true, false}) {
        SubscriptionShop41Page page;
        if (withSupport)
            page.onSupport = [&] { ++supportOpened; };
        auto shop = open(std::move(page));
        shop->previewTariff(QStringLiteral("t1"));
        ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
        ASSERT_TRUE(idle(*shop));
        shop->pay(0);
        ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("notice")) == review; }));
        EXPECT_EQ(shop->view().value(QStringLiteral("support")).toBool(), withSupport);
        // Called in both rounds. In the second there is no onSupport, and the call must do
        // nothing, which is why the total stays at 1.
        shop->support();
    }
    EXPECT_EQ(supportOpened, 1);
}

TEST_F(Shop41Test, TopUpAmountTakesACommaAndRespectsTheMinimum)
{
    answer("/public/config", R"({"defaultCurrency":"RUB","minTopupRub":150,"yookassaEnabled":true})");
    // The answer has no confirmationUrl, so there is no payment page to wait for and the page goes
    // straight on to the payment's state.
    answer("/client/yookassa/create-payment", R"({"paymentId":"p2"})");
    answer("/client/payments/p2", R"({"id":"p2","amount":150.25,"currency":"RUB","status":"PAID","fulfillmentStatus":"FULFILLED"})");
    auto shop = open({.topUpMode = true});
    EXPECT_EQ(shop->amount()->text(), QStringLiteral("150"));
    EXPECT_EQ(shop->view().value(QStringLiteral("body")), QStringLiteral("topUp"));
    EXPECT_EQ(shop->view().value(QStringLiteral("amountLabel")), QStringLiteral("Top-up amount · RUB"));
    EXPECT_EQ(methodLabels(*shop), QStringList {QStringLiteral("ЮKassa")});

    // Covers an amount just under the minimum (149,5 reads as 149.5, below 150), zero, text that
    // is no number and an empty field.
    for (const char *refused : {"149,5", "0", "abc", ""}) {
        shop->amount()->setText(QString::fromLatin1(refused));
        // Clears the refusal left by the round before. Without it the wait below could be met by
        // the old flag instead of this amount's own refusal.
        shop->amountEdited();
        shop->pay(0);
        ASSERT_TRUE(waitUntil([&] { return shop->_amountInvalid() && !shop->_busy(); })) << refused;
        EXPECT_TRUE(shop->view().value(QStringLiteral("amountInvalid")).toBool());
    }
    EXPECT_TRUE(posts(QStringLiteral("/client/yookassa/create-payment")).isEmpty());

    shop->amount()->setText(QStringLiteral("150,25"));
    shop->amountEdited();
    EXPECT_FALSE(shop->_amountInvalid()) << "an edit clears the refusal";
    shop->pay(0);
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("result"); }));
    const auto sent = posts(QStringLiteral("/client/yookassa/create-payment"));
    ASSERT_EQ(sent.size(), 1);
    // The comma typed by the user becomes a JSON number with a point, and a top-up sends no quote
    // token, as there was no quote.
    EXPECT_EQ(sent[0].body, R"({"amount":150.25,"currency":"RUB","returnTarget":"app"})");
}

TEST_F(Shop41Test, RenewalBackStepLeavesTheQuoteFirst)
{
    // Declared before the page, so it is destroyed after it. The page takes its interceptor out of
    // the nav when it goes, even if an ASSERT ends the test early.
    Shell41Nav nav;
    nav.openOn(Tab41::subscription, Sub41::renew);
    auto shop = open({.nav = &nav});
    ASSERT_TRUE(nav.backInterceptor);
    shop->previewTariff(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return shop->view().value(QStringLiteral("body")) == QStringLiteral("quote"); }));
    ASSERT_TRUE(idle(*shop));
    EXPECT_FALSE(shop->view().value(QStringLiteral("back")).toBool()) << "the shell's own back serves the route";

    // The first pop is consumed by the page's interceptor: it leaves the quote and the route stays
    // on renew. The second finds the page already on the choice, so the route itself goes and
    // top() is empty.
    EXPECT_TRUE(nav.pop());
    EXPECT_EQ(nav.top(), Sub41::renew);
    EXPECT_EQ(shop->view().value(QStringLiteral("body")), QStringLiteral("choice"));
    EXPECT_EQ(part(*shop, "choice").value(QStringLiteral("selectedId")), QStringLiteral("t1")) << "the choice stays marked";
    EXPECT_TRUE(nav.pop());
    EXPECT_FALSE(nav.top());

    shop.reset();
    EXPECT_FALSE(nav.backInterceptor) << "a closed page takes its back step with it";
}

TEST_F(Shop41Test, RenewalWithExtrasRefusedHidesTheCard)
{
    answer("/public/config", R"({"defaultCurrency":"RUB","tariffRenewalEnabled":true})");
    answer("/client/purchase-preview", R"({"message":"Extras cannot be renewed"})", 400);
    auto shop = open({});
    // The refusal arrives with the preview's answer, which may come after loading has ended. The
    // panel's own message is then shown in place of the card.
    ASSERT_TRUE(waitUntil([&] { return part(*shop, "choice").contains(QStringLiteral("renewalRefused")); }));
    const QVariantMap choice = part(*shop, "choice");
    EXPECT_EQ(choice.value(QStringLiteral("renewalRefused")), QStringLiteral("Extras cannot be renewed"));
    EXPECT_FALSE(choice.contains(QStringLiteral("renewal")));
    EXPECT_TRUE(choice.value(QStringLiteral("picker")).toBool()) << "the plan list shows at once";
}

TEST_F(Shop41Test, OptionHistoryThatNeverSyncsFailsTheLoad)
{
    answer("/public/config", R"({"defaultCurrency":"RUB","subscriptionOptionSelectionEnabled":true})");
    // The flag stays set however often the catalog is read, so a page that kept retrying would
    // never finish loading.
    answer("/client/subscription/options/catalog", R"({"items":[],"historySyncRequired":true})");
    answer("/client/subscription/options", R"({"items":[]})");
    SubscriptionOptionProduct option;
    option.id = QStringLiteral("d2");
    option.kind = QStringLiteral("devices");
    auto shop = open({.optionMode = true, .option = option});
    EXPECT_EQ(shop->view().value(QStringLiteral("frame")), QStringLiteral("error"));
    EXPECT_EQ(shop->view().value(QStringLiteral("errorText")), QStringLiteral("The request failed. Check again."));
    // Two catalog reads around a single read of the options: the page tries once to get the
    // history synced, then gives up with an error instead of looping.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/subscription/options/catalog")), 2);
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/subscription/options")), 1);
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/public/tariffs")), 0) << "option mode needs no tariffs";
}

TEST_F(Shop41Test, OptionModePricesTheChosenOptionAtOnce)
{
    answer("/public/config", R"({"defaultCurrency":"RUB","subscriptionOptionSelectionEnabled":true,"yookassaEnabled":true})");
    answer("/client/subscription/options/catalog",
        R"({"items":[{"kind":"devices","productId":"d2","name":"+2 devices","currency":"RUB","price":99,"available":true}]})");
    // The option handed over has only a kind and an id. The header "+2 devices" can therefore come
    // only from the catalog item with the same kind and productId.
    SubscriptionOptionProduct option;
    option.id = QStringLiteral("d2");
    option.kind = QStringLiteral("devices");
    auto shop = open({.optionMode = true, .option = option});
    // No preview call is made by the test: the page asks for the price itself, so being idle means
    // that the quote is in.
    ASSERT_TRUE(idle(*shop));
    EXPECT_EQ(shop->view().value(QStringLiteral("body")), QStringLiteral("quote"));
    EXPECT_EQ(shop->view().value(QStringLiteral("optionHeader")), QStringLiteral("+2 devices"));
    EXPECT_EQ(posts(QStringLiteral("/client/purchase-preview")).last().body, R"({"extraOption":{"kind":"devices","productId":"d2"}})");
    EXPECT_FALSE(part(*shop, "quote").value(QStringLiteral("promo")).toBool());
    EXPECT_TRUE(shop->view().value(QStringLiteral("back")).toBool());
}

TEST(SubscriptionPaymentLabel, FirstRuleThatApplies)
{
    struct Case {
        const char *status;
        const char *fulfilment;
        const char *english;
    };
    // Rows in which two rules could match fix their order: a refund or a failure wins over
    // REVIEW_REQUIRED, while a PAID payment under review gets the support text. Moving a rule in
    // the label function should break one of these rows.
    const Case cases[] = {
        {"REFUNDED", "REVIEW_REQUIRED", "Payment refunded"},
        {"PAID", "REVIEW_REQUIRED", "Payment received, delivery needs review. Contact support with the payment ID."},
        {"FAILED", "REVIEW_REQUIRED", "Payment failed"},
        {"PAID", "FULFILLED", "Purchase completed"},
        {"PENDING", "UNKNOWN", "Awaiting payment"},
        {"PAID", "SCHEDULED", "Paid · activates later"},
        {"PAID", "PARTIALLY_FULFILLED", "Paid · some scheduled options cancelled"},
        {"PAID", "PROCESSING", "Payment received, applying purchase"},
        {"PAID", "UNKNOWN", "Payment received"},
        {"UNKNOWN", "UNKNOWN", "Checking payment status"},
    };
    for (const Case &c : cases) {
        SubscriptionPayment payment;
        payment.status = QString::fromLatin1(c.status);
        payment.fulfillmentStatus = QString::fromLatin1(c.fulfilment);
        // The expected texts need UTF-8 because some contain a middle dot; the states are plain
        // ASCII. The second argument picks the language, false for English and true for Russian.
        EXPECT_EQ(subscriptionPaymentLabel(payment, false), QString::fromUtf8(c.english)) << c.status << ' ' << c.fulfilment;
    }
    SubscriptionPayment scheduled;
    scheduled.status = QStringLiteral("PAID");
    scheduled.fulfillmentStatus = QStringLiteral("SCHEDULED");
    EXPECT_EQ(subscriptionPaymentLabel(scheduled, true), QStringLiteral("Оплачено · включится позже"));
}

} // namespace
} // namespace mirvo
