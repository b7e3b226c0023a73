/*
 * Checks how records are built from the server's JSON answers and how request bodies are written.
 * The readers are lenient with some fields, where a wrong type or a bad date counts as absent, and
 * strict with others, where it throws; the tests pin down on which side a field falls. TypeError
 * stands for a value of the wrong type or one that is missing, FormatException for a text or id
 * that breaks a rule on its form. Making a lenient field strict would turn an odd answer into a
 * failed screen, and the reverse would let a broken price or id through.
 */
#include "core/errors.h"
#include "domain/api_record_readers.h"
#include "domain/landing_catalog.h"
#include "domain/subscription_device.h"
#include "domain/subscription_option.h"
#include "domain/subscription_payment.h"
#include "domain/subscription_purchase.h"
#include "domain/subscription_tariff.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// Parses a literal; a slip in the literal throws and fails the test.
Json json(const char *text)
{
    return Json::parse(text);
}

// Of the four elements, the text and the number are skipped without an error, which leaves two
// devices.
TEST(SubscriptionDeviceRecords, DeviceListReadsTolerantly)
{
    const auto list = SubscriptionDevicesResponse::fromJson(json(R"({
        "total": 2.9,
        "devices": ["text", 7, {"hwid":" h1 ","platform":"windows","deviceModel":"PC","name":"  ",
                                 "createdAt":"2025-03-01T10:00:00Z","lastSeenAt":"not a time","isCurrent":"true"},
                    {"hwid":42,"name":" Laptop ","isCurrent":false}]})"));
    // A fractional total is cut, not rounded: 2.9 gives 2.
    EXPECT_EQ(list.total, 2);
    ASSERT_EQ(list.devices.size(), 2);
    const SubscriptionDevice &first = list.devices[0];
    EXPECT_EQ(first.hwid, QStringLiteral("h1"));
    EXPECT_EQ(first.platform, QStringLiteral("windows"));
    // A name of blanks counts as no name, while " Laptop " below loses its blanks.
    EXPECT_FALSE(first.name);
    ASSERT_TRUE(first.createdAt);
    EXPECT_EQ(first.createdAt->toUTC(), QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    // A date that cannot be read is left out and does not cost the device.
    EXPECT_FALSE(first.lastSeenAt);
    EXPECT_FALSE(first.isCurrent) << "a text is not a boolean";
    // A number is accepted as hwid and turned into text.
    EXPECT_EQ(list.devices[1].hwid, QStringLiteral("42"));
    EXPECT_EQ(list.devices[1].name, QStringLiteral("Laptop"));
    EXPECT_EQ(list.devices[1].isCurrent, false);
    EXPECT_FALSE(list.currentDeviceSource);

    // An object where the list should be gives no devices, and a missing total gives 0. A
    // currentDeviceSource of the wrong type is not forgiven in this way and throws.
    const auto empty = SubscriptionDevicesResponse::fromJson(json(R"({"devices":{"a":1}})"));
    EXPECT_EQ(empty.total, 0);
    EXPECT_TRUE(empty.devices.isEmpty());
    EXPECT_THROW(SubscriptionDevicesResponse::fromJson(json(R"({"currentDeviceSource":1})")), TypeError);
}

// Tariffs from all groups end up in one list in the order of the answer, and each carries the name
// of its group.
TEST(SubscriptionTariffRecords, CatalogueAndTariffRules)
{
    const auto tariffs = SubscriptionTariff::parseCatalog(json(R"({"items":[
        {"name":"Base","tariffs":[
            {"id":"t1","name":"Month","durationDays":30,"price":300,"offerPrice":0,"currency":"rub","trafficLimitBytes":0,"deviceLimit":3.7},
            {"id":"t2","name":"Year","durationDays":365,"price":2500,"offerPrice":null,"currency":"RUB","trafficLimitBytes":1e10,"promoCodesDisabled":true}]},
        {"name":"Empty"},
        {"tariffs":[{"id":"t3","name":"Trial","durationDays":3,"price":0,"currency":"usd","promoCodesDisabled":"true"}]}]})"));
    ASSERT_EQ(tariffs.size(), 3);
    EXPECT_EQ(tariffs[0].groupName, QStringLiteral("Base"));
    // An offer price of 0 is a real price and wins over 300. In the second tariff the offer is
    // null, so the full price of 2500 holds.
    EXPECT_EQ(tariffs[0].price, 0.0);
    EXPECT_EQ(tariffs[0].currency, QStringLiteral("RUB"));
    // A limit of 0 bytes is read as no limit, so the field is empty.
    EXPECT_FALSE(tariffs[0].trafficLimitBytes);
    EXPECT_EQ(tariffs[0].deviceLimit, 3);
    EXPECT_EQ(tariffs[1].price, 2500.0);
    // 1e10 arrives as a floating-point number and is turned into a whole one.
    EXPECT_EQ(tariffs[1].trafficLimitBytes, 10'000'000'000LL);
    EXPECT_TRUE(tariffs[1].promoCodesDisabled);
    // The third tariff's group has no name, which gives an empty text; the group "Empty" has no
    // tariffs and adds nothing.
    EXPECT_EQ(tariffs[2].groupName, QString());
    EXPECT_FALSE(tariffs[2].promoCodesDisabled);
    EXPECT_TRUE(SubscriptionTariff::parseCatalog(json("{}")).isEmpty());

    // These fields are strict: a duration of 30.0 is refused although it equals 30, and so are a
    // missing price, a price given as text and a numeric id.
    for (const char *bad : {R"({"id":"t","name":"n","durationDays":30.0,"price":1,"currency":"RUB"})",
             R"({"id":"t","name":"n","durationDays":30,"currency":"RUB"})",
             R"({"id":"t","name":"n","durationDays":30,"price":"1","currency":"RUB"})",
             R"({"id":1,"name":"n","durationDays":30,"price":1,"currency":"RUB"})"})
        EXPECT_THROW(SubscriptionTariff::fromJson(json(bad), QString()), TypeError) << bad;
    // Unlike the device list, a catalogue does not skip an element that is no object, nor take an
    // object for an empty list.
    EXPECT_THROW(SubscriptionTariff::parseCatalog(json(R"({"items":[{"tariffs":[1]}]})")), TypeError);
    EXPECT_THROW(SubscriptionTariff::parseCatalog(json(R"({"items":{}})")), TypeError);
}

// The eligibility left out of the answer follows from the kind: "limited_only" for traffic, "both"
// for devices.
TEST(SubscriptionOptionRecords, ProductsCatalogueAndInventory)
{
    const auto traffic = SubscriptionOptionProduct::fromJson(
        json(R"({"id":"p1","kind":"traffic","name":"+100 GB","currency":"RUB","price":99,"trafficGb":100})"));
    EXPECT_EQ(traffic.eligibility, QStringLiteral("limited_only"));
    const auto devices = SubscriptionOptionProduct::fromJson(json(
        R"({"id":"p2","kind":"devices","name":"+2","currency":"RUB","price":50,"devices":2.0,"maxResultDeviceLimit":5})"));
    EXPECT_EQ(devices.eligibility, QStringLiteral("both"));
    // 2.0 is accepted here, unlike a tariff's duration.
    EXPECT_EQ(devices.deviceCount, 2);
    EXPECT_EQ(devices.maxResultDeviceLimit, 5);
    EXPECT_THROW(
        SubscriptionOptionProduct::fromJson(json(R"({"id":"p","kind":"traffic","name":"n","price":1})")), TypeError);

    const auto catalog = SubscriptionOptionCatalog::fromJson(json(R"({
        "context":{"tariffId":"t1","mode":"renewal"},
        "items":[{"kind":"devices","productId":"d1","price":0,"currency":"RUB","available":true},{"kind":"traffic","productId":"x2"}],
        "currentOptions":[{"id":"o1","kind":"devices","paidUntil":"2025-01-01T00:00:00Z","renewEnabled":1}],
        "historySyncRequired":true})"));
    ASSERT_EQ(catalog.items.size(), 2);
    EXPECT_TRUE(catalog.items[0].available);
    // A price of 0 is present, and the missing price of the second item is empty; the two must not
    // be confused, since one means free and the other unknown.
    EXPECT_EQ(catalog.items[0].price, 0.0);
    EXPECT_FALSE(catalog.items[1].price);
    EXPECT_EQ(catalog.items[1].currency, QString());
    EXPECT_TRUE(catalog.historySyncRequired);

    // The two sides of the limit on a product id: 128 characters pass, 129 do not.
    const QString longest(128, u'a');
    const QString tooLong(129, u'a');
    // Puts the id in through the JSON object and not through text, so it needs no escaping.
    const auto withId = [](const QString &id) {
        Json answer = json(R"({"items":[{"kind":"devices"}]})");
        answer["items"][0]["productId"] = toStdString(id);
        return answer;
    };
    EXPECT_EQ(SubscriptionOptionCatalog::fromJson(withId(longest)).items[0].productId, longest);
    // An id of blanks is refused like one that is too long. ADD_FAILURE is reached when nothing
    // was thrown, and the message is compared because callers can see it.
    for (const QString &bad : {tooLong, QStringLiteral("   ")}) {
        try {
            SubscriptionOptionCatalog::fromJson(withId(bad));
            ADD_FAILURE();
        } catch (const FormatException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid option ID"));
        }
    }
    // The current option has no kind, which is required.
    EXPECT_THROW(SubscriptionOptionCatalog::fromJson(json(R"({"currentOptions":[{"id":"o1"}]})")), TypeError);

    // The number in the list is skipped, a missing name becomes empty and a bad date is dropped,
    // but an item that is an object without an id throws, as the last check shows.
    const auto inventory = SubscriptionOptionInventory::fromJson(json(R"({
        "items":[{"id":"o1","kind":"traffic","renewEnabled":true,"startsAt":"2025-02-01T00:00:00Z","paidUntil":"bad"}, 3],
        "scheduledItems":"none"})"));
    ASSERT_EQ(inventory.items.size(), 1);
    EXPECT_EQ(inventory.items[0].name, QString());
    EXPECT_EQ(inventory.items[0].renewEnabled, true);
    EXPECT_TRUE(inventory.items[0].startsAt);
    EXPECT_FALSE(inventory.items[0].paidUntil);
    EXPECT_TRUE(inventory.scheduledItems.isEmpty());
    EXPECT_TRUE(SubscriptionOptionInventory::fromJson(json("{}")).items.isEmpty());
    EXPECT_THROW(SubscriptionOptionInventory::fromJson(json(R"({"items":[{"kind":"traffic"}]})")), TypeError);
}

// Missing states read as "UNKNOWN", so a payment with none of them does not count as paid.
TEST(SubscriptionPaymentRecords, PaymentStatesAndMethodIds)
{
    const auto bare = SubscriptionPayment::fromJson(json(R"({"id":"p1","amount":12.5})"));
    EXPECT_EQ(bare.status, QStringLiteral("UNKNOWN"));
    EXPECT_EQ(bare.fulfillmentStatus, QStringLiteral("UNKNOWN"));
    EXPECT_FALSE(bare.paid());
    EXPECT_EQ(bare.amount, 12.5);

    // paidAt is a number here and must not make the whole payment unreadable.
    const auto done = SubscriptionPayment::fromJson(json(
        R"({"id":"p2","amount":100,"amountMinor":10000,"currency":"RUB","status":"PAID","fulfillmentStatus":"FULFILLED","createdAt":"2025-03-01T10:00:00Z","paidAt":5})"));
    EXPECT_TRUE(done.fulfilled());
    EXPECT_TRUE(done.createdAt);
    // A refunded payment no longer asks for a review, even though its fulfilment state still says
    // so; the next payment has the same state but is paid, and does.
    const auto refunded = SubscriptionPayment::fromJson(
        json(R"({"id":"p3","amount":1,"status":"REFUNDED","fulfillmentStatus":"REVIEW_REQUIRED"})"));
    EXPECT_FALSE(refunded.requiresReview());
    const auto review = SubscriptionPayment::fromJson(
        json(R"({"id":"p4","amount":1,"status":"PAID","fulfillmentStatus":"REVIEW_REQUIRED"})"));
    EXPECT_TRUE(review.requiresReview());
    // In turn: no id, an amount given as text, and a minor amount with a fraction.
    for (const char *bad :
        {R"({"amount":1})", R"({"id":"p","amount":"1"})", R"({"id":"p","amount":1,"amountMinor":1.5})"})
        EXPECT_THROW(SubscriptionPayment::fromJson(json(bad)), TypeError) << bad;

    // The id is the provider, a colon, and the number or type that tells its methods apart. The
    // colon stays when there is neither. The extra parentheses keep the macro from splitting the
    // braces at their commas.
    EXPECT_EQ(
        (SubscriptionPaymentMethod {SubscriptionPaymentProvider::yookassa, QStringLiteral("ЮKassa"), {}, {}}.id()),
        QStringLiteral("yookassa:"));
    EXPECT_EQ((SubscriptionPaymentMethod {SubscriptionPaymentProvider::platega, QStringLiteral("SBP"), 3, {}}.id()),
        QStringLiteral("platega:3"));
    EXPECT_EQ((SubscriptionPaymentMethod {
                  SubscriptionPaymentProvider::yoomoney, QStringLiteral("ЮMoney"), {}, QStringLiteral("AC")}
                      .id()),
        QStringLiteral("yoomoney:AC"));
}

// The dumps compare as text, so the order of the keys counts: tariffId comes before promoCode, as
// inserted and not by alphabet. The tariff id is sent as given, blank included, while the promo
// code is trimmed.
TEST(SubscriptionPurchaseRecords, BodiesAndIndependentCopies)
{
    EXPECT_EQ(SubscriptionPurchase::tariff(QStringLiteral(" t1"), QStringLiteral("  PROMO ")).toJson().dump(),
        R"({"tariffId":" t1","promoCode":"PROMO"})");
    // A promo code of blanks is left out of the body, not sent as an empty text.
    EXPECT_EQ(SubscriptionPurchase::tariff(QStringLiteral("t1"), QStringLiteral("   ")).toJson().dump(),
        R"({"tariffId":"t1"})");
    const auto option = SubscriptionPurchase::option(QStringLiteral("devices"), QStringLiteral("d1"));
    EXPECT_EQ(option.toJson().dump(), R"({"extraOption":{"kind":"devices","productId":"d1"}})");
    EXPECT_TRUE(option.includesExtraOption());
    EXPECT_EQ(SubscriptionPurchase::renewal(true).toJson().dump(), R"({"tariffRenewal":{"includeExtras":true}})");

    // Changing a body that was handed out must not change the purchase, which can be asked for its
    // body again.
    Json copy = option.toJson();
    copy["extraOption"]["kind"] = "traffic";
    EXPECT_EQ(option.toJson()["extraOption"]["kind"], "devices");

    // A blank tariff id and an unknown kind are refused when the purchase is made, before there is
    // a body to send.
    EXPECT_THROW(SubscriptionPurchase::tariff(QStringLiteral("  ")), ArgumentError);
    EXPECT_THROW(SubscriptionPurchase::option(QStringLiteral("speed"), QStringLiteral("x")), ArgumentError);
}

// Landing tariffs come without groups, so their group name is empty.
TEST(LandingRecords, CatalogueOrderAndStatus)
{
    const auto catalog = LandingCatalog::fromJson(json(R"({
        "tariffs":[{"id":"t1","name":"Month","durationDays":30,"price":300,"currency":"RUB"}],
        "methods":[{"id":2.0,"label":"SBP"}],"emailVerification":"yes"})"));
    ASSERT_EQ(catalog.tariffs.size(), 1);
    EXPECT_EQ(catalog.tariffs[0].groupName, QString());
    ASSERT_EQ(catalog.methods.size(), 1);
    // 2.0 is accepted as the number 2, but the text "2" further down is refused.
    EXPECT_EQ(catalog.methods[0].id, 2);
    // The text "yes" is not a boolean and counts as false.
    EXPECT_FALSE(catalog.emailVerification);
    EXPECT_THROW(LandingCatalog::fromJson(json(R"({"methods":[{"id":"2","label":"x"}]})")), TypeError);

    const QString token(48, u'a');
    Json answer = json(R"({"paymentUrl":"https://pay.example/x"})");
    answer["token"] = toStdString(token);
    const LandingOrder order = LandingOrder::fromJson(answer);
    EXPECT_EQ(order.token, token);
    // The answer is kept whole next to the token, so its other fields, such as paymentUrl, stay
    // reachable.
    EXPECT_EQ(order.data, answer);
    // Right in length but in capitals, and right but for a line feed at the end; the second
    // catches a pattern whose end mark also matches before a final line feed.
    for (const QString &bad : {QString(48, u'A'), token + u'\n'}) {
        answer["token"] = toStdString(bad);
        try {
            LandingOrder::fromJson(answer);
            ADD_FAILURE() << bad.toStdString();
        } catch (const FormatException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid landing order token"));
        }
    }
    // A missing token is a wrong type, not a wrong form.
    EXPECT_THROW(LandingOrder::fromJson(json("{}")), TypeError);

    // The address is handed over when showAccess is a true boolean and newClient is not false. The
    // first case has no newClient at all and passes, the second says false, and the third gives
    // showAccess as text.
    const struct {
        const char *answer;
        std::optional<QString> url;
    } statuses[] = {
        {R"({"status":"paid","showAccess":true,"subscriptionUrl":"https://s/1"})", QStringLiteral("https://s/1")},
        {R"({"status":"paid","showAccess":true,"newClient":false,"subscriptionUrl":"https://s/1"})", std::nullopt},
        {R"({"status":"paid","showAccess":"true","subscriptionUrl":"https://s/1"})", std::nullopt},
    };
    for (const auto &s : statuses) {
        const auto status = LandingOrderStatus::fromJson(json(s.answer));
        EXPECT_TRUE(status.paid());
        EXPECT_EQ(status.subscriptionUrl, s.url) << s.answer;
    }
    EXPECT_EQ(LandingOrderStatus::fromJson(json("{}")).status, QStringLiteral("unknown"));
    // The balance is strict: a number given as text throws.
    EXPECT_THROW(LandingOrderStatus::fromJson(json(R"({"balanceAmount":"10"})")), TypeError);
}

// The building blocks the records share, tried one by one on values of the wrong type.
TEST(ApiRecordReaders, SharedReaders)
{
    using namespace api_records;
    EXPECT_TRUE(_date(Json("2025-03-01T10:00:00+03:00")));
    EXPECT_FALSE(_date(Json("yesterday")));
    // A number is not taken for a count of seconds since 1970.
    EXPECT_FALSE(_date(Json(1700000000)));
    // Anything but an object reads as an empty one, so a caller can look up keys without checking
    // first.
    EXPECT_EQ(_map(Json::array()), Json::object());
    // Keeps the objects and drops the rest: two of the four elements remain.
    EXPECT_EQ(_maps(json(R"([{"a":1},2,"x",{"b":2}])")).size(), 2);
    EXPECT_TRUE(_maps(json(R"({"a":1})")).isEmpty());
    // Blanks at the ends do not make an id invalid and are not trimmed away; a number is refused
    // with a FormatException, not a TypeError.
    EXPECT_EQ(_id(Json(" id ")), QStringLiteral(" id "));
    EXPECT_THROW(_id(Json(5)), FormatException);
}

} // namespace
} // namespace mirvo
