import QtQuick
import Mirvo

// The root item: the window frame with the v4.1 tab shell as its home page. Every page sits
// inside the focus and tap feedback scopes; banners and dialogs appear above all of them.
Rectangle {
    id: root
    objectName: "mirvoRoot"

    color: Theme41.pal.bg
    Behavior on color { ColorAnimation { duration: 200 } }
    Accessible.name: "MirvoVPN · MIRVO"

    // The window's back request: a page pushed on the frame's navigator first, then the shell's
    // sub-routes and tabs; on a bare Home it is left to the window.
    function back() {
        if (dialogLayer.back())
            return true;
        if (chrome.navigator.depth > 1) {
            chrome.navigator.pop();
            return true;
        }
        const shell = chrome.navigator.currentItem;
        return shell && typeof shell.back === "function" ? shell.back() : false;
    }

    TvFocusScope {
        anchors.fill: parent

        TapHapticsScope {
            objectName: "tapHapticsScope"
            anchors.fill: parent

            DesktopWindowChrome {
                id: chrome
                objectName: "windowChrome"
                anchors.fill: parent
                barColor: Theme41.pal.bg
                homePage: shellPage
                // The earlier screens name the tab shown above it, unless a page of its own is open.
                pageTitle: legacyShell.pageTitle
                showPageTitleRow: legacyShell.active && legacyShell.tabIndex !== 0 && chrome.navigator.depth <= 1
                // The earlier screens tell the connection's state in the bar, and keep the update
                // bar under everything.
                statusText: legacyShell.active ? legacyShell.statusText : ""
                statusColor: legacyShell.active ? legacyShell.statusColor(legacyShell.statusTone, Theme41.dark) : "transparent"
                footer: legacyShell.active ? updateBar : null
                alwaysOnTop: legacyShell.alwaysOnTop
                onAlwaysOnTopChangeRequested: value => legacyShell.setAlwaysOnTop(value)
            }
        }
    }

    LegacyShellState {
        id: legacyShell
    }

    Component {
        id: updateBar
        AppUpdateBottomBar {}
    }

    Component {
        id: shellPage
        Shell41Scaffold {
            nav: Ui41Host.nav
            model: Ui41Host.model
            actions: Ui41Host.actions
        }
    }

    // The pages pushed on the navigator are named by file, so that neither they nor what they
    // import is read before one is first opened: the start reads only what the first screen shows.
    Connections {
        target: Ui41Host
        function onPageRequested(page) {
            if (page === "qrScan") {
                // The QR page answers once: with the text read, or with nothing when it goes.
                const scan = chrome.navigator.push(Qt.resolvedUrl("features/sharing/QrScanDesktopPage.qml"), {});
                let answered = false;
                const answer = (text) => {
                    if (answered)
                        return;
                    answered = true;
                    Ui41Host.finishQrScan(text);
                };
                scan.finished.connect((text) => { answer(text); chrome.navigator.pop(); });
                scan.Component.destruction.connect(() => answer(undefined));
                return;
            }
            if (page === "vpnNotice") {
                // The notice as information only: no consent, closed by its own buttons.
                const notice = chrome.navigator.push(Qt.resolvedUrl("features/legal/VpnProminentDisclosurePage.qml"),
                                                     {requireConsent: false});
                notice.answered.connect(() => chrome.navigator.pop());
                return;
            }
            const pages = {vpnLogs: "features/settings/VpnLogsPage.qml",
                           tunnelExclude: "features/settings/TunnelExcludeSettingsPage.qml",
                           developer: "features/v41/dev/DeveloperSettings41Page.qml",
                           lampDev: "features/v41/dev/LampDevPage41.qml",
                           shareSend: "features/sharing/ShareSendPage.qml",
                           shareReceive: "features/sharing/ShareReceivePage.qml",
                           advancedSettings: "features/settings/AdvancedSettingsPage.qml",
                           pingSettings: "features/settings/PingSettingsPage.qml",
                           about: "features/settings/AboutAppPage.qml",
                           privacyPolicy: "features/settings/PrivacyPolicyPage.qml"};
            const file = pages[page];
            if (!file)
                return;
            const shown = chrome.navigator.push(Qt.resolvedUrl(file), {});
            shown.backRequested.connect(() => chrome.navigator.pop());
        }
    }
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        onActivated: root.back()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: root.back()
    }

    ShellDialogLayer41 {
        id: dialogLayer
        topInset: chrome.bandHeight
    }
    ShellSheetLayer41 {}
    // Dialogs are built when they are first asked for and kept from then on: the start shows
    // none of them, and named by file, their files are not even read before.
    Loader {
        id: serverInfo
        anchors.fill: parent
        active: false
        source: "features/v41/servers/ServerInfoDialog41.qml"
    }
    Loader {
        id: secondFactor
        anchors.fill: parent
        active: false
        source: "features/account/SecondFactorDialog41.qml"
    }
    Connections {
        target: Ui41Host
        function onServerInfoRequested(content) {
            serverInfo.active = true;
            serverInfo.item.content = content;
            serverInfo.item.open();
        }
        function onSecondFactorRequested(dialog) {
            secondFactor.active = true;
            secondFactor.item.dialog = dialog;
            secondFactor.item.open();
        }
    }
    // The download dialog opens and closes itself with the download; once built it stays, so
    // that its closing is not cut short.
    Loader {
        id: updateDownload
        active: false
        source: "kit/AppUpdateDownloadDialog.qml"
        Component.onCompleted: if (AppUpdate41.dialogOpen) active = true
    }
    Connections {
        target: AppUpdate41
        function onChanged() {
            if (AppUpdate41.dialogOpen)
                updateDownload.active = true;
        }
    }
    AppUserBannerHost {}
}
