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
    // The window's navigator, where whole pages (the program picker) are pushed: the navigator
    // whose stack holds this shell as its home page.
    readonly property var navigator: StackView.view ? StackView.view.parent : null

    readonly property bool signedIn: model.signedIn === true
    readonly property int tab: nav ? nav.tab : Shell41Nav.Home
    readonly property int topSub: nav ? nav.top : -1
    readonly property bool legacyVisible: signedIn
        && (topSub === Shell41Nav.LegacySupport || (tab === Shell41Nav.Support && topSub === -1))
    readonly property string layerKey: nav ? nav.layerKey : "tab:home"

    // The window's back request: a step of the sign-in wizard in view goes back to its first
    // screen; otherwise the navigation goes back. The earlier screens take none.
    function back() {
        if (legacyState.active)
            return false;
        const wizardShown = (tab === Shell41Nav.Subscription && topSub < 0) || topSub === Shell41Nav.Devices;
        if (wizardShown && Ui41Host.entry && Ui41Host.entry.systemBack())
            return true;
        return nav ? nav.back() : false;
    }

    LegacyShellState { id: legacyState }

    // With the v4.1 screens turned off (once the settings were read), the earlier screens.
    Loader {
        objectName: "legacyLayer"
        anchors.fill: parent
        active: legacyState.active
        // Loaded by file: this Qt's Loader cannot make a component bound to this file.
        source: "../../shell/LegacyShell.qml"
        onLoaded: {
            scaffold.bindPage(item);
            scaffold.bindLegacyLayer(item);
        }
    }
    function bindLegacyLayer(layer) {
        layer.legacy = legacyState;
    }
    function bindLegacySupport(tab) {
        tab.tabState = Qt.binding(() => legacyState.active ? null : Ui41Host.support);
        tab.navigator = Qt.binding(() => scaffold.navigator);
        // As the Support tab it has the tabs' large title; pushed as a page, its bar names it.
        tab.title = Qt.binding(() => scaffold.nav === null || scaffold.topSub === Shell41Nav.LegacySupport ? ""
                                     : scaffold.nav.tabLabel(Shell41Nav.Support, Ui41Host.russian));
    }

    // Until the shell is mounted and its settings were read only the background shows: a stored
    // choice of the earlier screens must not flash the v4.1 ones first.
    Desktop41Column {
        id: column
        anchors.fill: parent
        visible: scaffold.nav !== null && !legacyState.active && legacyState.ready
        enabled: visible

        // A hidden item is still built and painted: the tab's page (Home with its figure, cards
        // and pictures) is made only once the column first shows, so the first frame, drawn while
        // the settings are read, is not kept waiting for a page it cannot show.
        property bool opened: false
        onVisibleChanged: if (visible) opened = true
        Component.onCompleted: if (visible) opened = true

        ColumnLayout {
            spacing: 0

            Item {
                id: body
                Layout.fillWidth: true
                Layout.fillHeight: true

                // A tab's page; a new one for every layer key.
                Loader {
                    id: mainLayer
                    objectName: "shell41MainLayer"
                    anchors.fill: parent
                    visible: !scaffold.legacyVisible && scaffold.topSub < 0
                    source: !column.opened || scaffold.legacyVisible || scaffold.topSub >= 0 ? "" : scaffold.tabPage(scaffold.tab)
                    onLoaded: scaffold.bindPage(item)
                }

                // The sub-route on top: its bar and its page.
                SubPage41 {
                    anchors.fill: parent
                    visible: !scaffold.legacyVisible && scaffold.topSub >= 0
                    nav: scaffold.nav
                    sub: scaffold.topSub
                    showBar: scaffold.topSub !== Shell41Nav.TvVpnApps

                    Loader {
                        objectName: "shell41SubLayer"
                        source: scaffold.legacyVisible || scaffold.topSub < 0 ? "" : scaffold.subPage(scaffold.topSub)
                        onLoaded: scaffold.bindPage(item)
                    }
                }

                // The older support page, kept while signed in, out of the focus chain unless shown.
                SubPage41 {
                    objectName: "shell41LegacyLayer"
                    anchors.fill: parent
                    visible: scaffold.legacyVisible
                    enabled: scaffold.legacyVisible
                    nav: scaffold.nav
                    sub: Shell41Nav.LegacySupport
                    showBar: scaffold.topSub === Shell41Nav.LegacySupport

                    // The earlier screens hold their own support tab: one listener per request.
                    // Built once signed in, the only time it can show. By file: this Qt's Loader
                    // cannot make a component bound to this file.
                    Loader {
                        objectName: "shell41LegacySupport"
                        active: scaffold.signedIn
                        source: "../../support/SupportTab.qml"
                        onLoaded: scaffold.bindLegacySupport(item)
                    }
                }
            }

            Column {
                Layout.fillWidth: true
                AppUpdateBottomBar {
                    width: parent.width
                }
                TabBar41 {
                    width: parent.width
                    nav: scaffold.nav
                    supportDot: scaffold.model.supportUnread === true
                }
            }
        }
    }

    // The page of a tab, and of a sub-route ("" for the pages other pieces build: their bar
    // above the background).
    function tabPage(tab) {
        switch (tab) {
        case Shell41Nav.Home: return "../home/Home41Page.qml";
        case Shell41Nav.Subscription: return "SubscriptionTab41.qml";
        case Shell41Nav.Mode: return "../settings/Mode41Page.qml";
        case Shell41Nav.Support: return "SupportTab41.qml";
        // With the v4.1 screens turned off, the earlier screens' settings list.
        default: return scaffold.model.ui41Active === false ? "../../settings/SettingsTab.qml" : "../settings/Settings41Page.qml";
        }
    }
    function subPage(sub) {
        switch (sub) {
        case Shell41Nav.Advanced: return "../settings/Advanced41Page.qml";
        case Shell41Nav.Servers: return "Servers41Page.qml";
        case Shell41Nav.Params: return "Params41Page.qml";
        case Shell41Nav.WindowsVpnApps: return "../apps/WindowsVpnApps41Page.qml";
        case Shell41Nav.TvVpnApps: return "../tv/TvVpnApps41Page.qml";
        case Shell41Nav.SubscriptionTransfer: return "../subscription/SubscriptionTransfer41Page.qml";
        case Shell41Nav.Speedtest: return "../speedtest/Speedtest41Page.qml";
        // Signed out, the sign-in stands in for the account's pages.
        case Shell41Nav.Devices:
            return Ui41Host.account.signedIn === true ? "../../account/Devices41Page.qml" : "../../account/SubscriptionEntry41Page.qml";
        case Shell41Nav.Renew:
        case Shell41Nav.TopUp:
            return Ui41Host.account.signedIn === true ? "../shop/SubscriptionShop41Page.qml" : "../../account/SubscriptionEntry41Page.qml";
        case Shell41Nav.Billing:
        case Shell41Nav.PaymentHistory:
        case Shell41Nav.Options:
            return Ui41Host.account.signedIn === true ? "../shop/SubscriptionBilling41Page.qml" : "../../account/SubscriptionEntry41Page.qml";
        default: return "";
        }
    }
    // Hands a loaded page what it shows and calls, as far as it takes them.
    function bindPage(page) {
        if (page.model !== undefined)
            page.model = Qt.binding(() => scaffold.model);
        if (page.actions !== undefined)
            page.actions = Qt.binding(() => scaffold.actions);
        if (page.nav !== undefined)
            page.nav = Qt.binding(() => scaffold.nav);
        if (page.navigator !== undefined)
            page.navigator = Qt.binding(() => scaffold.navigator);
        // The shop and the billing page serve more than one sub-route with one file.
        if (page.sub !== undefined)
            page.sub = Qt.binding(() => scaffold.topSub);
        if (page.backAction !== undefined)
            page.backAction = () => scaffold.back();
        if (page.objectName === "tv41-vpn-apps")
            scaffold.bindTvApps(page);
    }
    // The TV page's application list is the shell's; its list of installed applications is
    // loaded as it opens.
    function bindTvApps(page) {
        page.apps = Qt.binding(() => settingsState.bypassApps);
        page.selectedIds = Qt.binding(() => settingsState.bypassSelected);
        page.filterMode = Qt.binding(() => settingsState.bypassMode);
        page.showSystemApps = Qt.binding(() => settingsState.bypassShowSystemApps);
        page.loading = Qt.binding(() => settingsState.bypassLoading);
        page.loadError = Qt.binding(() => settingsState.bypassLoadError);
        page.persistModeAction = mode => settingsState.setBypassMode(mode);
        page.setAppCheckedAction = (id, checked) => settingsState.setBypassAppChecked(id, checked);
        page.showSystemAppsAction = show => settingsState.setBypassShowSystemApps(show);
        page.refreshAction = () => settingsState.loadBypassApps();
        settingsState.loadBypassApps();
    }
    ShellSettingsState { id: settingsState }
}
