// The guest purchase on a loopback panel: the first tariff chosen, the pay buttons, the order's
// body, the answers of the order and of its status, and one order at a time.
#include "features/v41/shop/landing_purchase41.h"

#include "support/fake_panel_test.h"
#include "support/run_task.h"

#include <QVariantMap>

#include <utility>

namespace mirvo::test {
namespace {

const QString kCatalog = QStringLiteral("/api/public/landing/tariffs");
const QString kOrder = QStringLiteral("/api/public/landing/order");
// 48 lowercase hexadecimal digits. The failure test below derives its rejected tokens from this
// one, in upper case and cut to 47 digits.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

// The placeholders are filled in number order, so days go in before devices although the
// parameters come the other way round. The price is inserted as a bare JSON number, and a limited
// tariff gets one more key for its traffic limit.
QByteArray tariff(const char *id, int devices, int days, const char *price, bool limited = false)
{
    return QStringLiteral(R"({"id":"%1","name":"%1","currency":"rub","durationDays":%2,"deviceLimit":%3,"price":%4%5})")
        .arg(QString::fromLatin1(id))
        .arg(days)
        .arg(devices)
        .arg(QString::fromLatin1(price), limited ? QStringLiteral(R"(,"trafficLimitBytes":1073741824)") : QString())
        .toUtf8();
}

QByteArray catalog(const QByteArray &tariffs, const QByteArray &methods = R"([{"id":100,"label":"Card"},{"id":7,"label":"SBP"}])")
{
    return "{\"tariffs\":[" + tariffs + "],\"methods\":" + methods + "}";
}

class LandingPurchase41Test : public FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        // The default catalogue has to be in place before page() is called, because the state
        // loads it on its own. A test that needs another one sets it first.
        server.setAnswer(kCatalog, HttpAnswer::json(catalog(tariff("m1", 1, 30, "199") + "," + tariff("q1", 1, 90, "499"))));
    }
    // Builds the state with callbacks that write into the fixture's lists, and returns once
    // loading has ended, whether it succeeded or failed. The callbacks hold the fixture's pointer,
    // so the state must not outlive the test.
    std::unique_ptr<LandingPurchase41State> page()
    {
        LandingPurchase41Services services;
        services.api = &api;
        services.onSignIn = [this](QString email) { signIns.append(email); };
        // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so
        // the stored function has to stay alive while its task runs.
        services.onConnectSubscription = [this](QString url) -> QCoro::Task<bool> {
            connected.append(url);
            co_return true;
        };
        services.purchasesEnabled = []() -> QCoro::Task<bool> { co_return true; };
        // Records address and token as one string, so a single comparison covers both, and returns
        // at once as if the payment page had been closed.
        services.openPaymentPage = [this](SubscriptionCheckoutResponse checkout, QString token) -> QCoro::Task<void> {
            paymentPages.append(checkout.paymentUrl.value_or(QString()) + u' ' + token);
            co_return;
        };
        auto state = std::make_unique<LandingPurchase41State>(std::move(services));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the state.
        EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
        return state;
    }
    // Drives the whole order to its end before returning, so the checks after it see the final
    // state. That also keeps the captured references valid while the task runs.
    void pay(LandingPurchase41State &state, qint64 method) { runTask(state._run([&] { return state._pay(method); })); }

    QStringList signIns;
    QStringList connected;
    QStringList paymentPages;
};

TEST_F(LandingPurchase41Test, TheFirstChoiceIsTheShortestUnlimitedQuarter)
{
    // The limited t1 drops out first, then the smallest device count leaves m1 and q1, and of
    // these the 90-day q1 wins over the 30-day m1, although m1 comes earlier.
    const QList<SubscriptionTariff> tariffs = LandingCatalog::fromJson(Json::parse(catalog(
        tariff("y5", 5, 365, "1") + "," + tariff("m3", 3, 30, "1") + "," + tariff("q5", 5, 90, "1") + ","
        + tariff("m1", 1, 30, "1") + "," + tariff("q1", 1, 90, "1") + "," + tariff("t1", 1, 90, "1", true)).toStdString())).tariffs;
    EXPECT_EQ(landingPreselectedTariff(tariffs), QStringLiteral("q1"));
    // Without a quarter at the smallest device count, the first tariff of that count.
    EXPECT_EQ(landingPreselectedTariff(tariffs.mid(0, 4)), QStringLiteral("m1"));
    // With every tariff limited, all take part.
    const QList<SubscriptionTariff> limited = LandingCatalog::fromJson(Json::parse(catalog(
        tariff("a", 2, 30, "1", true) + "," + tariff("b", 1, 30, "1", true)).toStdString())).tariffs;
    // Both tariffs are limited, so neither is dropped, and b wins with one device against two.
    EXPECT_EQ(landingPreselectedTariff(limited), QStringLiteral("b"));
    EXPECT_EQ(landingPreselectedTariff({}), QString());
}

TEST_F(LandingPurchase41Test, AGuestOrderIsPaidAndCreditedToTheBalance)
{
    auto state = page();
    EXPECT_EQ(server.requestCount(kCatalog), 1);
    EXPECT_EQ(state->selectedTariffId(), QStringLiteral("q1"));
    const QVariantList buttons = state->payButtons();
    ASSERT_EQ(buttons.size(), 2);
    // With more than one method each button names its method next to the price.
    EXPECT_EQ(buttons[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Card · ₽499"));
    EXPECT_EQ(buttons[1].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("SBP · ₽499"));

    server.setAnswer(kOrder, HttpAnswer::json(QStringLiteral(R"({"token":"%1","paymentUrl":"https://pay.example/p/1"})").arg(kToken).toUtf8()));
    // The status answer is set before paying, because the state asks for it as soon as the payment
    // page callback returns.
    server.setAnswer(QStringLiteral("/api/public/landing/order/") + kToken, HttpAnswer::json(R"({"status":"paid","result":"balance"})"));
    // The spaces around the address must be gone both from the order's body and from the address
    // later handed to sign-in.
    state->setEmail(QStringLiteral(" buyer@example.com "));
    pay(*state, 100);
    EXPECT_EQ(server.requestCount(kCatalog), 2); // at load and again before the order
    Json sent;
    for (const ReceivedRequest &request : server.requests())
        if (request.path == kOrder) {
            sent = Json::parse(request.body.toStdString());
            // A guest order must go out without account credentials.
            EXPECT_FALSE(request.hasHeader("Authorization"));
        }
    // Comparing the whole body also shows that no further key is sent. Method 100 adds the "yk"
    // key; method 7, further down, does not.
    EXPECT_EQ(jsonCompact(sent), QStringLiteral(R"({"email":"buyer@example.com","tariffId":"q1","method":100,"yk":"redirect"})"));
    EXPECT_EQ(paymentPages, QStringList {QStringLiteral("https://pay.example/p/1 ") + kToken});
    EXPECT_TRUE(state->paid());
    // The "balance" result changes the title and leaves nothing to connect, so signing in is the
    // way on.
    EXPECT_EQ(state->successTitle(), QStringLiteral("Payment credited to your account balance"));
    EXPECT_FALSE(state->canConnect());
    state->signIn();
    EXPECT_EQ(signIns, QStringList {QStringLiteral("buyer@example.com")});

    // Another method sends no "yk"; a plain order without a payment page asks for its status at once.
    state->changeSelection();
    server.setAnswer(kOrder, HttpAnswer::json(QStringLiteral(R"({"token":"%1"})").arg(kToken).toUtf8()));
    // This status brings a subscription address and permission to show it, which is what makes
    // connecting possible below.
    server.setAnswer(QStringLiteral("/api/public/landing/order/") + kToken,
        HttpAnswer::json(R"({"status":"paid","showAccess":true,"subscriptionUrl":"https://sub.example/s"})"));
    pay(*state, 7);
    // The last request is the status query, so the order is the one before it.
    EXPECT_EQ(jsonCompact(Json::parse(server.requests().at(server.requests().size() - 2).body.toStdString())),
        QStringLiteral(R"({"email":"buyer@example.com","tariffId":"q1","method":7})"));
    // Still the one page from the first order, since this answer had no payment address.
    EXPECT_EQ(paymentPages.size(), 1);
    EXPECT_EQ(state->successTitle(), QStringLiteral("Payment confirmed"));
    ASSERT_TRUE(state->canConnect());
    runTask(state->_run([&] { return state->_connect(); }));
    // The callback gets the address from the status answer, and its true result is what takes the
    // state back to the form.
    EXPECT_EQ(connected, QStringList {QStringLiteral("https://sub.example/s")});
    EXPECT_FALSE(state->paid()); // back to the form
}

TEST_F(LandingPurchase41Test, FailedOrdersSayWhatToDoNext)
{
    auto state = page();
    state->setEmail(QStringLiteral("buyer@example.com"));
    const QString notConfirmed = QStringLiteral("Payment has not been confirmed yet. If you were charged, sign in with the "
                                                "email you used at checkout and check your payment history.");
    // The texts depend on what may have happened to the money. A 502 or a malformed token leaves
    // open whether an order exists, so the buyer is told to check the payment history. A clear
    // refusal gets its own text, and an answer with no token at all gets the general failure. The
    // rate limit is recognised by its error code, since its HTTP status here is a plain 400.
    const struct {
        HttpAnswer order;
        QString text;
    } cases[] = {
        {HttpAnswer::json(R"({"error":"bad_gateway"})", 502), notConfirmed},
        {HttpAnswer::json(R"({"error":"unknown_tariff"})", 400),
            QStringLiteral("The selected plan is no longer available. Choose another plan.")},
        {HttpAnswer::json(R"({"error":"rate_limited"})", 400), QStringLiteral("Too many attempts. Wait and try again later.")},
        {HttpAnswer::json(QStringLiteral(R"({"token":"%1"})").arg(kToken.toUpper()).toUtf8()), notConfirmed},
        {HttpAnswer::json(QStringLiteral(R"({"token":"%1"})").arg(kToken.left(47)).toUtf8()), notConfirmed},
        {HttpAnswer::json(R"({"ok":true})"), QStringLiteral("Unable to complete this action. Check your connection and try again.")},
    };
    for (const auto &c : cases) {
        server.setAnswer(kOrder, c.order);
        pay(*state, 7);
        EXPECT_EQ(state->errorText(), c.text) << c.order.body.toStdString();
        // The flag belongs to the class and not to one page, so it has to be cleared after each
        // failure or it would hold up later orders.
        EXPECT_FALSE(LandingPurchase41State::orderInFlight());
    }
    EXPECT_TRUE(paymentPages.isEmpty());

    // The status: failed, pending, or not to be had.
    server.setAnswer(kOrder, HttpAnswer::json(QStringLiteral(R"({"token":"%1"})").arg(kToken).toUtf8()));
    const QString status = QStringLiteral("/api/public/landing/order/") + kToken;
    // A failed payment is reported as such, while a pending one and an unreadable status share the
    // cautious text, because neither proves that nothing was charged.
    const QList<std::pair<HttpAnswer, QString>> statuses {
        {HttpAnswer::json(R"({"status":"failed"})"), QStringLiteral("Payment failed")},
        {HttpAnswer::json(R"({"status":"pending"})"), notConfirmed},
        {HttpAnswer::json(R"({})", 500), notConfirmed},
    };
    for (const auto &[answer, text] : statuses) {
        server.setAnswer(status, answer);
        pay(*state, 7);
        EXPECT_EQ(state->errorText(), text);
    }

    // Checks before any order: the address, a method gone, a changed price, verification.
    const int orders = server.requestCount(kOrder);
    // An address whose domain has no dot is refused, although it has an @ sign.
    state->setEmail(QStringLiteral("buyer@example"));
    pay(*state, 7);
    EXPECT_EQ(state->errorText(), QStringLiteral("Enter an email such as name@example.com"));
    state->setEmail(QStringLiteral("buyer@example.com"));
    // Method 42 is not in the catalogue; this shares its text with a tariff that has gone.
    pay(*state, 42);
    EXPECT_EQ(state->errorText(), QStringLiteral("The selected plan is no longer available. Choose another plan."));
    // The tariff is the same but costs 499.5 instead of the 499 shown so far, so the order stops.
    // The new price is taken over at once, and the button shows what the buyer would agree to
    // next.
    server.setAnswer(kCatalog, HttpAnswer::json(catalog(tariff("q1", 1, 90, "499.5"))));
    pay(*state, 7);
    EXPECT_EQ(state->errorText(), QStringLiteral("The price changed or the quote expired. Calculate again and confirm the new amount."));
    EXPECT_EQ(state->payButtons()[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Card · ₽499.50"));
    // The catalogue is empty as well, yet the verification notice wins over the text for a missing
    // plan.
    server.setAnswer(kCatalog, HttpAnswer::json(R"({"tariffs":[],"methods":[],"emailVerification":true})"));
    pay(*state, 7);
    EXPECT_EQ(state->errorText(),
        QStringLiteral("The service currently requires email verification before purchase. Sign in to continue."));
    // All four refusals above came before any order was sent, so the count has not moved.
    EXPECT_EQ(server.requestCount(kOrder), orders);
}

TEST_F(LandingPurchase41Test, OneMethodSaysPayAndAFailedLoadOffersRetry)
{
    // Replaces the default catalogue before the page loads. With a single method there is nothing
    // to choose, so the button says "Pay" and leaves the method's name out.
    server.setAnswer(kCatalog, HttpAnswer::json(catalog(tariff("q1", 1, 90, "199"), R"([{"id":7,"label":"SBP"}])")));
    auto state = page();
    EXPECT_EQ(state->payButtons()[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Pay ₽199"));

    server.setAnswer(kCatalog, HttpAnswer::json(R"({"error":"forbidden"})", 403));
    auto failed = page();
    EXPECT_FALSE(failed->hasCatalog());
    EXPECT_EQ(failed->errorText(), QStringLiteral("This account is blocked. Contact support."));
    server.setAnswer(kCatalog, HttpAnswer::json(catalog(tariff("q1", 1, 90, "199"))));
    failed->retry();
    // retry() returns before the new load is done, so the test waits for the catalogue and for
    // loading to end before it checks that the old error is gone.
    ASSERT_TRUE(waitUntil([&] { return failed->hasCatalog() && !failed->loading(); }));
    EXPECT_EQ(failed->errorText(), QString());
}

} // namespace
} // namespace mirvo::test
