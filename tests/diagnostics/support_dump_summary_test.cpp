/*
 * Checks the summaries that stand in for stored subscription files: the structure stays readable
 * while credentials are shortened or replaced by their length or type. Fixture files go through
 * the three summarising functions, and the results are searched for known secrets and then parsed
 * to check single fields. A second test calls the shaping step directly with a key and a value,
 * since the key decides how much of a value may be shown.
 */
#include "diagnostics/support_dump_summary.h"

#include "support/build_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// A fixture that cannot be opened is reported here and read as empty text.
QString fixture(const QString &name)
{
    QFile file(test::fixturePath("diagnostics/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(file.readAll());
}

// Text that is not JSON is reported together with the text itself, and a null value is returned in
// its place.
Json parsed(const QString &summary)
{
    const std::optional<Json> json = parseJson(summary);
    EXPECT_TRUE(json.has_value()) << summary.toStdString();
    return json.value_or(Json());
}

// Every credential the fixtures hold; none may reach a summary in any form longer than a
// fingerprint.
const QStringList kSecrets = {
    "3f9a1c2e-7b4d-4e8a-9c1f-2a6b8d0e5f71",
    "b7c1d2e3-f4a5-4b6c-8d7e-9f0a1b2c3d4e",
    "3d1f7a52-9c2b-4e11-8a3f-6b5c4d2e1f09",
    "Zk3pQv8LmN2xR7tY9wB4cD6fH1jK5sA0uE3gI8oP2qM",
    "a1b2c3d4",
    "Tr0janPassw0rd",
    "Xk9Pq2Lm7Rt4Vb8N",
    "s3cr3tT0ken77",
    "eyJhbGciOiJIUzI1NiJ9",
    "ivan.petrov",
    "123456789",
    "QWxhZGRpbjpvcGVuIHNlc2FtZQ",
    "Ab3dE9fG",
    "TWlydm8gUHJlbWl1bQ",
};

// Searches the finished text first, which also covers fields that the checks further down do not
// name.
TEST(SupportDumpSummaryTest, StoredFilesKeepTheirStructureAndLoseTheirSecrets)
{
    const QString response
        = SupportDumpSummary::summarizeSubscriptionResponse(fixture("last_subscription_response.json"));
    const QString api = SupportDumpSummary::summarizeApiSubscription(fixture("last_api_subscription.json"));
    const QString multi = SupportDumpSummary::summarizeMultiSubs(fixture("multi_subs_v1.json"));
    for (const QString &summary : {response, api, multi}) {
        // All secrets are sought in all three summaries, whichever fixture they come from.
        for (const QString &secret : kSecrets)
            EXPECT_FALSE(summary.contains(secret)) << secret.toStdString() << " in\n" << summary.toStdString();
        // One blank per level.
        EXPECT_TRUE(summary.startsWith(
            "{\n \"note\": \"structure only; raw body and credentials are never exported\",\n \"data\": {\n  \""))
            << summary.toStdString();
    }

    const Json r = parsed(response);
    const Json &rd = r["data"];
    EXPECT_EQ(rd["savedAt"], "2025-03-07T09:04:05.012Z");
    EXPECT_EQ(rd["statusCode"], 200);
    // The address stays readable, and the token keeps its first four characters, enough to tell
    // two tokens apart.
    EXPECT_EQ(rd["subscriptionUrl"], "https://panel.mirvo.example/api/client/subscription?token=s3cr…");
    EXPECT_EQ(
        rd["headers"]["subscription-userinfo"], "upload=1024; download=2048; total=107374182400; expire=1767225600");
    EXPECT_EQ(rd["headers"]["profile-title"], "<string len=27>");
    // The body gives way to its length, and bodyCharsStored repeats that length as a number.
    EXPECT_EQ(rd["body"], "<string len=241>");
    EXPECT_EQ(r["bodyOmitted"], true);
    EXPECT_EQ(r["bodyCharsStored"], 241);
    EXPECT_EQ(r["bodyLooksLike"], "text");

    const Json a = parsed(api);
    EXPECT_EQ(a["data"]["apiResponse"]["status"], "ACTIVE");
    EXPECT_EQ(a["data"]["apiResponse"]["trafficLimitBytes"], 107374182400LL);
    // A number too, but hidden, unlike trafficLimitBytes above: a number is shown only under a key
    // known to be harmless.
    EXPECT_EQ(a["data"]["apiResponse"]["telegramId"], "<number>");
    EXPECT_EQ(a["data"]["apiResponse"]["isTrialSubscription"], false);
    EXPECT_EQ(a["data"]["apiResponse"]["extraOptionKinds"], Json::parse(R"(["devices","traffic"])"));
    EXPECT_EQ(a["data"]["apiResponse"]["subscriptionUrl"], "https://sub.mirvo.example/sub/Xk9P…");
    EXPECT_FALSE(a.contains("bodyOmitted"));

    const Json m = parsed(multi);
    EXPECT_EQ(m["subscriptionCount"], 1);
    EXPECT_EQ(m["sourceBodyOmitted"], true);
    const Json &sub = m["data"]["subscriptions"][0];
    EXPECT_EQ(sub["id"], "3d1f…");
    EXPECT_EQ(sub["isOriginal"], true);
    const Json &servers = sub["parsed"]["servers"];
    EXPECT_EQ(servers[0]["host"], "1.2.3.4");
    EXPECT_EQ(servers[0]["port"], 443);
    EXPECT_EQ(servers[0]["mirvoHostId"], 1);
    // The server's raw value becomes an object with a few connection settings. The second server's
    // raw value gives a different set of fields, and neither set holds the user's id or a
    // password.
    EXPECT_EQ(servers[0]["raw"],
        Json::parse(R"({"scheme":"vless","type":"tcp","security":"reality","fp":"chrome","sni":"www.example.com"})"));
    EXPECT_EQ(servers[1]["raw"],
        Json::parse(
            R"({"tag":"proxy","protocol":"vmess","network":"ws","security":"tls","serverName":"cdn.example.org"})"));
}

TEST(SupportDumpSummaryTest, ShapesOfValuesByKey)
{
    const QString e(QChar(0x2026));
    // Two long lists: one of objects, shown as a count and the shape of its first element, and one
    // of texts, shown as a count alone.
    Json servers300 = Json::array();
    Json texts300 = Json::array();
    for (int i = 0; i < 300; ++i) {
        servers300.push_back({{"host", "h" + std::to_string(i)}, {"secret", "x"}});
        texts300.push_back("vless://abc");
    }
    // The same kind of value comes out differently by key: true under "enabled" is "<bool>", and
    // 443 under "port" stays. An id of three characters shows one, an id of twelve shows four. In
    // the "ss" link the later sni wins, the empty security and the unknown bogus are dropped, and
    // what follows # is not read, so type stays tcp. A percent sequence that is not valid UTF-8 is
    // kept as written.
    const struct {
        const char *key;
        Json value;
        Json expected;
    } cases[] = {
        {"servers", servers300, {{"count", 300}, {"first", {{"host", "h0"}, {"secret", "<string len=1>"}}}}},
        {"links", texts300, "<list n=300>"},
        {"links", Json::array(), "<list n=0>"},
        {"version", Json::parse("[1,2]"), Json::parse("[1,2]")},
        {"id", "abc", ("a" + e).toStdString()},
        {"id", "abcdefghijkl", ("abcd" + e).toStdString()},
        {"id", 123456, "<number>"},
        {"comment", std::string(40, 'c'), "<string len=40>"},
        {"name", "NL vless://3f9a1c2e-7b4d-4e8a-9c1f-2a6b8d0e5f71@h:1", ("NL vless://3f9a" + e + "@h:1").toStdString()},
        {"port", 443, 443},
        {"enabled", true, "<bool>"},
        {"ratio", 0.5, "<number>"},
        {"anything", nullptr, nullptr},
        {"raw", "ss://YWVzLTI1Ni1nY206cGFzcw@h:1?type=tcp&sni=a%2Eb&sni=c.d&security=&bogus=1#x?type=udp",
            {{"scheme", "ss"}, {"type", "tcp"}, {"sni", "c.d"}}},
        {"raw", "vless://u@h:1?type=%E0%A4&mode=gun", {{"scheme", "vless"}, {"type", "%E0%A4"}, {"mode", "gun"}}},
        {"raw", " {not json", Json::object()},
        {"raw", "", Json::object()},
    };
    // Key and input are printed on failure, because several cases share a key.
    for (const auto &c : cases)
        EXPECT_EQ(SupportDumpSummary::_shape(c.value, QString::fromUtf8(c.key)), c.expected)
            << c.key << " " << c.value.dump();

    EXPECT_EQ(SupportDumpSummary::summarizeMultiSubs("not json"), "{\n \"error\": \"unparseable\"\n}");
    // The body is a line feed, a blank and "[{}]", six characters in all; the leading blanks count
    // towards the length but do not hide that it is an array.
    const Json arrayBody = parsed(SupportDumpSummary::summarizeSubscriptionResponse(R"({"body":"\n [{}]"})"));
    EXPECT_EQ(arrayBody["bodyLooksLike"], "json_array");
    EXPECT_EQ(arrayBody["bodyCharsStored"], 6);
}

} // namespace
