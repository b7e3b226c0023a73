// What the tray shows for the connection state and how the runner's tray choices are read.
#include "features/shell/shell_tray_rules.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Without a description the server is an ordinary, selectable one; the tests use the argument to
// make a row the tray must leave out.
SubscriptionServer trayServer(const QString &name, const QString &raw, std::optional<QString> description = {})
{
    SubscriptionServer server;
    server.name = name;
    server.raw = raw;
    server.serverDescription = std::move(description);
    return server;
}

// The middle row's description, a dot between spaces, keeps it out of the tray's list. It stands
// between the two real servers so that positions shift: Berlin is at 2 here but at 1 in the tray.
// The list is passed by address and has to outlive each call.
const QList<SubscriptionServer> kServers {
    trayServer("Amsterdam", "vless://a"),
    trayServer("Info row", "vless://info", QStringLiteral(" . ")),
    trayServer("Berlin", "vless://b"),
};

} // namespace

TEST(TrayContentsTest, DisconnectedShowsNoServersAndNoServerText)
{
    // A selection, a list and a label are all given, so the empty results below come from
    // vpnConnected being false and not from missing input.
    const TrayContents tray = trayContentsFor({.vpnConnected = false,
        .selectedServerRaw = "vless://a",
        .currentServers = &kServers,
        .selectedServerLabel = "Amsterdam · VLESS",
        .uptimeLabel = std::nullopt,
        .accentColor = 0xFF007B4F});
    EXPECT_TRUE(tray.serverRaws.isEmpty());
    EXPECT_TRUE(tray.state.serverList.isEmpty());
    EXPECT_EQ(tray.state.currentServerIndex, -1);
    EXPECT_EQ(tray.state.serverText, "");
    EXPECT_EQ(tray.state.uptimeText, "");
    EXPECT_FALSE(tray.state.tunnelRunning);
    // The accent colour and the menu labels are filled in while disconnected too; with no language
    // asked for, the labels are English.
    EXPECT_EQ(tray.state.serverAccentColor, 0xFF007B4FU);
    EXPECT_EQ(tray.state.labels.value("vpnConnect"), "Connect VPN");
}

TEST(TrayContentsTest, ConnectedListsSelectableServersAndMarksTheSelectedOne)
{
    struct Case {
        const char *why;
        QString selectedRaw;
        QStringList expectedRaws;
        int expectedIndex;
        QString expectedText;
    };
    // The index counts within expectedRaws, not within kServers. A selection that is not in the
    // tray's list gives -1, and the text is then the label passed in rather than the row's own
    // name: "Info · VLESS", not "Info row".
    const QList<Case> cases {
        {"listed server", "vless://b", {"vless://a", "vless://b"}, 1, "Berlin"},
        {"locked server: not listed, label shown", "vless://info", {"vless://a", "vless://b"}, -1, "Info · VLESS"},
        {"no selection", "", {"vless://a", "vless://b"}, -1, "Info · VLESS"},
    };
    for (const Case &c : cases) {
        const TrayContents tray = trayContentsFor({.vpnConnected = true,
            .selectedServerRaw = c.selectedRaw,
            .currentServers = &kServers,
            .selectedServerLabel = "Info · VLESS",
            .uptimeLabel = QStringLiteral("00:01:02"),
            .showUptime = false,
            .russian = true});
        EXPECT_EQ(tray.serverRaws, c.expectedRaws) << c.why;
        EXPECT_EQ(tray.state.serverList, (QStringList {"Amsterdam", "Berlin"})) << c.why;
        EXPECT_EQ(tray.state.currentServerIndex, c.expectedIndex) << c.why;
        EXPECT_EQ(tray.state.serverText, c.expectedText) << c.why;
        // The uptime text is passed on even with showUptime false; hiding it is left to the
        // separate showUptimeInTray flag.
        EXPECT_EQ(tray.state.uptimeText, "00:01:02");
        EXPECT_TRUE(tray.state.tunnelRunning);
        EXPECT_FALSE(tray.state.showUptimeInTray);
        EXPECT_TRUE(tray.state.showServerInTray);
        EXPECT_EQ(tray.state.labels.value("exit"), QString::fromUtf16(u"Выход"));
    }

    // No server list is given here: the tray lists nothing, yet the label still serves as the
    // server's text.
    const TrayContents noSubscription = trayContentsFor(
        {.vpnConnected = true, .selectedServerRaw = "vless://x", .selectedServerLabel = "X · VLESS"});
    EXPECT_TRUE(noSubscription.serverRaws.isEmpty());
    EXPECT_EQ(noSubscription.state.serverText, "X · VLESS");
}

// A subscription of 10,000 servers: the tray gets what its menu shows, the first 500, and the
// selected server's name wherever it is in the list.
TEST(TrayContentsTest, OnlyWhatTheMenuShowsIsSent)
{
    QList<SubscriptionServer> many;
    for (int i = 0; i < 10000; ++i)
        many.append(trayServer(QStringLiteral("Node %1").arg(i), QStringLiteral("vless://%1").arg(i)));
    struct Case {
        const char *why;
        QString selectedRaw;
        int expectedIndex;
        QString expectedText;
    };
    // Node 499 is the 500th entry and the last one listed. Node 9000 is past the cut, so its index
    // is -1, but its name still comes from the full list; the label is used when nothing is
    // selected.
    const QList<Case> cases {
        {"selected in the menu", "vless://499", 499, "Node 499"},
        {"selected past the menu's end", "vless://9000", -1, "Node 9000"},
        {"no selection", "", -1, "Label"},
    };
    for (const Case &c : cases) {
        const TrayContents tray = trayContentsFor({.vpnConnected = true,
            .selectedServerRaw = c.selectedRaw,
            .currentServers = &many,
            .selectedServerLabel = "Label"});
        // ASSERT rather than EXPECT, because last() below must not be called on an empty list.
        ASSERT_EQ(tray.state.serverList.size(), kTrayMenuMaxServers) << c.why;
        EXPECT_EQ(tray.serverRaws.size(), kTrayMenuMaxServers) << c.why;
        // Names and raws must be cut at the same place, since an index into one is used for the
        // other.
        EXPECT_EQ(tray.state.serverList.last(), "Node 499") << c.why;
        EXPECT_EQ(tray.serverRaws.last(), "vless://499") << c.why;
        EXPECT_EQ(tray.state.currentServerIndex, c.expectedIndex) << c.why;
        EXPECT_EQ(tray.state.serverText, c.expectedText) << c.why;
    }
}

TEST(TrayActionTest, ReadsTheRunnersChoices)
{
    struct Case {
        QString action;
        TrayAction expected;
    };
    // The list length passed below is 3, so indexes 0 to 2 are accepted. The number must take up
    // the whole rest of the string: "1x" is refused, not read as 1. Whatever cannot be read gives
    // monostate.
    const QList<Case> cases {
        {"toggleVpn", TrayToggleVpn {}},
        {"exit", TrayExit {}},
        {"selectServer:0", TraySelectServer {0}},
        {"selectServer:2", TraySelectServer {2}},
        {"selectServer:3", std::monostate {}}, // equal to the list length
        {"selectServer:-1", std::monostate {}},
        {"selectServer:abc", std::monostate {}},
        {"selectServer:1x", std::monostate {}},
        {"selectServer:", std::monostate {}},
        {"showWindow", std::monostate {}},
        {"", std::monostate {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseTrayAction(c.action, 3), c.expected) << c.action.toStdString();
}
