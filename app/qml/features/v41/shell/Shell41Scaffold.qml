pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The v4.1 tab shell: the page the navigation names above the tab bar, in the desktop column.
// While signed in the older support page stays built (hidden unless it is the one shown).
Item {
    id: scaffold
    objectName: "shell41Scaffold"

    property var model: ({})
    property var actions: null
    property Shell41Nav nav: null
    // The window's navigator, where whole pages (the program picker, the log) are pushed.
    property var navigator: null

    readonly property bool ru: Ui41Services.russian
    readonly property bool signedIn: model.signedIn === true
    readonly property int tab: nav ? nav.tab : Shell41Nav.Home
    readonly property int top: nav ? nav.top : -1
    readonly property bool legacyVisible: signedIn
        && (top === Shell41Nav.LegacySupport || (tab === Shell41Nav.Support && top === -1))
    readonly property string layerKey: nav ? nav.layerKey : "tab:home"

    function t(en, ruText) { return ru ? ruText : en; }
    function call(name, ...args) {
        if (actions && typeof actions[name] === "function")
            actions[name](...args);
    }
    // The window's back request: true when the screens took it.
    function back() { return nav ? nav.back() : false; }

    // Until the shell is mounted only the background shows.
    Desktop41Column {
        anchors.fill: parent
        visible: scaffold.nav !== null

        ColumnLayout {
            spacing: 0

            Item {
                id: body
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    id: mainLayer
                    objectName: "shell41MainLayer"
                    anchors.fill: parent
                    visible: !scaffold.legacyVisible
                    // A new layer for every layer key.
                    sourceComponent: scaffold.legacyVisible ? null : scaffold.layerFor(scaffold.layerKey)
                }

                // The older support page, kept while signed in, out of the focus chain unless shown.
                Loader {
                    id: legacyLayer
                    objectName: "shell41LegacyLayer"
                    anchors.fill: parent
                    active: scaffold.signedIn
                    visible: scaffold.legacyVisible
                    enabled: scaffold.legacyVisible
                    sourceComponent: SubPage41 {
                        nav: scaffold.nav
                        sub: Shell41Nav.LegacySupport
                        showBar: scaffold.top === Shell41Nav.LegacySupport
                        page: placeholderPage
                    }
                }
            }

            Column {
                Layout.fillWidth: true
                TabBar41 {
                    width: parent.width
                    nav: scaffold.nav
                    supportDot: scaffold.model.supportUnread === true
                }
            }
        }
    }

    function layerFor(key) {
        switch (key) {
        case "tab:home": return homeLayer;
        case "tab:subscription": return subscriptionLayer;
        case "tab:mode": return modeLayer;
        case "tab:support": return supportLayer;
        case "tab:settings": return settingsLayer;
        default: return subLayer;
        }
    }

    Component {
        id: homeLayer
        Home41Page { model: scaffold.model; actions: scaffold.actions; nav: scaffold.nav }
    }
    Component {
        id: modeLayer
        Mode41Page { model: scaffold.model; actions: scaffold.actions; nav: scaffold.nav }
    }
    Component {
        id: settingsLayer
        Settings41Page { model: scaffold.model; actions: scaffold.actions; nav: scaffold.nav }
    }
    Component {
        id: subscriptionLayer
        ColumnLayout {
            spacing: 0
            NavBar41 {
                Layout.fillWidth: true
                title: scaffold.t("Subscription", "Подписка")
                backLabel: scaffold.t("Back", "Назад")
            }
            Item { Layout.fillWidth: true; Layout.fillHeight: true }
            Btn41 {
                objectName: "shellShareSubscription"
                Layout.fillWidth: true
                Layout.margins: 16
                kind: Kit41.Out
                icon: "qr"
                label: scaffold.t("Share / receive subscription", "Поделиться / получить подписку")
                tapAction: () => scaffold.nav.open(Shell41Nav.SubscriptionTransfer)
            }
        }
    }
    Component {
        id: supportLayer
        ScrollPage41 {
            objectName: "shellSupportSignedOut"
            Section41 { label: scaffold.t("Support", "Поддержка") }
            Caption41 {
                objectName: "shellSupportCaption"
                text: scaffold.t("Sign in to contact support and view your tickets.",
                                 "Войдите в аккаунт, чтобы написать в поддержку и увидеть свои обращения.")
            }
            Item { height: 16 }
            Btn41 {
                objectName: "shellSupportSignIn"
                kind: Kit41.Pri
                label: scaffold.t("Sign in", "Войти")
                tapAction: () => scaffold.call("onSignIn")
            }
        }
    }
    Component {
        id: subLayer
        SubPage41 {
            nav: scaffold.nav
            sub: scaffold.top
            showBar: scaffold.top !== Shell41Nav.TvVpnApps
            page: scaffold.subPageFor(scaffold.top)
        }
    }

    function subPageFor(sub) {
        switch (sub) {
        case Shell41Nav.Advanced: return advancedPage;
        case Shell41Nav.Servers: return serversPage;
        case Shell41Nav.Params: return paramsPage;
        case Shell41Nav.WindowsVpnApps: return appsPage;
        case Shell41Nav.TvVpnApps: return tvAppsPage;
        default: return placeholderPage;
        }
    }

    Component {
        id: advancedPage
        Advanced41Page { model: scaffold.model; actions: scaffold.actions; nav: scaffold.nav }
    }
    Component {
        id: serversPage
        Servers41Page {}
    }
    Component {
        id: paramsPage
        Params41Page { model: scaffold.model; actions: scaffold.actions; nav: scaffold.nav }
    }
    Component {
        id: appsPage
        WindowsVpnApps41Page { nav: scaffold.nav; navigator: scaffold.navigator }
    }
    Component {
        id: tvAppsPage
        TvVpnApps41Page { backAction: () => scaffold.nav.close() }
    }
    // The pages other pieces build: the bar above a page of the background.
    Component {
        id: placeholderPage
        Rectangle { color: Theme41.pal.bg }
    }
}
