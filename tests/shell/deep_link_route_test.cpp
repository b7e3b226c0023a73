/*
 * Checks how an incoming link becomes something the app can act on, with no shell or window
 * involved. argvDeepLink finds a link among the start arguments, routeDeepLink turns a link into
 * an action with a payload, a tab or an update address, and deepLinkLogLine gives the text for the
 * log. The tests share no state, so their order does not matter.
 */
#include "features/shell/shell_deep_link_route.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(DeepLinkRoute, EachKindOfLinkGoesWhereItBelongs)
{
    struct Case {
        const char *link;
        DeepLinkAction action;
        // The defaults are checked too: a row that names no payload or tab still requires the
        // route to leave them at "" and 0.
        const char *payload = "";
        int tab = 0;
    };
    const Case cases[] = {
        {"mirvo://share?v=1&c=x&k=secret&s=y", DeepLinkAction::shareHint},
        {"MIRVO://SHARE/x", DeepLinkAction::shareHint},
        {"mirvo://autoconnect", DeepLinkAction::autoconnect},
        {"MIRVO://AUTOCONNECT", DeepLinkAction::autoconnect},
        {"mirvo://nav/Settings", DeepLinkAction::openTab, "", 1},
        {"mirvo://nav/settings/extra", DeepLinkAction::openTab, "", 1},
        {"mirvo://nav/servers", DeepLinkAction::openTab, "", 0},
        {"mirvo://nav", DeepLinkAction::openTab, "", 0},
        {"mirvo://crypt4/ABC", DeepLinkAction::importSubscription, "happ://crypt4/ABC"},
        // A crypt4 link with only "/" as its path is none; nothing is left to import.
        {"mirvo://crypt4/", DeepLinkAction::notSubscription},
        {"mirvo://import?url=https%3A%2F%2Fsub.example%2Fs%3Ft%3D1", DeepLinkAction::importSubscription,
            "https://sub.example/s?t=1"},
        {"mirvo://import?payload=vless%3A%2F%2Fid%40a.example%3A443", DeepLinkAction::importSubscription,
            "vless://id@a.example:443"},
        {"mirvo://import/https://sub.example/s", DeepLinkAction::importSubscription, "https://sub.example/s"},
        {"mirvo://import", DeepLinkAction::notSubscription},
        // A malformed escape imports nothing and warns instead of failing the whole link.
        {"mirvo://import?url=https%zz", DeepLinkAction::notSubscription},
        {"https://sub.example/s?t=1", DeepLinkAction::importSubscription, "https://sub.example/s?t=1"},
        {"http://sub.example", DeepLinkAction::importSubscription, "http://sub.example"},
        {"mirvo://somewhere", DeepLinkAction::notSubscription},
        {"ftp://sub.example/s", DeepLinkAction::ignore},
        {"not a link", DeepLinkAction::ignore},
    };
    for (const Case &c : cases) {
        const DeepLinkRoute route = routeDeepLink(QString::fromUtf8(c.link));
        EXPECT_EQ(route.action, c.action) << c.link;
        EXPECT_EQ(route.payload, QString::fromUtf8(c.payload)) << c.link;
        EXPECT_EQ(route.tabIndex, c.tab) << c.link;
    }
}

TEST(DeepLinkRoute, UpdateLinkCarriesItsOverrideAddressWhenItHasOne)
{
    const DeepLinkRoute withUrl = routeDeepLink(QStringLiteral("mirvo://update?url=https%3A%2F%2Fdl.example%2Fv2"));
    EXPECT_EQ(withUrl.action, DeepLinkAction::openUpdatePage);
    EXPECT_EQ(withUrl.overrideUrl, QStringLiteral("https://dl.example/v2"));

    // Without a url parameter the override has no value at all, which is different from an empty
    // address.
    const DeepLinkRoute plain = routeDeepLink(QStringLiteral("MIRVO://Update"));
    EXPECT_EQ(plain.action, DeepLinkAction::openUpdatePage);
    EXPECT_FALSE(plain.overrideUrl.has_value());
}

TEST(DeepLinkRoute, ShareLinksNeverReachTheLogInFull)
{
    // One fixed text is expected whatever follows the host, even with leading blanks, mixed case
    // or a blank inside the key.
    for (const char *link : {"mirvo://share?v=1&k=SECRETKEY", "  Mirvo://Share/x?k=SECRETKEY", "mirvo://share#k=SECRET KEY"})
        EXPECT_EQ(deepLinkLogLine(QString::fromUtf8(link)), QStringLiteral("deeplink: mirvo://share (redacted)")) << link;
    // The host has to be exactly "share"; a plain prefix test would redact "shared" as well.
    EXPECT_EQ(deepLinkLogLine(QStringLiteral("mirvo://shared/x")), QStringLiteral("deeplink: mirvo://shared/x"));
    EXPECT_EQ(deepLinkLogLine(QStringLiteral("mirvo://nav/settings")), QStringLiteral("deeplink: mirvo://nav/settings"));
}

TEST(DeepLinkRoute, ArgumentScanTakesTheFirstQuotedAppLink)
{
    struct Case {
        QStringList arguments;
        std::optional<QString> expected;
    };
    const QString link = QStringLiteral("mirvo://import?url=https%3A%2F%2Fsub.example%2Fs");
    // Quotes around an argument are stripped, as is a stray backslash and quote at its end. The
    // link's own spelling is kept, so MIRVO stays in capitals. A web address is not taken from the
    // arguments, although routeDeepLink would import the same text.
    const Case cases[] = {
        {{}, std::nullopt},
        {{QStringLiteral("--autostart")}, std::nullopt},
        {{QStringLiteral("--autostart"), QLatin1Char('"') + link + QLatin1Char('"')}, link},
        {{QStringLiteral("'") + link + QStringLiteral("'"), QStringLiteral("mirvo://nav")}, link},
        {{link + QStringLiteral("\\\"")}, link},
        {{QStringLiteral("MIRVO://nav/settings")}, QStringLiteral("MIRVO://nav/settings")},
        // Not a link (a blank in the host), then one that is: the first is skipped.
        {{QStringLiteral("mirvo://bad host/x"), QStringLiteral("mirvo://autoconnect")}, QStringLiteral("mirvo://autoconnect")},
        {{QStringLiteral("https://sub.example/s")}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(argvDeepLink(c.arguments), c.expected) << c.arguments.join(u' ').toStdString();
}
