#include "domain/mirvo_deeplink.h"

#include "core/errors.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

SubscriptionInput url(const char *text)
{
    return {.url = QString::fromUtf8(text)};
}

SubscriptionInput body(const char *text)
{
    return {.body = QString::fromUtf8(text)};
}

} // namespace

TEST(MirvoDeeplink, DetectsSubscriptionInput)
{
    struct Case {
        const char *text;
        SubscriptionInput expected;
    };
    const Case cases[] = {
        {"  https://a.example/sub?t=1  ", url("https://a.example/sub?t=1")},
        {"http://a.example", url("http://a.example")},
        {"happ://crypt4/XYZ", url("happ://crypt4/XYZ")},
        {"HTTPS://a.example", body("HTTPS://a.example")},
        {"https:///x", body("https:///x")},
        {"https://bad host/x", body("https://bad host/x")},
        {"vless://id@a.example:443#A", body("vless://id@a.example:443#A")},
        {"   \n ", {}},
        {"\"\"", {}},
        // Import links: query, payload, path; quotes and trailing backslashes from a command line.
        {"mirvo://import/?url=https%253A%252F%252Fa.example%252Fsub", url("https://a.example/sub")},
        {"mirvo://import?url=https%3A%2F%2Fa.example%2Fsub\\\"", url("https://a.example/sub")},
        {"mirvo://import?payload=vless%3A%2F%2Fid%40a.example%3A443", body("vless://id@a.example:443")},
        {"mirvo://import/https%3A%2F%2Fa.example%2Fsub", url("https://a.example/sub")},
        {"mirvo://import/mirvo://import/https://a.example/sub", url("https://a.example/sub")},
        {"MIRVO://Import/https://a.example/sub", url("https://a.example/sub")},
        {"https%3A%2F%2Fa.example%2Fsub", url("https://a.example/sub")},
        // Crypt4 becomes its happ form; without a payload the link itself is taken.
        {"mirvo://crypt4/x", url("happ://crypt4/x")},
        {"mirvo://crypt4/", url("mirvo://crypt4/")},
        {"mirvo://nav/settings", url("mirvo://nav/settings")},
        // A malformed escape is no import: the whole text goes the plain way.
        {"mirvo://import/https%zz", body("https%zz")},
        {"mirvo://import/100%", body("100%")},
    };
    for (const auto &c : cases) {
        const SubscriptionInput input = detectSubscriptionInput(QString::fromUtf8(c.text));
        EXPECT_EQ(input.url, c.expected.url) << c.text;
        EXPECT_EQ(input.body, c.expected.body) << c.text;
    }
}

TEST(MirvoDeeplink, CleaningAndLinkKinds)
{
    EXPECT_EQ(MirvoDeeplink::sanitizeArgvDeepLink(" '\" mirvo://nav \"' "), "mirvo://nav");
    EXPECT_EQ(MirvoDeeplink::sanitizeArgvDeepLink("mirvo://autoconnect\\\"\\"), "mirvo://autoconnect");
    EXPECT_EQ(MirvoDeeplink::sanitizeArgvDeepLink("\""), "");
    // Cutting a quote and trimming bares a backslash: the cleaning goes on until nothing changes.
    EXPECT_EQ(MirvoDeeplink::sanitizeArgvDeepLink("'\"\\\n\"\\\\\"'"), "");
    EXPECT_EQ(MirvoDeeplink::sanitizeArgvDeepLink("'mirvo://nav\\ \"'"), "mirvo://nav");
    EXPECT_EQ(MirvoDeeplink::sanitizeImportPayload("\"mirvo://IMPORT/ mirvo://import/a%20b \""), "a b");
    EXPECT_EQ(MirvoDeeplink::sanitizeImportPayload("a%zzb"), "a%zzb");
    EXPECT_EQ(MirvoDeeplink::normalizeIncomingUri("mirvo://update?url=x\"\\"), "mirvo://update?url=x");
    // As the shell reads a link from its command line: quoted, its address encoded in the query.
    const QString quoted = MirvoDeeplink::normalizeIncomingUri("\"mirvo://import/?url=https%3A%2F%2Fa.example%2Fs\"");
    EXPECT_EQ(MirvoDeeplink::importPayloadFromUri(quoted), "https://a.example/s");
    EXPECT_EQ(MirvoDeeplink::normalizeIncomingUri(" 1nvalid "), " 1nvalid ");

    EXPECT_EQ(MirvoDeeplink::importPayloadFromUri("mirvo://nav/x"), std::nullopt);
    EXPECT_EQ(MirvoDeeplink::importPayloadFromUri("mirvo://import"), std::nullopt);
    EXPECT_EQ(MirvoDeeplink::importPayloadFromUri("mirvo://import/?url=%20&payload=p"), "p");
    EXPECT_THROW(MirvoDeeplink::importPayloadFromUri("mirvo://import?url=a%25zz"), FormatException);

    EXPECT_TRUE(MirvoDeeplink::isCrypt4Uri("mirvo://crypt4/abc"));
    EXPECT_FALSE(MirvoDeeplink::isCrypt4Uri("mirvo://crypt4/"));
    EXPECT_FALSE(MirvoDeeplink::isCrypt4Uri("happ://crypt4/abc"));
    EXPECT_EQ(MirvoDeeplink::happCrypt4FromMirvoUri("mirvo://CRYPT4/abc+/="), "happ://crypt4/abc+/=");
    EXPECT_TRUE(MirvoDeeplink::isUpdateUri("mirvo://update?url=https://a.example/u"));
    EXPECT_FALSE(MirvoDeeplink::isUpdateUri("https://update/x"));
    EXPECT_TRUE(MirvoDeeplink::isAutoConnectUri("MIRVO://AutoConnect"));
    EXPECT_FALSE(MirvoDeeplink::isAutoConnectUri("mirvo://nav"));

    struct Nav {
        const char *uri;
        std::optional<int> tab;
    };
    for (const Nav n : {Nav {"mirvo://nav/Settings", 1}, Nav {"mirvo://nav/SETTINGS/more", 1},
             Nav {"mirvo://nav/home", 0}, Nav {"mirvo://nav", 0}, Nav {"mirvo://nav/", 0},
             Nav {"https://nav/settings", std::nullopt}, Nav {"mirvo://update/settings", std::nullopt}})
        EXPECT_EQ(MirvoDeeplink::navTabIndexFromUri(QString::fromLatin1(n.uri)), n.tab) << n.uri;
}

TEST(MirvoDeeplink, NestedImportLinksUnwrapToALimit)
{
    const QString url = QStringLiteral("https://a.example/sub");
    const auto wrapped = [&url](int levels, const QString &wrapper) { return wrapper.repeated(levels) + url; };
    const QString query = QStringLiteral("mirvo://import?payload=");
    const QString crypt4 = QStringLiteral("mirvo://import?payload=mirvo://crypt4/");
    struct Case {
        QString text;
        SubscriptionInput expected;
    };
    const Case cases[] = {
        {wrapped(1, query), {.url = url}},
        {wrapped(8, query), {.url = url}},
        // Deeper than any real link: nothing, and found out in one pass per level, not one per
        // character (a few thousand levels used to keep the UI thread busy for seconds).
        {wrapped(9, query), {}},
        {wrapped(3000, query), {}},
        {crypt4 + QStringLiteral("x"), {.url = QStringLiteral("happ://crypt4/x")}},
        // Path prefixes are removed in one go, however many there are.
        {wrapped(8000, QStringLiteral("mirvo://import/")), {.url = url}},
        {wrapped(8000, QStringLiteral("mirvo://import/ ")), {.url = url}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        const SubscriptionInput input = detectSubscriptionInput(c.text);
        EXPECT_EQ(input.url, c.expected.url);
        EXPECT_EQ(input.body, c.expected.body);
    }
}
