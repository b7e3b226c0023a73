/*
 * Exercises the subscription purchase flow from both ends: the value types are fed literal JSON or
 * arguments directly, and the client is run against a loopback server whose recorded requests are
 * then compared. The data follows one path through the tests: public config gives payment methods,
 * a preview gives a quote, the quote and a purchase make a checkout intent, and the intent becomes
 * a POST whose answer may lead to a payment page. Refusals are pinned as closely as successes, by
 * exception type, by message, or by the server having received nothing. The client tests share the
 * server's request log and canned answers within a test, so the order of setting answers, calling
 * and reading the log matters.
 */
#include "data/api_client.h"

#include "core/client_identity.h"
#include "core/errors.h"
#include "domain/subscription_checkout.h"
#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::runTask;
using Provider = SubscriptionPaymentProvider;

Json parsed(const char *text)
{
    return Json::parse(text);
}

// Adds nothing to the base and exists to give these tests their own suite name; the api and server
// objects the TEST_F bodies use are inherited.
class PanelSubscriptionTest : public test::FakePanelTest {
protected:
};

// Builds the preview through fromJson, so a quote used by the intent tests has passed the same
// checks as one from the panel. Qt::ISODate writes whole seconds, so the expiry is cut down:
// 10:00:00.700 becomes 10:00:00. That makes quote(now) reliably expired, while the tests that need
// a live quote leave a margin of 60 or 600 seconds.
SubscriptionPurchasePreview quote(const QDateTime &expiresAt)
{
    Json answer = parsed(R"({"quoteToken":"q1","currency":"RUB","amount":199.5,"amountMinor":19950})");
    answer["expiresAt"] = toStdString(expiresAt.toString(Qt::ISODate));
    return SubscriptionPurchasePreview::fromJson(answer);
}

TEST(SubscriptionPublicConfigTest, CurrencyMethodsAndOptionsForSale)
{
    // An empty object is a valid config: the currency falls back to RUB and the lists stay empty
    // instead of parsing failing.
    const auto bare = SubscriptionPublicConfig::fromJson(Json::object());
    EXPECT_EQ(bare.defaultCurrency, QStringLiteral("RUB"));
    EXPECT_TRUE(bare.paymentMethods.isEmpty());
    EXPECT_FALSE(bare.minTopupRub);

    // Each odd value probes one parsing rule. The flag given as "yes" must not count as true, and
    // the currency is trimmed and upper-cased, "  usd " to "USD". In plategaMethods, id 3 is
    // dropped for its literal false and "junk" for not being an object, but id 4 stays because the
    // string "no" does not disable it. In sellOptions the unknown kind "other" and the bare 7 are
    // dropped, leaving d1 and t1.
    const auto all = SubscriptionPublicConfig::fromJson(parsed(R"({
        "defaultCurrency":"  usd ","minTopupRub":50,"tariffRenewalEnabled":true,"subscriptionOptionSelectionEnabled":"yes",
        "yookassaEnabled":true,"yoomoneyEnabled":true,"cryptopayEnabled":true,"heleketEnabled":true,
        "plategaMethods":[{"id":2,"label":"SBP"},{"id":3,"label":"Card","enabled":false},"junk",{"id":4,"label":"Pay","enabled":"no"}],
        "sellOptionsEnabled":true,
        "sellOptions":[{"id":"d1","kind":"devices","name":"+1","currency":"RUB","price":99},{"id":"x","kind":"other"},
                       {"id":"t1","kind":"traffic","name":"+10 GB","currency":"RUB","price":49},7]})"));
    EXPECT_EQ(all.defaultCurrency, QStringLiteral("USD"));
    EXPECT_EQ(all.minTopupRub, 50.0);
    EXPECT_TRUE(all.tariffRenewalEnabled);
    EXPECT_FALSE(all.subscriptionOptionSelectionEnabled);

    // The row order is part of the check and is not the order of the JSON members, where YooMoney
    // comes before the Platega list. One provider can give several rows: Platega one per usable
    // method, told apart by methodId, and YooMoney two, told apart by paymentType.
    const struct {
        Provider provider;
        QString label;
        std::optional<qint64> methodId;
        std::optional<QString> paymentType;
    } expected[] = {
        {Provider::yookassa, QStringLiteral("ЮKassa"), {}, {}},
        {Provider::platega, QStringLiteral("SBP"), 2, {}},
        {Provider::platega, QStringLiteral("Pay"), 4, {}},
        {Provider::yoomoney, QStringLiteral("ЮMoney"), {}, QStringLiteral("PC")},
        {Provider::yoomoney, QStringLiteral("ЮMoney · Card"), {}, QStringLiteral("AC")},
        {Provider::cryptopay, QStringLiteral("Crypto Pay"), {}, {}},
        {Provider::heleket, QStringLiteral("Heleket"), {}, {}},
    };
    // Fatal on purpose, since the loop below indexes paymentMethods by the length of the expected
    // table and would run past the end of a shorter list.
    ASSERT_EQ(all.paymentMethods.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto &m = all.paymentMethods[i];
        EXPECT_EQ(m.provider, expected[i].provider) << i;
        EXPECT_EQ(m.label, expected[i].label) << i;
        EXPECT_EQ(m.methodId, expected[i].methodId) << i;
        EXPECT_EQ(m.paymentType, expected[i].paymentType) << i;
    }
    ASSERT_EQ(all.sellOptions.size(), 2);
    EXPECT_EQ(all.sellOptions[0].id, QStringLiteral("d1"));
    EXPECT_EQ(all.sellOptions[1].kind, QStringLiteral("traffic"));

    // The switch wins over the list: an option that would otherwise be valid is not offered when
    // selling is off.
    const auto notSelling = SubscriptionPublicConfig::fromJson(
        parsed(R"({"sellOptionsEnabled":false,"sellOptions":[{"id":"d1","kind":"devices"}]})"));
    EXPECT_TRUE(notSelling.sellOptions.isEmpty());
}

TEST(SubscriptionPurchasePreviewTest, ReadsNestedPartsAndMergesWarnings)
{
    // The zero amounts are deliberate, because a free purchase is still a valid quote. The
    // top-level warnings a, b, a and the renewal's b, c merge into a, b, c, keeping the first
    // occurrence of each. The bare 2 in extras is skipped, and "options":"none" reads as no
    // options rather than as an error.
    const auto preview = SubscriptionPurchasePreview::fromJson(parsed(R"({
        "quoteToken":"q","currency":"RUB","expiresAt":"2026-12-14T10:00:00Z","amount":0,"amountMinor":0,
        "durationDays":30,"warnings":["a","b","a"],
        "renewal":{"warnings":["b","c"],"disabledOptionIds":["o1"],"extras":[{"k":1},2]},
        "options":"none","period":{"daysLeft":3,"paidUntil":"2027-01-01T00:00:00Z"}})"));
    EXPECT_EQ(preview.warnings, (QStringList {"a", "b", "c"}));
    EXPECT_EQ(preview.disabledOptionIds, QStringList {"o1"});
    EXPECT_EQ(preview.renewalExtras.size(), 1);
    EXPECT_TRUE(preview.options.isEmpty());
    EXPECT_EQ(preview.daysLeft, 3);
    // A period may be partial: daysLeft and paidUntil are present here, while the absent
    // periodDays stays unset instead of borrowing durationDays.
    EXPECT_FALSE(preview.periodDays);
    EXPECT_EQ(preview.paidUntil, QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(preview.durationDays, 30);

    // The expiry instant itself already counts as expired; one millisecond earlier the quote is
    // still usable.
    const QDateTime expiry(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);
    EXPECT_TRUE(preview.expiredAt(expiry));
    EXPECT_FALSE(preview.expiredAt(expiry.addMSecs(-1)));
}

TEST(SubscriptionPurchasePreviewTest, RefusesBrokenQuotes)
{
    const char *base
        = R"({"quoteToken":"q","currency":"RUB","expiresAt":"2026-12-14T10:00:00Z","amount":1,"amountMinor":100})";
    // Two kinds of failure are kept apart. Values of the right type that make no sense, such as a
    // negative amount or an empty token or currency, give FormatException. A missing member, a
    // date that does not parse, a fractional amountMinor or a non-string warning gives TypeError.
    const struct {
        const char *member;
        const char *value; // nullptr: remove the member
        bool invalidQuote; // "Invalid purchase quote" rather than a type error
    } cases[] = {
        {"amountMinor", "-1", true},
        {"amount", "-0.5", true},
        {"quoteToken", R"("")", true},
        {"currency", R"("")", true},
        {"quoteToken", nullptr, false},
        {"expiresAt", R"("soon")", false},
        {"amountMinor", "1.5", false},
        {"warnings", "[1]", false},
    };
    for (const auto &c : cases) {
        // Parsed anew for each row, so one row's broken member does not carry over into the next.
        Json answer = parsed(base);
        if (c.value)
            answer[c.member] = parsed(c.value);
        else
            answer.erase(c.member);
        try {
            SubscriptionPurchasePreview::fromJson(answer);
            // Reached only when the broken quote was accepted. It is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << c.member;
        } catch (const FormatException &e) {
            EXPECT_TRUE(c.invalidQuote) << c.member;
            EXPECT_EQ(e.message(), QStringLiteral("Invalid purchase quote"));
        } catch (const TypeError &) {
            EXPECT_FALSE(c.invalidQuote) << c.member;
        }
    }
    // Strictness reaches into the nested renewal part too: a null among the disabled ids is
    // refused, not skipped.
    Json renewal = parsed(base);
    renewal["renewal"] = parsed(R"({"disabledOptionIds":[null]})");
    EXPECT_THROW(SubscriptionPurchasePreview::fromJson(renewal), TypeError);
}

TEST(SubscriptionCheckoutIntentTest, BodiesAndPathsPerProvider)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto preview = quote(now.addSecs(600));
    const auto tariff = SubscriptionPurchase::tariff(QStringLiteral("t1"));
    const auto option = SubscriptionPurchase::option(QStringLiteral("devices"), QStringLiteral("p1"));
    // Rows hold pointers to the two purchases above, which must therefore outlive the table.
    // Balance is the provider whose path depends on the kind of purchase: an option adds
    // "/option". The others use one path and tell a tariff from an option by the body.
    const struct {
        Provider provider;
        const SubscriptionPurchase *purchase;
        std::optional<qint64> method;
        std::optional<QString> type;
        QString path;
        const char *body;
    } cases[] = {
        {Provider::balance, &tariff, {}, {}, QStringLiteral("/client/payments/balance"),
            R"({"tariffId":"t1","returnTarget":"app","quoteToken":"q1"})"},
        {Provider::balance, &option, {}, {}, QStringLiteral("/client/payments/balance/option"),
            R"({"extraOption":{"kind":"devices","productId":"p1"},"returnTarget":"app","quoteToken":"q1"})"},
        {Provider::yookassa, &tariff, {}, {}, QStringLiteral("/client/yookassa/create-payment"),
            R"({"tariffId":"t1","returnTarget":"app","quoteToken":"q1"})"},
        {Provider::platega, &tariff, 7, {}, QStringLiteral("/client/payments/platega"),
            R"({"tariffId":"t1","paymentMethod":7,"returnTarget":"app","quoteToken":"q1"})"},
        {Provider::yoomoney, &option, {}, QStringLiteral("AC"), QStringLiteral("/client/yoomoney/create-form-payment"),
            R"({"extraOption":{"kind":"devices","productId":"p1"},"paymentType":"AC","returnTarget":"app","quoteToken":"q1"})"},
        {Provider::cryptopay, &tariff, {}, {}, QStringLiteral("/client/cryptopay/create-payment"),
            R"({"tariffId":"t1","returnTarget":"app","quoteToken":"q1"})"},
        {Provider::heleket, &tariff, {}, {}, QStringLiteral("/client/heleket/create-payment"),
            R"({"tariffId":"t1","returnTarget":"app","quoteToken":"q1"})"},
    };
    // anchoredPattern makes the whole key match, so 49 digits or a stray character around 48 good
    // ones fails.
    static const QRegularExpression keyForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{48}")));
    for (const auto &c : cases) {
        const auto intent
            = SubscriptionCheckoutIntent::purchase(now, c.method, c.type, preview, c.provider, *c.purchase);
        EXPECT_EQ(intent.path(), c.path);
        // Compared as compact text, so member order counts as well as values: the purchase first,
        // then the provider's own field if it has one, then returnTarget and quoteToken.
        EXPECT_EQ(jsonCompact(intent.body()), QString::fromUtf8(c.body)) << c.path.toStdString();
        EXPECT_TRUE(keyForm.match(intent.idempotencyKey()).hasMatch()) << intent.idempotencyKey().toStdString();
        // The serialised form of the intent must carry the same body that is sent.
        EXPECT_EQ(intent.toJson()["body"], intent.body());
    }
    // Equal inputs still give different keys, so the key identifies the intent and not its
    // contents. A caller that wants to repeat a checkout has to keep the intent object; building a
    // new one starts a separate checkout.
    const auto a = SubscriptionCheckoutIntent::purchase(now, {}, {}, preview, Provider::yookassa, tariff);
    const auto b = SubscriptionCheckoutIntent::purchase(now, {}, {}, preview, Provider::yookassa, tariff);
    EXPECT_NE(a.idempotencyKey(), b.idempotencyKey());

    // Top-ups: the currency normalised, never by balance.
    const auto topUp = SubscriptionCheckoutIntent::topUp(150, QStringLiteral(" rub "), 3, {}, Provider::platega);
    EXPECT_EQ(topUp.path(), QStringLiteral("/client/payments/platega"));
    // The amount is a floating-point number and is written as 150.0. A top-up has no quoteToken,
    // as no quote precedes it.
    EXPECT_EQ(jsonCompact(topUp.body()),
        QStringLiteral(R"({"amount":150.0,"currency":"RUB","paymentMethod":3,"returnTarget":"app"})"));
}

TEST(SubscriptionCheckoutIntentTest, LocalRefusals)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto tariff = SubscriptionPurchase::tariff(QStringLiteral("t1"));
    const auto fresh = quote(now.addSecs(600));
    // These refusals come from building the intent, before any client is involved. Platega needs a
    // method id and rejects a paymentType beside it, with the same message in both cases; Heleket
    // takes neither field, so a method id is unexpected there. Currency codes of two and four
    // letters are both refused. NaN has its own row because comparisons such as amount <= 0 are
    // false for it, so a plain range test would let it through.
    const struct {
        std::function<void()> make;
        QString message;
    } cases[] = {
        {[&] { SubscriptionCheckoutIntent::purchase(now, {}, {}, quote(now), Provider::yookassa, tariff); },
            QStringLiteral("Purchase quote expired")},
        {[&] { SubscriptionCheckoutIntent::purchase(now, {}, {}, fresh, Provider::platega, tariff); },
            QStringLiteral("paymentMethod is required from public config")},
        {[&] { SubscriptionCheckoutIntent::purchase(now, 1, QStringLiteral("PC"), fresh, Provider::platega, tariff); },
            QStringLiteral("paymentMethod is required from public config")},
        {[&] {
             SubscriptionCheckoutIntent::purchase(now, {}, QStringLiteral("XX"), fresh, Provider::yoomoney, tariff);
         },
            QStringLiteral("Invalid paymentType")},
        {[&] { SubscriptionCheckoutIntent::purchase(now, 1, {}, fresh, Provider::heleket, tariff); },
            QStringLiteral("Unexpected provider fields")},
        {[&] { SubscriptionCheckoutIntent::topUp(0, QStringLiteral("RUB"), {}, {}, Provider::yookassa); },
            QStringLiteral("Invalid balance top-up")},
        {[&] { SubscriptionCheckoutIntent::topUp(10, QStringLiteral("RUB"), {}, {}, Provider::balance); },
            QStringLiteral("Invalid balance top-up")},
        {[&] { SubscriptionCheckoutIntent::topUp(10, QStringLiteral("RU"), {}, {}, Provider::yookassa); },
            QStringLiteral("Invalid balance top-up")},
        {[&] { SubscriptionCheckoutIntent::topUp(10, QStringLiteral("EURO"), {}, {}, Provider::yookassa); },
            QStringLiteral("Invalid balance top-up")},
        {[&] { SubscriptionCheckoutIntent::topUp(NAN, QStringLiteral("RUB"), {}, {}, Provider::yookassa); },
            QStringLiteral("Invalid balance top-up")},
    };
    for (const auto &c : cases) {
        try {
            c.make();
            ADD_FAILURE() << c.message.toStdString();
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The loop catches the base AppError and compares messages only; this fixes the concrete type
    // for an expired quote.
    EXPECT_THROW(SubscriptionCheckoutIntent::purchase(now, {}, {}, quote(now), Provider::yookassa, tariff), StateError);
}

TEST(SubscriptionCheckoutResponseTest, PaymentPage)
{
    // A page can exist without a URL, through a form or a confirmation token. Among the URL
    // members a null is passed over, so paymentUrl "u2" is taken ahead of confirmationUrl "u3". An
    // empty payUrl is different: it counts as present, ends the search with "" and leaves no page,
    // even though confirmationUrl holds a value.
    const struct {
        const char *answer;
        std::optional<QString> url;
        bool page;
    } cases[] = {
        {R"({"paymentId":"p"})", {}, false},
        {R"({"form":{"action":"x"}})", {}, true},
        {R"({"confirmationToken":"ct"})", {}, true},
        {R"({"payUrl":null,"paymentUrl":"u2","confirmationUrl":"u3"})", QStringLiteral("u2"), true},
        {R"({"payUrl":"","confirmationUrl":"u3"})", QStringLiteral(""), false},
    };
    for (const auto &c : cases) {
        const auto response = SubscriptionCheckoutResponse::fromJson(parsed(c.answer));
        EXPECT_EQ(response.paymentUrl, c.url) << c.answer;
        EXPECT_EQ(response.hasPaymentPage(), c.page) << c.answer;
    }
}

TEST_F(PanelSubscriptionTest, CheckoutResendsTheSameIdempotencyKey)
{
    // The first send meets an expired access token: the retry after the refresh, and a later
    // repeat of the same intent, must still read as one checkout to the panel.
    api.setSession(QStringLiteral("tok"), QStringLiteral("r1"));
    server.setAnswer(QStringLiteral("/api/client/auth/refresh"), HttpAnswer::json(R"({"token":"tok2"})"));
    // The first send gets the 401 and the retry after the refresh gets the payment, so the caller
    // sees one successful call.
    server.setAnswers(QStringLiteral("/api/client/payments/platega"),
        {HttpAnswer::json("{}", 401), HttpAnswer::json(R"({"paymentId":"p1","payUrl":"https://pay.example/x"})")});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto intent = SubscriptionCheckoutIntent::purchase(
        now, 5, {}, quote(now.addSecs(60)), Provider::platega, SubscriptionPurchase::tariff(QStringLiteral("t1")));
    const auto first = runTask(api.createSubscriptionCheckout(intent, QStringLiteral("tok")));
    // The caller still passes the old "tok"; the client is expected to send the refreshed token in
    // its place without meeting another 401.
    runTask(api.createSubscriptionCheckout(intent, QStringLiteral("tok")));
    EXPECT_EQ(first.paymentId, QStringLiteral("p1"));
    EXPECT_TRUE(first.hasPaymentPage());

    QList<QByteArray> bearers;
    // The log also holds the refresh request, so it is filtered by path before the key and body
    // are compared.
    for (const ReceivedRequest &r : server.requests()) {
        if (r.path != u"/api/client/payments/platega")
            continue;
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Idempotency-Key"), intent.idempotencyKey().toUtf8());
        EXPECT_EQ(r.body, R"({"tariffId":"t1","paymentMethod":5,"returnTarget":"app","quoteToken":"q1"})");
        bearers.append(r.header("Authorization"));
    }
    // Three sends in order: the rejected one, its retry with the new token, and the repeated
    // checkout.
    EXPECT_EQ(bearers, (QList<QByteArray> {"Bearer tok", "Bearer tok2", "Bearer tok2"}));
}

TEST_F(PanelSubscriptionTest, ResolveCrypt4TakesTheFirstPresentKey)
{
    // The rows fix both the order of the keys and what ends the search. "url" is taken before
    // "link", and a null is passed over. An empty string or a number ends the search with no
    // result, although a usable "link" follows.
    const struct {
        const char *answer;
        std::optional<QString> url;
    } cases[] = {
        {R"({"link":"L","url":"U"})", QStringLiteral("U")},
        {R"({"url":null,"subscription_url":"S"})", QStringLiteral("S")},
        {R"({"subscriptionUrl":"","link":"L"})", std::nullopt},
        {R"({"decryptedUrl":5,"link":"L"})", std::nullopt},
        {R"({"decrypted_url":"D"})", QStringLiteral("D")},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases) {
        server.setAnswer(QStringLiteral("/api/client/subscription/resolve-crypt4"), HttpAnswer::json(c.answer));
        EXPECT_EQ(runTask(api.resolveCrypt4(QStringLiteral("crypt4://x"), QStringLiteral("tok"))), c.url) << c.answer;
    }
    const ReceivedRequest sent = server.requests().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, R"({"link":"crypt4://x"})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
}

TEST_F(PanelSubscriptionTest, RequestsOfTheOperations)
{
    // Serves the paths that get no answer of their own below. The option renewal is matched on
    // target, the raw form in which the id's slash is still encoded, and the "options" test keeps
    // the account-wide auto-renew call on the plain answer.
    server.setHandler([](const ReceivedRequest &r) {
        if (r.target.endsWith(u"/auto-renew") && r.target.contains(u"options"))
            return HttpAnswer::json(R"({"option":{"id":"a/b","kind":"devices","renewEnabled":false}})");
        return HttpAnswer::json(R"({"ok":true})");
    });
    server.setAnswer(QStringLiteral("/api/client/payments"),
        HttpAnswer::json(R"({"items":[{"id":"p1","amount":10,"status":"PAID"}]})"));
    // Answers are keyed by the decoded path, hence the space here, while the table below expects
    // the raw target with %20.
    server.setAnswer(QStringLiteral("/api/client/payments/p 1"), HttpAnswer::json(R"({"id":"p 1","amount":5})"));
    server.setAnswer(QStringLiteral("/api/client/subscription/options"),
        HttpAnswer::json(
            R"({"items":[{"id":"o1","kind":"traffic"}],"scheduledItems":[{"id":"o2","kind":"devices"}]})"));
    // An empty body must come back from the API-key tariff read as an empty array, not as a parse
    // error.
    server.setAnswer(QStringLiteral("/api/v1/tariffs"), HttpAnswer::text(""));

    const struct {
        std::function<void(ApiClient &)> call;
        QByteArray method;
        QString target;
        QByteArray body;
    } cases[] = {
        {[](ApiClient &a) { EXPECT_EQ(runTask(a.subscription(QStringLiteral("tok"))).value("ok", false), true); },
            "GET", QStringLiteral("/api/client/subscription"), {}},
        {[](ApiClient &a) {
             // The inventory keeps the scheduled items apart, while the plain options call in the
             // next row returns just the one entry under "items" from the same answer.
             const auto inventory = runTask(a.subscriptionOptionInventory(QStringLiteral("tok")));
             EXPECT_EQ(inventory.scheduledItems.value(0).id, QStringLiteral("o2"));
         },
            "GET", QStringLiteral("/api/client/subscription/options"), {}},
        {[](ApiClient &a) { EXPECT_EQ(runTask(a.subscriptionOptions(QStringLiteral("tok"))).size(), 1); }, "GET",
            QStringLiteral("/api/client/subscription/options"), {}},
        {[](ApiClient &a) { runTask(a.subscriptionOptionCatalog(QStringLiteral("tok"))); }, "GET",
            QStringLiteral("/api/client/subscription/options/catalog"), {}},
        {[](ApiClient &a) {
             // The slash in the id has to travel as %2F; left bare it would split the id into two
             // path segments.
             const auto option
                 = runTask(a.setSubscriptionOptionRenewal(false, QStringLiteral("a/b"), QStringLiteral("tok")));
             EXPECT_EQ(option.renewEnabled, false);
         },
            "PATCH", QStringLiteral("/api/client/subscription/options/a%2Fb/auto-renew"), R"({"enabled":false})"},
        {[](ApiClient &a) { runTask(a.setSubscriptionAutoRenewal(true, QStringLiteral("tok"))); }, "PATCH",
            QStringLiteral("/api/client/auto-renew"), R"({"enabled":true})"},
        {[](ApiClient &a) {
             EXPECT_EQ(runTask(a.subscriptionPublicConfig(QStringLiteral("tok"))).defaultCurrency, "RUB");
         },
            "GET", QStringLiteral("/api/public/config"), {}},
        {[](ApiClient &a) { EXPECT_TRUE(runTask(a.subscriptionTariffs(QStringLiteral("tok"))).isEmpty()); }, "GET",
            QStringLiteral("/api/public/tariffs"), {}},
        {[](ApiClient &a) { runTask(a.createPlategaPayment(QStringLiteral("t9"), QStringLiteral("tok"))); }, "POST",
            QStringLiteral("/api/client/payments/platega"), R"({"tariffId":"t9","currency":"RUB"})"},
        {[](ApiClient &a) {
             // The status arrives as "PAID" and must still count as paid, so letter case does not
             // matter. A failed ASSERT here leaves only this lambda, and the request checks after
             // it still run.
             const auto payments = runTask(a.subscriptionPayments(QStringLiteral("tok")));
             ASSERT_EQ(payments.size(), 1);
             EXPECT_TRUE(payments[0].paid());
         },
            "GET", QStringLiteral("/api/client/payments"), {}},
        {[](ApiClient &a) {
             EXPECT_EQ(runTask(a.subscriptionPayment(QStringLiteral("p 1"), QStringLiteral("tok"))).amount, 5);
         },
            "GET", QStringLiteral("/api/client/payments/p%201"), {}},
        {[](ApiClient &a) { EXPECT_EQ(runTask(a.tariffsByApiKey(QStringLiteral("k"))), Json::array()); }, "GET",
            QStringLiteral("/api/v1/tariffs"), {}},
        {[](ApiClient &a) {
             runTask(a.previewSubscriptionPurchase(
                 SubscriptionPurchase::tariff(QStringLiteral("t1")), QStringLiteral("tok")));
         },
            "POST", QStringLiteral("/api/client/purchase-preview"), R"({"tariffId":"t1"})"},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so the count of one below belongs to this call alone.
        server.clearRequests();
        try {
            c.call(api);
        } catch (const TypeError &) {
            // The preview answers {"ok":true} here, which is no quote; the request is what counts.
            EXPECT_EQ(c.target, QStringLiteral("/api/client/purchase-preview"));
        }
        const auto sent = server.requests();
        // Proves that the operation makes exactly one request, and guards the indexing of sent[0]
        // below.
        ASSERT_EQ(sent.size(), 1) << c.target.toStdString();
        EXPECT_EQ(sent[0].method, c.method) << c.target.toStdString();
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].body, c.body) << c.target.toStdString();
        // The API-key read is the one plain request here.
        const bool plain = c.target == u"/api/v1/tariffs";
        // The two credentials exclude each other: the API-key read sends no bearer token, and the
        // other rows send no key. The public config and tariff reads do carry the bearer token.
        EXPECT_EQ(sent[0].header("Authorization"), plain ? QByteArray() : QByteArray("Bearer tok"))
            << c.target.toStdString();
        EXPECT_EQ(sent[0].header("X-Api-Key"), plain ? QByteArray("k") : QByteArray()) << c.target.toStdString();
    }
}

TEST_F(PanelSubscriptionTest, EmptyIdsAreRefusedWithoutARequest)
{
    // Ids made only of spaces count as empty. Without the refusal the id segment of the path would
    // be blank.
    EXPECT_THROW(runTask(api.subscriptionPayment(QStringLiteral("  "), QStringLiteral("tok"))), ArgumentError);
    EXPECT_THROW(
        runTask(api.setSubscriptionOptionRenewal(true, QStringLiteral(" "), QStringLiteral("tok"))), ArgumentError);
    EXPECT_TRUE(server.requests().isEmpty());

    // A dead token is reported before the option id is looked at.
    server.setAnswer(QStringLiteral("/api/client/auth/me"), HttpAnswer::json("{}", 401));
    // This call has to come first: its 401 is how the client learns that "dead" is no longer
    // valid. The next call then fails with SessionExpiredException, although its blank id alone
    // would give ArgumentError.
    EXPECT_THROW(runTask(api.me(QStringLiteral("dead"))), HttpClientError);
    EXPECT_THROW(runTask(api.setSubscriptionOptionRenewal(true, QStringLiteral(" "), QStringLiteral("dead"))),
        SessionExpiredException);
}

TEST_F(PanelSubscriptionTest, LandingOperations)
{
    const QString token(48, u'a');
    server.setAnswer(QStringLiteral("/api/public/landing/order"),
        HttpAnswer::json(R"({"token":")" + token.toUtf8() + R"(","x":1})"));
    server.setAnswer(QStringLiteral("/api/public/landing/order/") + token,
        HttpAnswer::json(R"({"status":"paid","showAccess":true,"subscriptionUrl":"https://s/x"})"));
    // The method id is written as 2.0 to show that a whole number in floating-point form does not
    // make the catalogue fail to parse.
    server.setAnswer(QStringLiteral("/api/public/landing/tariffs"),
        HttpAnswer::json(R"({"methods":[{"id":2.0,"label":"SBP"}],"emailVerification":true})"));

    // One token is too short and one is in upper case. The third has the right length but ends in
    // a newline, and the fourth is a good token with a newline after it, which a pattern ending in
    // a plain $ would accept because $ also matches before a final newline.
    for (const QString &bad :
        {QString(47, u'a'), QString(48, u'A'), QString(47, u'a') + u'\n', QString(48, u'a') + u'\n'}) {
        try {
            runTask(api.landingOrderStatus(bad));
            ADD_FAILURE() << bad.toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid landing token"));
        }
    }
    // The bad tokens must be stopped locally, before they become part of a request path.
    EXPECT_TRUE(server.requests().isEmpty());

    EXPECT_TRUE(runTask(api.landingCatalog()).emailVerification);
    const auto order = runTask(api.createLandingOrder(parsed(R"({"tariffId":"t1","email":"a@b.c"})")));
    EXPECT_EQ(order.token, token);
    const auto status = runTask(api.landingOrderStatus(token));
    EXPECT_TRUE(status.paid());
    EXPECT_EQ(status.subscriptionUrl, QStringLiteral("https://s/x"));

    // The log follows the call order: catalogue, order, status. Index 1 is therefore the order,
    // whose body must go out exactly as the caller gave it.
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].body, R"({"tariffId":"t1","email":"a@b.c"})");
    // Unlike the config and tariff reads above, the landing calls work without a session and must
    // send no bearer token.
    for (const ReceivedRequest &r : sent)
        EXPECT_FALSE(r.hasHeader("Authorization"));
}

} // namespace
} // namespace mirvo
