// The one-line base64 export of a subscription: passthrough of link-list bodies, and the body
// rebuilt from the parse result when the downloaded one is not a link list.

#include "core/base64.h"
#include "native/xray/subscription_happ_export.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

QString b64(const QString &text)
{
    return base64Encode(text.toUtf8());
}

QString decoded(const QString &oneLine)
{
    return QString::fromUtf8(base64DecodeStrict(oneLine).value_or(QByteArray("<not base64>")));
}

SubscriptionServer server(const QString &name, const QString &raw)
{
    SubscriptionServer s;
    s.name = name;
    s.raw = raw;
    return s;
}

const QString kLinkList = QStringLiteral("vless://id@h.example:443?sni=a%3F%3F#n?>?\nss://YWVz@s.example:1#ss?\?>");

} // namespace

TEST(SubscriptionHappExport, LinkListBodiesPassThrough)
{
    const ParsedSubscription parsed; // never consulted for these bodies
    struct Case {
        const char *name;
        QString body;
        QString expected;
    };
    const QString standard = b64(kLinkList);
    ASSERT_TRUE(standard.contains(u'/') && standard.contains(u'+')); // so the URL-safe form differs
    QString urlSafe = standard;
    urlSafe.replace(u'+', u'-').replace(u'/', u'_').remove(u'=');
    urlSafe.insert(30, QStringLiteral("\r\n")).insert(10, u' ');
    const QString plain = QStringLiteral("#profile-title: T\n\n  vless://a@h.example:1#x\r\n#x: y");
    const Case cases[] = {
        {"plain list with its comments and blank lines", QStringLiteral("\n ") + plain + QStringLiteral(" \n"),
            b64(plain)},
        {"standard base64 of a list", standard, standard},
        {"URL-safe base64 without padding, with breaks", urlSafe, standard},
        {"a single directive line", QStringLiteral("#announce: hi"), b64(QStringLiteral("#announce: hi"))},
        {"base64 of a list in capital schemes", b64(QStringLiteral("HY2://auth@host.example:443")),
            b64(QStringLiteral("HY2://auth@host.example:443"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubscriptionHappExport::fromEntry(c.body.toUtf8(), parsed), c.expected);
    }
}

TEST(SubscriptionHappExport, OtherBodiesAreRebuiltWithDirectivesAndUsableLinks)
{
    ParsedSubscription parsed;
    parsed.profileTitle = QStringLiteral(" Мой VPN ");
    parsed.announceDecoded = QStringLiteral("News");
    parsed.userInfo = QStringLiteral(" upload=1; download=2; total=3; expire=4 ");
    parsed.updateInterval = QStringLiteral("12");
    SubscriptionServer balancer
        = server(QStringLiteral("Auto"), QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[]}})"));
    balancer.profile.edit().balancerCandidates = QList<BalancerCandidate> {{QStringLiteral("a.example"), 443}};
    parsed.servers = {
        server(QStringLiteral("Link"), QStringLiteral(" vless://id@h.example:443#own ")),
        server(QStringLiteral("Json node"),
            QStringLiteral(
                R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"pw"}]}})")),
        balancer,
        server(QStringLiteral("Wireguard"), QStringLiteral(R"({"protocol":"wireguard","settings":{}})")),
        server(QStringLiteral("Bare host"), QStringLiteral("h.example")),
    };
    const QString expectedPlain = QStringLiteral("#profile-title: base64:") + b64(QStringLiteral("Мой VPN"))
        + QStringLiteral("\n#announce: base64:TmV3cw==\n"
                         "#subscription-userinfo: upload=1; download=2; total=3; expire=4\n"
                         "#profile-update-interval: 12\n"
                         "vless://id@h.example:443#own\n"
                         "trojan://pw@t.example:443?security=tls#Json%20node\n");
    EXPECT_EQ(SubscriptionHappExport::reconstructPlain(parsed), expectedPlain);

    // Bodies that are not link lists: an Xray JSON profile, bare host names, nothing at all.
    for (const std::optional<QString> &body : {std::optional<QString>(QStringLiteral("\uFEFF{\"outbounds\":[]}")),
             std::optional<QString>(b64(QStringLiteral("[{\"remarks\":\"x\"}]"))),
             std::optional<QString>(QStringLiteral("a.example\nb.example")),
             std::optional<QString>(QStringLiteral("  ")), std::optional<QString>()}) {
        const QString exported = SubscriptionHappExport::fromEntry(
            body ? std::optional<QByteArray>(body->toUtf8()) : std::nullopt, parsed);
        EXPECT_FALSE(exported.contains(u'\n'));
        EXPECT_EQ(decoded(exported), expectedPlain.trimmed()) << body.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(SubscriptionHappExport, TrafficLineFromFiguresAndEmptyEntries)
{
    ParsedSubscription parsed;
    parsed.userInfo = QStringLiteral("  ");
    parsed.trafficMeta = SubscriptionTrafficMeta {.totalBytes = 1073741824, .expireUnix = 1767225600};
    EXPECT_EQ(SubscriptionHappExport::reconstructPlain(parsed),
        QStringLiteral("#subscription-userinfo: total=1073741824; expire=1767225600\n"));

    parsed.trafficMeta = SubscriptionTrafficMeta {};
    EXPECT_EQ(SubscriptionHappExport::reconstructPlain(parsed), QString());
    EXPECT_EQ(SubscriptionHappExport::fromEntry(std::nullopt, parsed), QString());
    EXPECT_EQ(SubscriptionHappExport::fromEntry(std::nullopt, ParsedSubscription {}), QString());
}

TEST(SubscriptionHappExport, Base64Helpers)
{
    const QString twenty = QStringLiteral("QUJDREVGR0hJSktMTU5P");
    ASSERT_EQ(twenty.size(), 20);
    EXPECT_EQ(SubscriptionHappExport::toOneLineBase64(twenty), b64(twenty)); // too short to be a blob
    EXPECT_EQ(SubscriptionHappExport::toOneLineBase64(QStringLiteral(" QUJDREVG R0hJ\nSktMTU5PU_-= ")),
        QStringLiteral("QUJDREVGR0hJSktMTU5PU_-=")); // alphabet and padding untouched
    EXPECT_EQ(SubscriptionHappExport::toOneLineBase64(QStringLiteral(" \n")), QString());

    struct Case {
        QString text;
        QString expected;
    };
    const Case decodes[] = {
        {b64(QStringLiteral("vless://x@h.example:1")), QStringLiteral("vless://x@h.example:1")},
        {QStringLiteral("not base64, has blanks and commas"), QStringLiteral("not base64, has blanks and commas")},
        {QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU"), QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU")}, // length 1 mod 4
        {QStringLiteral("//////////////////////////8="), QStringLiteral("//////////////////////////8=")}, // not UTF-8
    };
    for (const Case &c : decodes)
        EXPECT_EQ(SubscriptionHappExport::decodeIfBase64Blob(c.text), c.expected) << c.text.toStdString();

    EXPECT_TRUE(SubscriptionHappExport::looksLikeJson(QStringLiteral(" \uFEFF[1]")));
    EXPECT_FALSE(SubscriptionHappExport::looksLikeHappUriList(QStringLiteral("{\"a\":\"vless://x\"}")));
    EXPECT_FALSE(SubscriptionHappExport::looksLikeHappUriList(QStringLiteral("# comment without colon\nhost")));
    EXPECT_EQ(SubscriptionHappExport::_padBase64(QStringLiteral("abcde")), QStringLiteral("abcde==="));
    EXPECT_EQ(SubscriptionHappExport::_padBase64(QStringLiteral("abcd")), QStringLiteral("abcd"));
}
