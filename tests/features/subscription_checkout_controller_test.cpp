/*
 * Drives a checkout from quote to payment through the real API client and a loopback panel. A
 * controller loads a quote, confirm() spends it on a checkout request, and the reply leads to a
 * payment page, to a single read of the payment, or to an outcome marked unconfirmed.
 * finishPayment() then reads the payment once the page is done with. Controllers of one account
 * share a static set of submitting accounts, which lets one checkout run at a time, and the fake
 * clock decides when a quote has expired.
 */
#include "features/v41/shop/subscription_checkout_controller.h"

#include "support/fake_clock.h"
#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::ReceivedRequest;
using test::runTask;
using Provider = SubscriptionPaymentProvider;

// The quote below expires at 12:10:00, ten minutes after this start, so it stays valid until a
// test moves the clock.
const QDateTime checkoutStart(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
const QByteArray quoteAnswer
    = R"({"quoteToken":"q1","currency":"RUB","amount":5,"amountMinor":500,"expiresAt":"2026-03-10T12:10:00Z"})";

// The counter pointer is taken by value, so the coroutine holds its own reference to the number it
// raises.
QCoro::Task<void> countCall(std::shared_ptr<int> calls)
{
    ++*calls;
    co_return;
}

// Gives each test a panel that quotes the same price for whatever is asked. Checkout and payment
// answers are left to the tests, since those are what they vary.
class CheckoutControllerTest : public test::FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        server.setAnswer(QStringLiteral("/api/client/purchase-preview"), HttpAnswer::json(quoteAnswer));
    }

    // The callbacks hold a plain pointer to the fixture's client, so a controller must not outlive
    // the fixture. Two controllers made for the same account share its in-flight mark, and a
    // different name gives an independent one.
    std::unique_ptr<SubscriptionCheckoutController> controller(const QString &account = QStringLiteral("acc1"))
    {
        ApiClient *client = &api;
        const auto calls = paid;
        // The callbacks come in the order in which a purchase uses them: quote, checkout, payment
        // read, and last the notice that a payment went through, which here raises a counter.
        return std::make_unique<SubscriptionCheckoutController>(
            account,
            [client](SubscriptionPurchase purchase) {
                return client->previewSubscriptionPurchase(std::move(purchase), QStringLiteral("tok"));
            },
            [client](SubscriptionCheckoutIntent intent) {
                return client->createSubscriptionCheckout(std::move(intent), QStringLiteral("tok"));
            },
            [client](QString id) { return client->subscriptionPayment(std::move(id), QStringLiteral("tok")); },
            [calls] { return countCall(calls); }, clock);
    }

    // A controller of "acc1" holding a quote for one tariff.
    std::unique_ptr<SubscriptionCheckoutController> quoted()
    {
        auto c = controller();
        runTask(c->loadPreview(SubscriptionPurchase::tariff(QStringLiteral("t1"))));
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(c->preview());
        return c;
    }

    // Keys come in the order in which the server recorded the requests, so the first belongs to
    // the earliest checkout. A request without the header still adds an entry.
    QList<QByteArray> idempotencyKeys(const QString &path) const
    {
        QList<QByteArray> keys;
        for (const ReceivedRequest &r : server.requests())
            if (r.path == path)
                keys.append(r.header("Idempotency-Key"));
        return keys;
    }

    // Shared by the controllers of a test, so moving it ages their quotes together.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(checkoutStart);
    std::shared_ptr<int> paid = std::make_shared<int>(0);
};

// Holds one checkout open at the server while two others of the same account try to start, then
// lets it finish and repeats one of the refused ones.
TEST_F(CheckoutControllerTest, OneCheckoutPerAccountInFlight)
{
    const QString path = QStringLiteral("/api/client/payments/platega");
    // Starts with no permits, so the handler below blocks at acquire() until the test releases
    // some. That keeps the first checkout in flight for as long as the test needs.
    auto gate = std::make_shared<QSemaphore>();
    // Must run off the test's thread, since it waits for a release that the test makes further
    // down. The quotes still load after this, so the fixed preview answer is found ahead of the
    // handler's 404.
    server.setHandler([gate, path](const ReceivedRequest &r) {
        if (r.path != path)
            return HttpAnswer::json("{}", 404);
        gate->acquire();
        return HttpAnswer::json(R"({"paymentId":"p1","payUrl":"https://pay.example.com/c/1"})");
    });
    auto first = quoted();
    auto second = quoted();
    auto third = quoted();

    // Started but not awaited: the task runs up to its first suspension and is finished further
    // down.
    auto running = first->confirm(3, std::nullopt, Provider::platega);
    // Waits until the request has reached the server, so the account is certainly marked before
    // the other two controllers try.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount(path) == 1; }));
    EXPECT_TRUE(first->busy());
    // Two refusals and not one: if the first refused checkout removed the account's mark on its
    // way out, the third controller would get through.
    for (auto *refused : {second.get(), third.get()}) {
        runTask(refused->confirm(3, std::nullopt, Provider::platega));
        EXPECT_EQ(refused->errorMessage(), QStringLiteral("Checkout request already running"));
        EXPECT_TRUE(refused->preview()) << "the basket and quote stay for a retry";
        EXPECT_FALSE(refused->unconfirmed());
        EXPECT_FALSE(refused->busy());
    }
    EXPECT_EQ(server.requestCount(path), 1);
    EXPECT_TRUE(SubscriptionCheckoutController::_submittingAccounts().contains(QStringLiteral("acc1")))
        << "a refused checkout leaves the running one's mark";

    // Far more permits than one, so the later checkouts in this test pass the handler without
    // waiting.
    gate->release(100);
    runTask(std::move(running));
    ASSERT_TRUE(first->checkout());
    EXPECT_EQ(first->checkout()->paymentUrl, QStringLiteral("https://pay.example.com/c/1"));
    // Contrast with the refused controllers above, which kept their quotes. A quote is given up
    // once its checkout has really been sent.
    EXPECT_FALSE(first->preview()) << "the quote is spent";
    EXPECT_FALSE(SubscriptionCheckoutController::_submittingAccounts().contains(QStringLiteral("acc1")));

    // Confirms with the quote loaded before the refusal, which shows that it was kept in a usable
    // state.
    runTask(second->confirm(3, std::nullopt, Provider::platega));
    EXPECT_FALSE(second->error());
    const auto keys = idempotencyKeys(path);
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].size(), 48);
    // Two separate purchases must not share a key, or the panel could take the second for a repeat
    // of the first.
    EXPECT_NE(keys[0], keys[1]);

    // Another account is never held up by this one.
    auto other = controller(QStringLiteral("acc2"));
    runTask(other->loadPreview(SubscriptionPurchase::tariff(QStringLiteral("t1"))));
    runTask(other->confirm(3, std::nullopt, Provider::platega));
    EXPECT_FALSE(other->error());
}

// One row for each kind of reply to the checkout request. It separates replies that settle the
// matter from those that leave open whether a payment was created.
TEST_F(CheckoutControllerTest, OutcomesOfACheckout)
{
    const QString path = QStringLiteral("/api/client/payments/platega");
    const struct {
        const char *what;
        HttpAnswer answer;
        // Set where the reply does not tell whether a payment exists: a 504, a body that is not
        // JSON, a dropped connection, or a success without a payment id. The 400, 409 and 422
        // replies are clear refusals and leave it unset.
        bool unconfirmed;
        // Independent of the flag above: a success without a payment id is unconfirmed and yet
        // leaves no error.
        bool error;
        // Filled from the "code" member of the reply, and empty where the body has none or cannot
        // be read.
        std::optional<QString> code;
        // Two replies set it: the code QUOTE_EXPIRED_OR_CHANGED, and the price mismatch text with
        // status 400. The same text with status 422, or with a line ending after it, does not.
        bool quoteExpired;
        // An open payment page needs a payment id together with a way to pay, here a confirmation
        // token. The pay address without an id is not enough.
        bool checkout;
    } cases[] = {
        {"gateway time-out", HttpAnswer::json(R"({"message":"upstream"})", 504), true, true, std::nullopt, false, false},
        {"conflict", HttpAnswer::json(R"({"code":"CONFLICT"})", 409), false, true, QStringLiteral("CONFLICT"), false, false},
        {"quote changed", HttpAnswer::json(R"({"code":"QUOTE_EXPIRED_OR_CHANGED"})", 409), false, true,
            QStringLiteral("QUOTE_EXPIRED_OR_CHANGED"), true, false},
        {"price mismatch", HttpAnswer::json(R"x({"message":"Сумма не совпадает с ценой тарифа (ожидалось 299.00)"})x", 400),
            false, true, std::nullopt, true, false},
        // Matched as a whole: a line ending after it is another text.
        {"mismatch text and a newline", HttpAnswer::json(R"x({"message":"Сумма не совпадает с ценой тарифа (ожидалось 299.00)\n"})x", 400),
            false, true, std::nullopt, false, false},
        {"mismatch text on 422", HttpAnswer::json(R"x({"message":"Сумма не совпадает с ценой тарифа (ожидалось 299.00)"})x", 422),
            false, true, std::nullopt, false, false},
        {"no payment id", HttpAnswer::json(R"({"payUrl":"https://pay.example.com/c/1"})"), true, false, std::nullopt, false, false},
        {"not JSON", HttpAnswer::text("<html>ok</html>"), true, true, std::nullopt, false, false},
        {"no answer", [] { HttpAnswer a; a.dropConnection = true; return a; }(), true, true, std::nullopt, false, false},
        {"payment page", HttpAnswer::json(R"({"paymentId":"p2","confirmationToken":"ct"})"), false, false, std::nullopt,
            false, true},
    };
    for (const auto &c : cases) {
        server.setAnswer(path, c.answer);
        // A new controller with a new quote for each row, since the previous one has spent its
        // quote and holds its own outcome.
        auto checkout = quoted();
        runTask(checkout->confirm(3, std::nullopt, Provider::platega));
        EXPECT_EQ(checkout->unconfirmed(), c.unconfirmed) << c.what;
        EXPECT_EQ(bool(checkout->error()), c.error) << c.what;
        EXPECT_EQ(checkout->errorCode(), c.code) << c.what;
        EXPECT_EQ(checkout->quoteExpired(), c.quoteExpired) << c.what;
        EXPECT_EQ(bool(checkout->checkout()), c.checkout) << c.what;
        // The quote is gone after every one of these outcomes, the refusals included, so a retry
        // has to start with a new preview.
        EXPECT_FALSE(checkout->preview()) << c.what;
        EXPECT_FALSE(checkout->payment()) << c.what;
    }
}

// Paying from the balance returns an id but no page to open, so confirm() goes on to read that
// payment itself.
TEST_F(CheckoutControllerTest, PaymentWithoutAPageIsReadOnce)
{
    server.setAnswer(QStringLiteral("/api/client/payments/balance"), HttpAnswer::json(R"({"paymentId":"p9"})"));
    server.setAnswer(QStringLiteral("/api/client/payments/p9"),
        HttpAnswer::json(R"({"id":"p9","amount":5,"status":"PAID","fulfillmentStatus":"FULFILLED"})"));
    auto checkout = quoted();
    runTask(checkout->confirm(std::nullopt, std::nullopt, Provider::balance));
    ASSERT_TRUE(checkout->payment());
    EXPECT_TRUE(checkout->payment()->fulfilled());
    // The payment came back PAID and FULFILLED, so the notice ran, and it ran once.
    EXPECT_EQ(*paid, 1);
    EXPECT_FALSE(checkout->unconfirmed());
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/payments/p9")), 1);

    const struct {
        const char *payment;
        // Tells whether the read payment is kept. A plain PENDING one is not and leaves the
        // checkout unconfirmed, while PENDING with REVIEW_REQUIRED is kept as a known state.
        bool recorded;
    } pending[] = {
        {R"({"id":"p9","amount":5,"status":"PENDING"})", false},
        {R"({"id":"p9","amount":5,"status":"PENDING","fulfillmentStatus":"REVIEW_REQUIRED"})", true},
    };
    for (const auto &p : pending) {
        server.setAnswer(QStringLiteral("/api/client/payments/p9"), HttpAnswer::json(p.payment));
        auto again = quoted();
        runTask(again->confirm(std::nullopt, std::nullopt, Provider::balance));
        EXPECT_EQ(bool(again->payment()), p.recorded) << p.payment;
        EXPECT_EQ(again->unconfirmed(), !p.recorded) << p.payment;
        EXPECT_FALSE(again->error()) << p.payment;
    }
    // Still the one call from the first checkout: a payment that waits for review is recorded but
    // does not count as paid.
    EXPECT_EQ(*paid, 1);

    // A payment that cannot be read is unconfirmed, not an error.
    server.setAnswer(QStringLiteral("/api/client/payments/p9"), HttpAnswer::json("{}", 500));
    auto unread = quoted();
    runTask(unread->confirm(std::nullopt, std::nullopt, Provider::balance));
    EXPECT_TRUE(unread->unconfirmed());
    EXPECT_FALSE(unread->error());
}

// Follows a checkout that opens a page, tries the steps that must be refused while it is open, and
// then finishes it.
TEST_F(CheckoutControllerTest, PaymentPageThenFinish)
{
    server.setAnswer(QStringLiteral("/api/client/payments/platega"),
        HttpAnswer::json(R"({"paymentId":"p3","payUrl":"https://pay.example.com/c/3"})"));
    server.setAnswer(QStringLiteral("/api/client/payments/p3"), HttpAnswer::json(R"({"id":"p3","amount":5,"status":"PAID"})"));
    auto checkout = quoted();
    runTask(checkout->confirm(7, std::nullopt, Provider::platega));
    ASSERT_TRUE(checkout->checkout());
    // While the page is open the payment is not read. That is left to finishPayment().
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/payments/p3")), 0);

    // The quote was spent on the open checkout, so a second confirm() has nothing to send and says
    // so.
    runTask(checkout->confirm(7, std::nullopt, Provider::platega));
    EXPECT_EQ(checkout->errorMessage(), QStringLiteral("Checkout is not ready"));
    // A top-up needs no quote, so it is refused for a different reason: the open checkout would be
    // replaced.
    runTask(checkout->topUp(100, QStringLiteral("rub"), 7, std::nullopt, Provider::platega));
    EXPECT_EQ(checkout->errorMessage(), QStringLiteral("Checkout is already open"));

    runTask(checkout->finishPayment());
    EXPECT_FALSE(checkout->checkout());
    ASSERT_TRUE(checkout->payment());
    // PAID is enough for the notice here, although this payment carries no fulfillment status.
    EXPECT_EQ(*paid, 1);
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/payments/p3")), 1);

    // Nothing open: the step reads nothing.
    runTask(checkout->finishPayment());
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/payments/p3")), 1);
}

TEST_F(CheckoutControllerTest, ExpiredQuoteAndBusySteps)
{
    auto checkout = quoted();
    // One second past the quote's end at 12:10:00.
    clock->setNow(QDateTime(QDate(2026, 3, 10), QTime(12, 10, 1), Qt::UTC));
    runTask(checkout->confirm(3, std::nullopt, Provider::platega));
    EXPECT_TRUE(checkout->quoteExpired());
    EXPECT_FALSE(checkout->preview());
    // An expired quote has a flag of its own and is not reported as an error. The request count
    // below shows that it was noticed before anything was sent.
    EXPECT_FALSE(checkout->error());
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/payments/platega")), 0);

    // A step asked for while one runs is dropped, and so is clearing.
    server.setAnswer(QStringLiteral("/api/client/purchase-preview"), [] {
        HttpAnswer a = HttpAnswer::json(quoteAnswer);
        a.delayMs = 300;
        return a;
    }());
    // Left running: the delayed reply keeps the controller busy for about 300 ms, which is the
    // window for the two calls below.
    auto loading = checkout->loadPreview(SubscriptionPurchase::tariff(QStringLiteral("t2")));
    EXPECT_TRUE(checkout->busy());
    runTask(checkout->loadPreview(SubscriptionPurchase::tariff(QStringLiteral("t3"))));
    checkout->clearSelection();
    EXPECT_TRUE(checkout->purchase());
    runTask(std::move(loading));
    // One request from quoted() and one for "t2". The "t3" preview would have made it three.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/purchase-preview")), 2);
    EXPECT_EQ(checkout->purchase()->toJson()["tariffId"], "t2");

    // An amount of zero is turned down by the controller itself.
    runTask(checkout->topUp(0, QStringLiteral("RUB"), std::nullopt, std::nullopt, Provider::yookassa));
    EXPECT_EQ(checkout->errorMessage(), QStringLiteral("Invalid balance top-up"));

    checkout->clearSelection();
    EXPECT_FALSE(checkout->purchase());
    EXPECT_FALSE(checkout->error());
    int told = 0;
    // Connected just before dispose(), so signals from the steps above are not counted.
    QObject::connect(checkout.get(), &SubscriptionCheckoutController::changed, [&] { ++told; });
    checkout->dispose();
    // After dispose() a new step ends quietly: it neither announces a change nor leaves the
    // controller busy.
    runTask(checkout->loadPreview(SubscriptionPurchase::tariff(QStringLiteral("t1"))));
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(checkout->busy());
}

} // namespace
} // namespace mirvo
