/*
 * Checks how shop and account JSON becomes tariffs, account contexts and option products, and
 * which options may then be offered. The tests go from a JSON literal through offerJson and a
 * type's own reader, so the field rules and the decisions built on them are covered together.
 * Expiry is judged against the fixed offerNow. The offer tests pass a context to availableFor and
 * vary copies of it, while catalogue items are judged by selectable without a context.
 */
#include "core/errors.h"
#include "domain/subscription_option.h"
#include "domain/subscription_option_context.h"
#include "domain/subscription_tariff.h"

#include <gtest/gtest.h>

#include <limits>

namespace mirvo {
namespace {

Json offerJson(const char *text)
{
    return Json::parse(text);
}

// Pinned so that the literal dates below keep their meaning whatever the day of the run:
// 2026-04-01 lies ahead of it and 2026-03-01 behind it.
const QDateTime offerNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

TEST(SubscriptionTariffRecords, ValuesReadAsTheShopShowsThem)
{
    const auto tariffs = SubscriptionTariff::parseCatalog(offerJson(R"({"items":[
        {"name":"Solo"},
        {"name":"Base","tariffs":[
            {"id":"a","name":"A","durationDays":30,"deviceLimit":2.9,"offerPrice":null,"price":450,"currency":"usd"},
            {"id":"b","name":"B","durationDays":90,"deviceLimit":-1.5,"price":300,"offerPrice":0,"currency":"RUB","trafficLimitBytes":-5}]}]})"));
    ASSERT_EQ(tariffs.size(), 2) << "a group without tariffs adds nothing";
    // Fractions are cut toward zero: 2.9 gives 2 here, and -1.5 gives -1 below, where rounding
    // down would give -2.
    EXPECT_EQ(tariffs[0].deviceLimit, 2);
    EXPECT_EQ(tariffs[0].price, 450.0);
    EXPECT_EQ(tariffs[0].currency, QStringLiteral("USD"));
    EXPECT_EQ(tariffs[0].groupName, QStringLiteral("Base"));
    EXPECT_EQ(tariffs[1].deviceLimit, -1);
    // An offer price of 0 is a real price and replaces 300, while the null one of the first tariff
    // leaves its regular 450 in force.
    EXPECT_EQ(tariffs[1].price, 0.0);
    EXPECT_FALSE(tariffs[1].trafficLimitBytes);
    // The duration is stricter than the device limit: 30.0 is a floating-point number in JSON, and
    // it raises TypeError instead of being cut to 30.
    EXPECT_THROW(SubscriptionTariff::fromJson(
                     offerJson(R"({"id":"t","name":"n","durationDays":30.0,"price":1,"currency":"RUB"})"), QString()),
        TypeError);
}

TEST(SubscriptionOptionContextRecords, ReadsBothLevelsOfTheAnswer)
{
    const QString tomorrow = offerNow.addDays(1).toString(Qt::ISODate);
    Json answer = offerJson(R"({"isTrialSubscription":false,"tariffDurationDays":30,"extraOptionKinds":["traffic",7],
        "subscription":{"response":{"status":"active","trafficLimitBytes":"1073741824","hwidDeviceLimit":3.8}}})");
    // Set after parsing because the date is derived from offerNow; one day ahead keeps the
    // subscription unexpired.
    answer["subscription"]["response"]["expireAt"] = toStdString(tomorrow);
    const auto context = SubscriptionOptionContext::fromJson(answer, offerNow);
    EXPECT_TRUE(context.active);
    EXPECT_FALSE(context.accessUnavailable);
    // The 7 in the list is dropped without an error, though a value that is no list at all makes
    // the whole read throw, as the last loop shows.
    EXPECT_EQ(context.kinds, QSet<QString>({QStringLiteral("traffic")}));
    EXPECT_EQ(context.trafficLimited, true) << "a limit given as text";
    EXPECT_EQ(context.deviceLimit, 3);

    // Active and unavailable are separate answers: a limited subscription with time left is both,
    // an expired one is only unavailable. Without a trial flag of false or without a tariff
    // duration the context is not active, even with a future expiry. The traffic limit has three
    // states: "0" means unlimited, while a missing or unreadable value stays unknown. A response
    // key that holds a list still hides the 5 beside it.
    const struct {
        const char *what;
        const char *answer;
        bool active;
        bool unavailable;
        std::optional<bool> trafficLimited;
    } cases[] = {
        {"no trial flag", R"({"tariffDurationDays":30,"subscription":{"expireAt":"2026-04-01T00:00:00Z"}})", false,
            false, std::nullopt},
        {"trial", R"({"isTrialSubscription":true,"tariffDurationDays":30,"subscription":{"expireAt":"2026-04-01T00:00:00Z"}})",
            false, false, std::nullopt},
        {"no duration", R"({"isTrialSubscription":false,"subscription":{"expireAt":"2026-04-01T00:00:00Z"}})", false,
            false, std::nullopt},
        {"expired", R"({"isTrialSubscription":false,"tariffDurationDays":30,"subscription":{"expireAt":"2026-03-01T00:00:00Z","status":"expired"}})",
            false, true, std::nullopt},
        {"data body, lower-case limited", R"({"isTrialSubscription":false,"tariffDurationDays":1,"subscription":{"data":{"expireAt":"2026-04-01T00:00:00Z","status":"limited","trafficLimitBytes":"0"}}})",
            true, true, false},
        {"limit text that is no number", R"({"subscription":{"trafficLimitBytes":"lots"}})", false, false, std::nullopt},
        {"body not an object", R"({"subscription":{"response":[1],"trafficLimitBytes":5}})", false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto read = SubscriptionOptionContext::fromJson(offerJson(c.answer), offerNow);
        EXPECT_EQ(read.active, c.active) << c.what;
        EXPECT_EQ(read.accessUnavailable, c.unavailable) << c.what;
        EXPECT_EQ(read.trafficLimited, c.trafficLimited) << c.what;
    }
    for (const char *bad : {R"({"extraOptionKinds":"traffic"})", R"({"subscription":{"expireAt":5}})",
             R"({"tariffDurationDays":"30"})"})
        EXPECT_THROW(SubscriptionOptionContext::fromJson(offerJson(bad), offerNow), TypeError) << bad;
}

SubscriptionOptionProduct offerProduct(const char *text)
{
    return SubscriptionOptionProduct::fromJson(offerJson(text));
}

TEST(SubscriptionOptionOffers, AvailableForTheAccountsSubscription)
{
    SubscriptionOptionContext context;
    context.active = true;
    context.kinds = {QStringLiteral("traffic"), QStringLiteral("devices")};
    context.trafficLimited = true;

    const auto traffic = offerProduct(R"({"id":"t","kind":"traffic","name":"+50 GB","currency":"RUB","price":99})");
    const auto unlimitedOnly = offerProduct(
        R"({"id":"u","kind":"traffic","name":"u","currency":"RUB","price":99,"eligibility":"unlimited_only"})");
    const auto servers = offerProduct(R"({"id":"s","kind":"servers","name":"s","currency":"RUB","price":99})");
    EXPECT_TRUE(traffic.availableFor(context)) << "without eligibility a traffic product is limited_only";
    EXPECT_FALSE(unlimitedOnly.availableFor(context));
    EXPECT_FALSE(servers.availableFor(context)) << "a kind the tariff does not sell";
    const auto unknown = offerProduct(R"({"id":"x","kind":"speed","name":"x","currency":"RUB","price":1,"eligibility":"both"})");
    // The tariff is made to sell this kind, so the refusal below is not due to a missing entry in
    // kinds.
    context.kinds.insert(QStringLiteral("speed"));
    EXPECT_FALSE(unknown.availableFor(context));

    auto unknownLimit = context;
    // Unknown is not the same as limited: limited_only needs a definite true.
    unknownLimit.trafficLimited.reset();
    EXPECT_FALSE(traffic.availableFor(unknownLimit));
    auto unlimited = context;
    unlimited.trafficLimited = false;
    EXPECT_TRUE(unlimitedOnly.availableFor(unlimited));
    EXPECT_FALSE(offerProduct(R"({"id":"o","kind":"traffic","name":"o","currency":"RUB","price":1,"eligibility":"other"})")
                     .availableFor(unlimited));
    auto inactive = context;
    inactive.active = false;
    EXPECT_FALSE(traffic.availableFor(inactive));

    // Devices: "both" unless said otherwise, judged by the current limit and the resulting one.
    const auto devices = offerProduct(
        R"({"id":"d","kind":"devices","name":"+2","currency":"RUB","price":50,"deviceCount":2,"maxResultDeviceLimit":5,"minCurrentDeviceLimit":2})");
    const auto noCount = offerProduct(R"({"id":"d","kind":"devices","name":"+?","currency":"RUB","price":50,"maxResultDeviceLimit":5})");
    const auto capped = offerProduct(R"({"id":"d","kind":"devices","name":"c","currency":"RUB","price":50,"maxCurrentDeviceLimit":3})");
    // Each call works on its own copy, so no case affects the next. Clearing the traffic limit
    // shows that device options do not depend on it.
    auto withLimit = [&](std::optional<qint64> limit) {
        auto c = context;
        c.trafficLimited.reset();
        c.deviceLimit = limit;
        return c;
    };
    // 3 + 2 = 5 just reaches maxResultDeviceLimit, while 4 + 2 = 6 passes it. From 1 the result of
    // 3 would fit, but the minimum current limit of 2 is not met.
    EXPECT_TRUE(devices.availableFor(withLimit(3)));
    EXPECT_FALSE(devices.availableFor(withLimit(4)));
    EXPECT_FALSE(devices.availableFor(withLimit(1)));
    EXPECT_FALSE(devices.availableFor(withLimit(std::nullopt)));
    // A cap on the result cannot be checked without a device count, so the product is refused.
    EXPECT_FALSE(noCount.availableFor(withLimit(1)));
    EXPECT_TRUE(capped.availableFor(withLimit(3)));
    EXPECT_FALSE(capped.availableFor(withLimit(4)));
}

TEST(SubscriptionOptionOffers, CatalogueOptionSelectable)
{
    // Zero is an acceptable price, a negative or missing one is not. The currency has to be
    // upper-case already, unlike in a tariff, where "usd" was raised to "USD". The available flag
    // has to be a JSON true, not the text.
    const struct {
        const char *item;
        bool selectable;
    } cases[] = {
        {R"({"kind":"servers","productId":"p","price":0,"currency":"RUB","available":true})", true},
        {R"({"kind":"servers","productId":"p","price":10,"currency":"rub","available":true})", false},
        {R"({"kind":"servers","productId":"p","price":10,"currency":"RUB","available":"true"})", false},
        {R"({"kind":"servers","productId":"p","price":-1,"currency":"RUB","available":true})", false},
        {R"({"kind":"servers","productId":"p","currency":"RUB","available":true})", false},
        {R"({"kind":"speed","productId":"p","price":1,"currency":"RUB","available":true})", false},
        {R"({"kind":"devices","productId":"p","price":1,"currency":"RUBL","available":true})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CatalogOptionProduct::fromJson(offerJson(c.item)).selectable(), c.selectable) << c.item;

    auto infinite = CatalogOptionProduct::fromJson(offerJson(cases[0].item));
    // JSON has no way to write infinity, so it is put into an item that is selectable otherwise.
    infinite.price = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(infinite.selectable());

    Json tooLong = offerJson(R"({"kind":"servers"})");
    tooLong["productId"] = std::string(129, 'a');
    // Caught by hand because the message is checked too; ADD_FAILURE reports the case where
    // nothing is thrown.
    try {
        CatalogOptionProduct::fromJson(tooLong);
        ADD_FAILURE();
    } catch (const FormatException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid option ID"));
    }
}

} // namespace
} // namespace mirvo
