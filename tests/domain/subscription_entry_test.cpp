/*
 * Checks how a stored subscription entry is written to and read from JSON, and how its ids, copies
 * and display titles come out. Entries are built from a parsed two-server body and a fixed UTC
 * time, so comparing whole entries covers the nested servers too. Where the current time enters a
 * result, the test reads the clock before and after the call and expects the value to lie between
 * the two readings.
 */
#include "domain/subscription_entry.h"

#include "domain/subscription_parser.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Goes through the parser, so the entries hold servers in the shape parsing gives them, one per
// line of the body.
ParsedSubscription twoServers()
{
    return SubscriptionParser().parse({}, "vless://id-1@a.example:443?security=tls#A\ntrojan://p@b.example:8443#B");
}

// Callers pass a valid ISO time, because the result is dereferenced to return a plain value.
PreciseTime utc(const char *text)
{
    const auto time = parseIsoTime(QString::fromLatin1(text));
    EXPECT_TRUE(time);
    return *time;
}

} // namespace

TEST(SubscriptionEntry, JsonFormAndRoundTrip)
{
    const SubscriptionEntry entry {"e1", "https://a.example/sub", twoServers(), utc("2025-03-01T10:15:30.123456Z"),
        true, "vless://id-1@a.example:443#A"};
    const Json json = entry.toJson();
    QStringList keys;
    for (const auto &[key, value] : json.items())
        keys.append(QString::fromStdString(key));
    // The lists are compared element by element, so the order in which the members are written
    // counts as well as their names.
    EXPECT_EQ(keys, QStringList({"id", "url", "fetchedAt", "parsed", "isOriginal", "sourceBody"}));
    EXPECT_EQ(json["fetchedAt"], "2025-03-01T10:15:30.123456Z");
    EXPECT_EQ(json["parsed"], entry.parsed.toJson());
    EXPECT_EQ(SubscriptionEntry::fromJson(json), entry);

    // Defaults are left out: no "isOriginal" when false, no "sourceBody" when empty or absent.
    for (const std::optional<QByteArray> &body : {std::optional<QByteArray>(""), std::optional<QByteArray>()}) {
        SubscriptionEntry plain = entry;
        plain.isOriginal = false;
        // An empty body and an absent one are written alike, so the difference between them is
        // lost once the entry is stored.
        plain.sourceBody = body;
        const Json written = plain.toJson();
        EXPECT_FALSE(written.contains("isOriginal"));
        EXPECT_FALSE(written.contains("sourceBody"));
    }
}

TEST(SubscriptionEntry, ReadsToleratedAndRefusedMembers)
{
    // A zoned time is stored in UTC, with three digits of milliseconds when no microseconds.
    const auto zoned
        = SubscriptionEntry::fromJson(Json::parse(R"({"id":"x","fetchedAt":"2025-03-01T13:15:30+03:00"})"));
    // 13:15:30 at three hours ahead of UTC is 10:15:30.
    EXPECT_EQ(zoned.toJson()["fetchedAt"], "2025-03-01T10:15:30.000Z");
    EXPECT_EQ(zoned.fetchedAt.dateTime.timeSpec(), Qt::UTC);

    // Both the id and fetchedAt fall back to the current time, since "yesterday" is no ISO time,
    // so one pair of readings bounds both.
    const qint64 before = nowEpochMicros();
    const auto bare = SubscriptionEntry::fromJson(
        Json::parse(R"({"id":null,"url":null,"fetchedAt":"yesterday","parsed":"not an object","isOriginal":null})"));
    const qint64 after = nowEpochMicros();
    // Without an id, the hexadecimal microsecond time stands in.
    const qint64 idMicros = bare.id.toLongLong(nullptr, 16);
    EXPECT_GE(idMicros, before);
    EXPECT_LE(idMicros, after);
    EXPECT_EQ(bare.url, "");
    EXPECT_GE(bare.fetchedAt.toEpochMicros(), before);
    EXPECT_LE(bare.fetchedAt.toEpochMicros(), after);
    EXPECT_TRUE(bare.parsed.servers.isEmpty());
    EXPECT_FALSE(bare.isOriginal);
    EXPECT_FALSE(bare.sourceBody);

    // Null was accepted above, but these values of the wrong type throw. The line is fine: for
    // fetchedAt unreadable text falls back while a number throws, and for parsed a string gives an
    // empty result while an object with a bad member inside it throws.
    for (const char *wrong : {R"({"id":5})", R"({"url":true})", R"({"isOriginal":"yes"})", R"({"sourceBody":[]})",
             R"({"fetchedAt":17})", R"({"parsed":{"servers":"x"}})"})
        EXPECT_THROW(SubscriptionEntry::fromJson(Json::parse(wrong)), TypeError) << wrong;
}

TEST(SubscriptionEntry, GeneratedIdsAndCopies)
{
    static const QRegularExpression hex("^[0-9a-f]+$");
    const qint64 before = nowEpochMicros();
    const QString id = generateSubscriptionId();
    EXPECT_TRUE(hex.match(id).hasMatch()) << id.toStdString();
    // The microsecond time, then one to four digits of randomness.
    const qsizetype timeDigits = QString::number(before, 16).size();
    EXPECT_GE(id.size(), timeDigits + 1);
    EXPECT_LE(id.size(), timeDigits + 4);
    // The time digits lead the id, so cutting off the random tail gives back a time no earlier
    // than the reading.
    EXPECT_GE(id.left(timeDigits).toLongLong(nullptr, 16), before);

    const SubscriptionEntry entry {"e1", "u", twoServers(), utc("2025-03-01T10:15:30Z"), false, "body"};
    EXPECT_EQ(entry.copyWith({}), entry);
    // Members not named in the change keep their values, as the checks on id, url and parsed show.
    const SubscriptionEntry changed = entry.copyWith({.isOriginal = true, .sourceBody = "other"});
    EXPECT_EQ(changed.id, "e1");
    EXPECT_EQ(changed.url, "u");
    EXPECT_EQ(changed.parsed, entry.parsed);
    EXPECT_TRUE(changed.isOriginal);
    EXPECT_EQ(changed.sourceBody, "other");
}

TEST(SubscriptionEntry, DisplayTitle)
{
    struct Case {
        const char *title; // nullptr: none
        const char *url;
        const char *disposition; // nullptr: no header
        const char *expected;
    };
    // A title is trimmed and used alone, and a blank one counts as none. Without a title comes the
    // host in lower case, without port, path or query, then a hyphen and the file name if the
    // header gives one. A URL without a host is replaced by a fixed word.
    const Case cases[] = {
        {" My VPN ", "https://a.example/sub", nullptr, "My VPN"},
        {"   ", "https://Sub.Example:8443/x?t=1", nullptr, "sub.example"},
        {nullptr, "https://a.example/sub", "attachment; filename=\"vpn.txt\"", "a.example-vpn.txt"},
        {nullptr, "", "attachment; filename=vpn.txt", "Подписка-vpn.txt"},
        {nullptr, "not a url", nullptr, "Подписка"},
        {"T", "", "inline", "T"},
    };
    for (const auto &c : cases) {
        SubscriptionEntry entry;
        entry.url = QString::fromUtf8(c.url);
        if (c.title)
            entry.parsed.profileTitle = QString::fromUtf8(c.title);
        if (c.disposition)
            entry.parsed.responseHeaders.insert("content-disposition", QString::fromUtf8(c.disposition));
        EXPECT_EQ(entry.displayTitle(), QString::fromUtf8(c.expected)) << c.expected;
    }
}
