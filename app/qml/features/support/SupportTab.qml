pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The support tab: the list of active tickets on the grouped background, with the "Archive &
// closed" pill floating over its bottom-right corner and the message bar at the bottom. The pages
// the tab opens (a thread, a new ticket, the inactive tickets) go onto `navigator`.
Rectangle {
    id: tab
    objectName: "supportTab"

    property SupportTabState tabState: null
    // The window's navigator (a StackView); without one nothing is opened.
    property var navigator: null
    // The large title at the top of the list; none where a bar names the page.
    property string title: ""

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    color: SettingsKit.groupedPageBackground

    // The pages shown for the tab state. When that state goes (the session ended) or another
    // takes its place, its pages have nothing left to show and close with it.
    property var shownPages: []
    onTabStateChanged: tab.closeShownPages()
    // A destroyed page reads as having no StackView; a popped one as standing at no index.
    function stillShown(shown) {
        return shown.StackView !== undefined && shown.StackView.index >= 0;
    }
    function closeShownPages() {
        let lowest = -1;
        for (const shown of tab.shownPages) {
            if (tab.stillShown(shown) && (lowest < 0 || shown.StackView.index < lowest))
                lowest = shown.StackView.index;
        }
        tab.shownPages = [];
        // Whatever was opened over them goes too.
        while (lowest > 0 && tab.navigator && tab.navigator.depth > lowest) {
            if (!tab.navigator.pop())
                break;
        }
    }

    SupportTicketListBody {
        anchors.fill: parent
        list: tab.tabState !== null ? tab.tabState.list : null
        emptyText: tab.t("No tickets yet. Tap New to contact support.",
                         "Обращений пока нет. Нажмите «Новое», чтобы написать в поддержку.")
        newLabel: tab.t("New", "Новое")
        retryLabel: tab.t("Retry", "Повторить")
        archiveLabel: tab.t("Archive", "Архивировать")
        cancelLabel: tab.t("Cancel", "Отмена")
        title: tab.title
    }

    // "Archive & closed", floating over the list.
    Rectangle {
        id: pill
        objectName: "supportArchivePill"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: pillRow.implicitWidth + 28
        height: 40
        radius: height / 2
        color: SettingsKit.groupedBackground
        border.color: SettingsKit.separator
        border.width: 1
        Accessible.role: Accessible.Button
        Accessible.name: pillText.text

        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            Icon41 {
                anchors.verticalCenter: parent.verticalCenter
                name: "archive"
                size: 18
                color: Theme41.primary
            }
            Text {
                id: pillText
                anchors.verticalCenter: parent.verticalCenter
                text: tab.t("Archive & closed", "Архив и закрытые")
                color: Theme41.primary
                font: Kit41.font(14, 600)
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: if (tab.tabState !== null) tab.tabState.openInactive()
        }
    }

    // The message bar: a failed archive's text for a few seconds.
    AppSnackBar {
        id: messageBar
        objectName: "supportMessageBar"
        hostWidth: tab.width
        hostHeight: tab.height
        bottomMargin: 16 + pill.height + 8
        shown: false
        text: ""
        glyphIcon: "filled_cancel"
        glyphColor: Theme41.error
        Timer {
            id: messageTimer
            interval: 4000
            onTriggered: messageBar.shown = false
        }
    }
    Connections {
        target: tab.tabState !== null ? tab.tabState.list : null
        function onMessage(text) {
            messageBar.text = text;
            messageBar.shown = true;
            messageTimer.restart();
        }
    }

    Connections {
        target: tab.tabState
        function onPageRequested(request, page, args) {
            const pages = {thread: threadPage, newTicket: newTicketPage, inactive: inactivePage};
            if (!tab.navigator || pages[page] === undefined) {
                tab.tabState.pageClosed(request);
                return;
            }
            const shown = tab.navigator.push(pages[page], {pageState: args.state});
            tab.shownPages = tab.shownPages.filter(tab.stillShown).concat([shown]);
            shown.backRequested.connect(() => { if (tab.navigator.currentItem === shown) tab.navigator.pop(); });
            // The tab state watches the page's end itself: it may be gone before the page is.
            tab.tabState.pageShown(request, shown);
        }
        function onPageCloseRequested(request, shown) {
            if (tab.navigator && tab.navigator.currentItem === shown)
                tab.navigator.pop();
        }
    }
    Component {
        id: threadPage
        SupportTicketThreadPage {
            navigator: tab.navigator
        }
    }
    Component {
        id: newTicketPage
        SupportNewTicketPage {}
    }
    Component {
        id: inactivePage
        SupportInactiveTicketsPage {}
    }
}
