// The billing page against a fake panel: each form asks only for what it shows, the history's
// words, the balance's fallbacks, the offers' own failure, and an option's renewal switched after
// a confirmation.

#include "features/shell/shell_dialogs.h"
#include "features/v41/shop/subscription_billing41_page.h"

#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::ReceivedRequest;
using test::waitUntil;

// Takes the reply by value, so it lives in the coroutine's own frame. It stands for a user who has
// already decided.
QCoro::Task<bool> answerWith(bool answer)
{
    co_return answer;
}

// The answers registered at set-up are enough for an options page to load. A test replaces the
// ones it cares about before it calls open(), because the page sends its requests from there.
class Billing41Test : public test::FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        answer("/client/auth/me", R"({"id":"acc1","balance":250.5})");
        // The first id holds a slash, so a renewal request has to percent-encode it to stay one
        // path segment. The two items differ in kind and in renewal, and the scheduled entry
        // belongs to neither of their groups.
        answer("/client/subscription/options", R"({"items":[
            {"id":"opt/1","kind":"devices","name":"+2 devices","renewEnabled":true,"paidUntil":"2026-05-01T00:00:00Z"},
            {"id":"opt2","kind":"traffic","name":"+50 GB","renewEnabled":false}],
            "scheduledItems":[{"id":"s1","kind":"servers","name":"Extra locations","startsAt":"2026-06-01T00:00:00Z"}]})");
        answer("/public/config", R"({"defaultCurrency":"RUB"})");
        answer("/client/subscription",
            R"({"extraOptionKinds":["devices"],"isTrialSubscription":false,"tariffDurationDays":30,"subscription":{"status":"ACTIVE","expireAt":"2099-01-01T00:00:00Z","hwidDeviceLimit":3}})");
    }
    // Paths are given without the "/api" prefix but with their leading slash: "/client/payments"
    // is registered as "/api/client/payments". A later call for the same path decides what the
    // next page load receives.
    void answer(const char *path, const QByteArray &body, int status = 200)
    {
        server.setAnswer(QStringLiteral("/api") + QLatin1String(path), HttpAnswer::json(body, status));
    }
    // Returns once the page has stopped loading, whether that load succeeded or failed, so a test
    // can read view() at once. The api and token of the given page are overwritten here.
    std::unique_ptr<SubscriptionBilling41PageState> open(SubscriptionBilling41Page page)
    {
        page.api = &api;
        page.token = QStringLiteral("tok");
        if (!page.confirm) {
            // The question handler copies the two shared pointers and not the values behind them.
            // A test can therefore change *confirmAnswer after the page is open, and the next
            // question gets the new reply.
            const auto asked = questions;
            const auto said = confirmAnswer;
            page.confirm = [asked, said](ShellDialog dialog) {
                asked->append(dialog.text);
                return answerWith(*said);
            };
        }
        auto billing = std::make_unique<SubscriptionBilling41PageState>();
        billing->start(std::move(page));
        EXPECT_TRUE(waitUntil([&] { return !billing->view().value(QStringLiteral("loading")).toBool(); }));
        return billing;
    }
    // Sorted, so a comparison does not depend on the order in which parallel requests arrive.
    // Repeated requests are kept, which means that a path fetched twice fails a comparison with a
    // single entry.
    QStringList paths() const
    {
        QStringList list;
        for (const ReceivedRequest &r : server.requests())
            list.append(QString::fromLatin1(r.method) + u' ' + r.path);
        list.sort();
        return list;
    }

    // Held by shared pointer because the page's confirm handler keeps its own references to them.
    std::shared_ptr<QStringList> questions = std::make_shared<QStringList>();
    std::shared_ptr<bool> confirmAnswer = std::make_shared<bool>(true);
};

// The first payment has neither description nor date and the second has both, so one load shows
// the fallbacks beside the plain values.
TEST_F(Billing41Test, HistoryAsksOnlyForPaymentsAndNamesTheirState)
{
    answer("/client/payments", R"({"items":[
        {"id":"p","amount":199,"currency":"RUB","status":"PAID","fulfillmentStatus":"SCHEDULED"},
        {"id":"p2","amount":50,"currency":"RUB","status":"PENDING","description":"Top-up","createdAt":"2026-03-05T10:00:00Z"}]})");
    auto billing = open({.paymentHistoryMode = true});
    // The whole list is compared, so a request for the profile, the options or the configuration
    // would fail here as an extra entry.
    EXPECT_EQ(paths(), QStringList {QStringLiteral("GET /api/client/payments")});
    const QVariantList payments = billing->view().value(QStringLiteral("payments")).toList();
    // Fatal on a mismatch, since the entries are indexed right below.
    ASSERT_EQ(payments.size(), 2);
    const QVariantMap first = payments[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("title")), QStringLiteral("Payment history")) << "no description";
    // A whole amount still gets two decimals: 199 with "RUB" reads "199.00 RUB".
    EXPECT_EQ(first.value(QStringLiteral("amount")), QStringLiteral("199.00 RUB"));
    // The text joins both states of the payment: PAID gives "Paid" and SCHEDULED gives "activates
    // later".
    EXPECT_EQ(first.value(QStringLiteral("status")), QStringLiteral("Paid · activates later"));
    EXPECT_EQ(first.value(QStringLiteral("date")), QString()) << "no creation date, no date line";
    const QVariantMap second = payments[1].toMap();
    EXPECT_EQ(second.value(QStringLiteral("title")), QStringLiteral("Top-up"));
    // Ten characters are a date without its time. The exact day is left open here.
    EXPECT_EQ(second.value(QStringLiteral("date")).toString().size(), 10);
    EXPECT_FALSE(billing->view().value(QStringLiteral("noPayments")).toBool());
}

TEST_F(Billing41Test, BalanceFormShowsTheBalanceWithoutOptionRequests)
{
    struct Case {
        QByteArray profile;
        bool number;
        const char *currencyMark;
    };
    // A numeric balance is shown with a currency mark, and a preferred currency of USD turns the
    // rouble sign into a dollar sign. A balance sent as the string "250" is not read as a number:
    // it gives the same dash as a missing one.
    const Case cases[] = {
        {R"({"id":"acc1","balance":250.5})", true, "₽"},
        {R"({"id":"acc1","balance":250.5,"preferredCurrency":"USD"})", true, "$"},
        {R"({"id":"acc1","balance":"250"})", false, ""},
        {R"({"id":"acc1"})", false, ""},
    };
    int topUps = 0;
    for (const Case &c : cases) {
        // The server remembers requests across the loop, so without this the second case would
        // also see the first one's profile request.
        server.clearRequests();
        answer("/client/auth/me", c.profile);
        auto billing = open({.billingMode = true, .onTopUp = [&] { ++topUps; }});
        // The configuration is not fetched in this mode, so the rouble sign of the first case
        // cannot come from its defaultCurrency.
        EXPECT_EQ(paths(), QStringList {QStringLiteral("GET /api/client/auth/me")}) << c.profile.toStdString();
        const QString balance = billing->view().value(QStringLiteral("balance")).toString();
        if (c.number) {
            EXPECT_TRUE(balance.contains(QStringLiteral("250.50"))) << balance.toStdString();
            EXPECT_TRUE(balance.contains(QString::fromUtf8(c.currencyMark))) << balance.toStdString();
        } else {
            EXPECT_EQ(balance, QStringLiteral("—"));
        }
        EXPECT_TRUE(billing->view().value(QStringLiteral("topUp")).toBool());
        billing->topUp();
    }
    // One call for each of the four cases: topping up stays possible where the balance reads as a
    // dash.
    EXPECT_EQ(topUps, 4);
}

// Runs the same switch twice, first with the question dismissed and then with it accepted, so the
// two runs differ in the reply alone.
TEST_F(Billing41Test, TurningRenewalOffAsksFirstAndChangesOnlyThatOption)
{
    // Registered under the decoded path, while the request target checked below keeps the encoded
    // form "opt%2F1".
    answer("/client/subscription/options/opt/1/auto-renew",
        R"({"option":{"id":"opt/1","kind":"devices","name":"+2 devices","renewEnabled":false}})");
    auto billing = open({.optionsMode = true});
    const QVariantList groups = billing->view().value(QStringLiteral("groups")).toList();
    ASSERT_EQ(groups.size(), 2);
    const QVariantMap devices = groups[0].toMap().value(QStringLiteral("rows")).toList()[0].toMap();
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("title")), QStringLiteral("Devices"));
    EXPECT_EQ(devices.value(QStringLiteral("button")), QStringLiteral("Turn off renewal"));
    EXPECT_TRUE(devices.value(QStringLiteral("subtitle")).toString().startsWith(QStringLiteral("Paid until: ")));
    EXPECT_EQ(billing->view().value(QStringLiteral("scheduled")).toList().size(), 1);

    *confirmAnswer = false;
    // The row carries its own index into the options, so the test passes that back and does not
    // assume that rows and options are numbered alike.
    billing->toggleRenewal(devices.value(QStringLiteral("index")).toInt());
    ASSERT_TRUE(waitUntil([&] { return questions->size() == 1; }));
    // A request that must not happen cannot be waited for, so a short pause gives a stray one time
    // to arrive.
    QTest::qWait(50);
    for (const ReceivedRequest &r : server.requests())
        EXPECT_NE(r.method, "PATCH") << "a dismissed question sends nothing";

    *confirmAnswer = true;
    billing->toggleRenewal(devices.value(QStringLiteral("index")).toInt());
    // Waits for the option itself to change, which happens after the panel's reply, so the request
    // is already recorded when it is inspected below.
    ASSERT_TRUE(waitUntil([&] { return billing->_options()[0].renewEnabled == false; }));
    EXPECT_EQ(questions->last(), QStringLiteral("The option stays available until its paid date. Change its renewal?"));
    // Stays empty if no PATCH was sent, and the target check below then fails.
    ReceivedRequest patch;
    for (const ReceivedRequest &r : server.requests())
        if (r.method == "PATCH")
            patch = r;
    EXPECT_EQ(patch.target, QStringLiteral("/api/client/subscription/options/opt%2F1/auto-renew"));
    // The body carries the wanted state and not the current one: renewal was on, so false is sent.
    EXPECT_EQ(patch.body, R"({"enabled":false})");
    EXPECT_EQ(billing->_options()[1].name, QStringLiteral("+50 GB")) << "the other option is untouched";
    EXPECT_EQ(billing->view().value(QStringLiteral("scheduled")).toList().size(), 1);
}

// Uses the traffic option, whose renewal is already off. Switching it back on counts as a
// purchase, so with purchases disabled the row is shown but cannot be used.
TEST_F(Billing41Test, RestoringRenewalNeedsPurchases)
{
    auto billing = open({.optionsMode = true, .purchasesEnabled = [] { return false; }});
    const QVariantList groups = billing->view().value(QStringLiteral("groups")).toList();
    const QVariantMap traffic = groups[1].toMap().value(QStringLiteral("rows")).toList()[0].toMap();
    EXPECT_EQ(traffic.value(QStringLiteral("button")), QStringLiteral("Restore renewal"));
    EXPECT_FALSE(traffic.value(QStringLiteral("enabled")).toBool());
    // Calls the method directly, past the disabled button, to show that the page state refuses the
    // switch by itself.
    billing->toggleRenewal(traffic.value(QStringLiteral("index")).toInt());
    QTest::qWait(50);
    EXPECT_TRUE(questions->isEmpty()) << "nothing is even asked";
    EXPECT_FALSE(billing->view().value(QStringLiteral("add")).toBool());
}

// Goes through three sources in turn: options listed in the configuration, a catalogue that is not
// ready, and a usable catalogue. A new page is opened for each, since the sources are read while
// loading.
TEST_F(Billing41Test, OffersFromTheCatalogueOrTheConfiguration)
{
    // The configuration's options, filtered by what the subscription allows.
    answer("/public/config", R"({"defaultCurrency":"RUB","sellOptionsEnabled":true,"sellOptions":[
        {"id":"d2","kind":"devices","name":"+2 devices","currency":"RUB","price":99,"eligibility":"both"}]})");
    auto fromConfig = open({.optionsMode = true});
    EXPECT_EQ(fromConfig->_offered().size(), 1);
    // Without subscriptionOptionSelectionEnabled in the configuration, the catalogue is not
    // requested at all.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/subscription/options/catalog")), 0);

    // A catalogue that keeps asking for a history sync is a failed offer stage, nothing more.
    answer("/public/config", R"({"defaultCurrency":"RUB","subscriptionOptionSelectionEnabled":true})");
    answer("/client/subscription/options/catalog", R"({"items":[],"historySyncRequired":true})");
    auto syncing = open({.optionsMode = true});
    EXPECT_TRUE(syncing->view().value(QStringLiteral("offersError")).toBool());
    // A failed offer stage must not read as "there are no offers", so the two flags are kept
    // apart.
    EXPECT_FALSE(syncing->view().value(QStringLiteral("noOffers")).toBool());
    EXPECT_TRUE(syncing->_offered().isEmpty());
    EXPECT_EQ(syncing->view().value(QStringLiteral("error")), QString()) << "the page itself did not fail";
    EXPECT_EQ(syncing->view().value(QStringLiteral("groups")).toList().size(), 2);

    // Only selectable catalogue items are offered.
    answer("/client/subscription/options/catalog", R"({"items":[
        {"kind":"devices","productId":"d2","name":"+2 devices","currency":"RUB","price":99,"available":true},
        {"kind":"traffic","productId":"t9","name":"+9 GB","currency":"rub","price":9,"available":true},
        {"kind":"servers","productId":"s1","name":"Extra","currency":"RUB","available":true}]})");
    auto catalogue = open({.optionsMode = true});
    // Of three items one is left. "d2" has a kind the subscription lists in extraOptionKinds, a
    // price and the currency RUB. "t9" has another kind and a lower-case currency, and "s1" has
    // another kind and no price.
    ASSERT_EQ(catalogue->_offered().size(), 1);
    EXPECT_EQ(catalogue->_offered()[0].id, QStringLiteral("d2"));
}

// The message in the panel's 503 body is shown as it is. The history is not reported as empty,
// because a failed load says nothing about how many payments exist.
TEST_F(Billing41Test, FailedLoadShowsTheServersWords)
{
    answer("/client/payments", R"({"message":"Payments are resting"})", 503);
    auto billing = open({.paymentHistoryMode = true});
    EXPECT_EQ(billing->view().value(QStringLiteral("error")), QStringLiteral("Payments are resting"));
    EXPECT_FALSE(billing->view().value(QStringLiteral("noPayments")).toBool());
}

} // namespace
} // namespace mirvo
