import QtQuick
import QtTest
import Mirvo

// The v4.1 tab shell driven by mouse and keyboard over a fixture model.
Item {
    id: root
    width: 430
    height: 760

    property var calls: []
    property var model: ({ signedIn: false, serverMode: "auto", themeMode: "system", supportUnread: false,
                           alwaysOnTop: false, autostart: true, autostartBusy: false, exitOnClose: false,
                           version: "1.2.3", checkingUpdates: false, subLocked: false,
                           languageLabel: "English", serverLayoutLabel: "List", state: "off" })
    readonly property var actions: ({
        onSignIn: () => root.calls.push("signIn"),
        onServerMode: (m) => root.calls.push("mode=" + m),
        onCheckUpdates: () => root.calls.push("checkUpdates"),
        onAutostart: (v) => root.calls.push("autostart=" + v),
        onOpenApps: () => { root.calls.push("openApps"); nav.open(Shell41Nav.WindowsVpnApps); },
        onThemeMode: (m) => root.calls.push("theme=" + m),
        onPower: () => root.calls.push("power"),
    })

    Shell41Nav { id: nav }

    Shell41Scaffold {
        id: scaffold
        anchors.fill: parent
        nav: nav
        model: root.model
        actions: root.actions
    }

    TestCase {
        name: "Shell41"
        when: windowShown
        // How long a wait for what will happen may take: ten times its time beside a full load.
        readonly property int patience: 60000

        function item(name) { return findChild(scaffold, name); }
        function patch(changes) {
            const next = Object.assign({}, root.model);
            for (const key in changes)
                next[key] = changes[key];
            root.model = next;
        }

        function init() {
            root.calls = [];
            nav.select(Shell41Nav.Home);
            patch({ signedIn: false, serverMode: "auto", checkingUpdates: false, autostartBusy: false });
        }

        function test_tabsSwitchPagesAndSupportInvitesToSignIn() {
            mouseClick(item("tab41:gear"));
            compare(nav.tab, Shell41Nav.Settings);
            verify(item("settings41Page"));
            mouseClick(item("tab41:support"));
            tryVerify(() => item("shellSupportCaption") !== null, patience);
            compare(item("shellSupportCaption").text, "Sign in to contact support and view your tickets.");
            mouseClick(item("shellSupportSignIn"));
            compare(root.calls, ["signIn"]);
            mouseClick(item("tab41:home"));
            compare(nav.tab, Shell41Nav.Home);
            verify(item("home41Page"));
        }

        function test_manualModeAddsTheBannerAndTheServersRow() {
            nav.select(Shell41Nav.Mode);
            verify(!item("serverModeManualBanner").visible);
            mouseClick(item("serverModeManual"));
            compare(root.calls, ["mode=manual"]);
            patch({ serverMode: "manual" });
            verify(item("serverModeManualBanner").visible);
            mouseClick(item("serverModeBackToAuto"));
            compare(root.calls, ["mode=manual", "mode=auto"]);

            nav.select(Shell41Nav.Settings);
            item("settingsAdvanced").activate(); // below the fold
            compare(nav.top, Shell41Nav.Advanced);
            verify(item("advancedServers").visible);
            mouseClick(item("advancedServers"));
            compare(nav.top, Shell41Nav.Servers);
            mouseClick(item("navBar41Back"));
            compare(nav.top, Shell41Nav.Advanced);
            patch({ serverMode: "auto" });
            verify(!item("advancedServers").visible);
            verify(!item("advancedServersSection").visible);
            // While subscriptions are locked the additions are off.
            patch({ subLocked: true });
            verify(!item("advancedAdd").hasAction);
            verify(!item("advancedFromQr").hasAction);
        }

        function test_busyRowsTakeNoTaps() {
            nav.select(Shell41Nav.Settings);
            patch({ checkingUpdates: true, autostartBusy: true });
            const check = item("settingsCheckUpdates");
            verify(!check.chevron);
            verify(!check.hasTap);
            verify(item("settingsUpdateSpinner"));
            mouseClick(check);
            const autostart = item("settingsAutostart");
            compare(autostart.switchValue, true);
            verify(!autostart.hasTap);
            mouseClick(autostart);
            compare(root.calls, []);
            patch({ checkingUpdates: false, autostartBusy: false });
            mouseClick(item("settingsCheckUpdates"));
            mouseClick(item("settingsAutostart"));
            compare(root.calls, ["checkUpdates", "autostart=false"]);
        }

        function test_keyboardReachesTheTabs() {
            const settingsTab = item("tab41:gear");
            settingsTab.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Return);
            compare(nav.tab, Shell41Nav.Settings);
        }

        function test_theAppsRowOpensThePerApplicationPage() {
            nav.select(Shell41Nav.Mode);
            mouseClick(item("modeApps"));
            compare(nav.top, Shell41Nav.WindowsVpnApps);
            tryVerify(() => item("windowsVpnApps41Page") !== null, patience);
            compare(item("subPage41Bar").title, "Apps");
            verify(nav.back());
            compare(nav.top, -1);
        }

        function test_theSpeedTestRowOpensItsPage() {
            nav.select(Shell41Nav.Settings);
            item("settingsAdvanced").activate();
            item("advancedSpeedtest").activate();
            compare(nav.top, Shell41Nav.Speedtest);
            tryVerify(() => item("speedtest41Page") !== null, patience);
            // No VPN here: the page asks for it and offers no test.
            tryCompare(item("speedtest41-status"), "text", "Turn on VPN", patience);
            compare(item("speedtest41-main").label, "Measure");
            verify(!item("speedtest41-main").hasAction);
            verify(!item("speedtest41-export").on);
            verify(nav.back());
            compare(nav.top, Shell41Nav.Advanced);
        }
    }
}
