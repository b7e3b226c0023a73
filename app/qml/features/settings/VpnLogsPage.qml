pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Diagnostics logs": a tab per log, the search bar with the live refresh period, the active
// tab's pane, and the support archive at the bottom. VpnLogsPageState decides everything.
Rectangle {
    id: page
    objectName: "vpnLogsPage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()
    readonly property alias logsState: logs
    // The active tab's pane, when it exists.
    readonly property LogPane pane: paneHolder.count > 0 ? paneHolder.itemAt(0) as LogPane : null
    readonly property int matchCount: pane ? pane.model.matchCount : 0

    color: Theme41.pal.bg

    VpnLogsPageState {
        id: logs
        russian: page.ru
        onMessage: text => toast.show(text)
        onSearchTextChanged: resetNavigation.restart()
    }
    // Once the pane has taken the new search text: its cursor to the first match.
    Timer {
        id: resetNavigation
        interval: 0
        onTriggered: if (page.pane) page.pane.model.resetSearchNavigation()
    }

    FolderQuestionDialog {
        host: page
        questions: logs.folders
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The title bar with its four actions.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            spacing: 0

            LogsAction {
                objectName: "vpnLogsBack"
                iconName: "back"
                tooltip: page.t("Back", "Назад")
                tapAction: () => page.backRequested()
            }
            Text {
                Layout.fillWidth: true
                text: page.t("Diagnostics logs", "Логи диагностики")
                color: Theme41.pal.text
                font: Kit41.font(17, 800)
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            LogsAction {
                objectName: "vpnLogsRefresh"
                iconName: logs.fullRefreshRunning ? "busy" : "refresh"
                tooltip: page.t("Refresh tunnel log", "Обновить журнал туннеля")
                tapAction: logs.fullRefreshRunning ? null : () => logs.refresh()
            }
            LogsAction {
                objectName: "vpnLogsCopy"
                iconName: "copy"
                tooltip: page.t("Copy visible tab", "Копировать текущую вкладку")
                tapAction: () => logs.copyCurrent()
            }
            LogsAction {
                objectName: "vpnLogsShare"
                iconName: "share"
                tooltip: page.t("Share current tab", "Отправить текущую вкладку")
                tapAction: () => logs.shareAsText()
            }
            LogsAction {
                objectName: "vpnLogsMenu"
                iconName: "more"
                tooltip: ""
                tapAction: () => menu.popup()

                Menu {
                    id: menu
                    palette.window: Theme41.surfaceContainerHigh
                    palette.windowText: Theme41.pal.text
                    palette.base: Theme41.surfaceContainerHigh
                    palette.text: Theme41.pal.text
                    palette.light: Theme41.surfaceContainerHigh
                    palette.midlight: Theme41.pal.fill
                    palette.mid: Theme41.pal.line
                    palette.dark: Theme41.pal.line
                    palette.highlight: Theme41.pal.accent
                    palette.highlightedText: Theme41.pal.onAccent
                    MenuItem { text: page.t("Share as text", "Отправить как текст"); onTriggered: logs.shareAsText() }
                    MenuItem { text: page.t("Share as file", "Отправить файлом"); onTriggered: logs.shareAsText() }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "vpnLogsClearAll"
                        text: page.t("Clear all logs", "Очистить все логи")
                        onTriggered: logs.clearAllLogs()
                    }
                    MenuItem {
                        objectName: "vpnLogsClearTunnel"
                        text: page.t("Clear tunnel files", "Очистить файлы туннеля")
                        onTriggered: logs.clearTunnel()
                    }
                }
            }
        }

        TabBar {
            id: tabs
            objectName: "vpnLogsTabs"
            Layout.fillWidth: true
            currentIndex: logs.currentIndex
            onCurrentIndexChanged: logs.currentIndex = currentIndex
            background: Rectangle {
                color: Theme41.pal.bg
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme41.pal.line
                }
            }

            Repeater {
                model: logs.tabTitles
                // The kit's tab: the title alone, the chosen one in the accent with a bar under it.
                delegate: TabButton {
                    id: tab
                    required property string modelData
                    required property int index
                    readonly property bool chosen: tabs.currentIndex === index
                    objectName: "vpnLogsTab" + index
                    text: modelData
                    implicitHeight: 42
                    font: Kit41.font(14, chosen ? 800 : 600)
                    hoverEnabled: true
                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.chosen ? Theme41.pal.accentInk : Theme41.pal.text2
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        color: tab.hovered && !tab.chosen ? Theme41.pal.fill : "transparent"
                        Rectangle {
                            visible: tab.chosen
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(parent.width - 24, Math.max(tab.contentItem.implicitWidth + 16, 48))
                            height: 3
                            radius: 1.5
                            color: Theme41.pal.accent
                        }
                    }
                }
            }
        }

        // The search bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 6

            TextField41 {
                id: search
                objectName: "vpnLogsSearch"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                placeholderText: page.t("Search in current tab", "Поиск по текущей вкладке")
                leftPadding: 34
                inputMethodHints: Qt.ImhNoPredictiveText
                onTextChanged: logs.searchText = text
                onAccepted: logs.searchText = text

                Icon41 {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 18
                    color: Theme41.pal.text2
                }
            }
            ComboBox {
                id: period
                objectName: "vpnLogsPeriod"
                model: logs.periodLabels
                currentIndex: logs.periodIndex
                onActivated: index => logs.choosePeriodAt(index)
                implicitContentWidthPolicy: ComboBox.WidestText
                palette.button: Theme41.pal.card
                palette.buttonText: Theme41.pal.text
                palette.text: Theme41.pal.text
                palette.base: Theme41.pal.card
                palette.window: Theme41.pal.card
                palette.windowText: Theme41.pal.text
                palette.highlight: Theme41.pal.accent
                palette.highlightedText: Theme41.pal.onAccent
                palette.mid: Theme41.pal.line
                palette.dark: Theme41.pal.text2
                palette.light: Theme41.pal.card
                font: Kit41.font(13, 700)
                hoverEnabled: true
                leftPadding: 12
                rightPadding: 32
                // Framed as the search field beside it.
                background: Rectangle {
                    implicitHeight: search.implicitHeight
                    radius: 12
                    color: period.hovered ? Theme41.pal.fill : Theme41.pal.card
                    border.width: 1.5
                    border.color: period.activeFocus || period.popup.visible ? Theme41.pal.accent : Theme41.pal.faint
                }
                indicator: Icon41 {
                    x: period.width - width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chev"
                    size: 14
                    strokeWidth: 2.4
                    rotation: period.popup.visible ? -90 : 90
                    color: Theme41.pal.text2
                }
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: page.t("Auto-refresh tunnel log", "Автообновление журнала туннеля")
            }
        }
        RowLayout {
            objectName: "vpnLogsSearchNavigation"
            visible: logs.searchText !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 8
            spacing: 4

            Text {
                objectName: "vpnLogsCounter"
                Layout.fillWidth: true
                text: page.matchCount > 0 ? page.pane.model.matchPosition + " / " + page.matchCount
                                          : page.t("No matches", "Нет совпадений")
                color: Theme41.pal.text2
                font: Kit41.font(13, 700)
                textFormat: Text.PlainText
            }
            LogsAction {
                objectName: "vpnLogsPrev"
                label: "↑"
                tooltip: "↑"
                tapAction: page.matchCount > 0 ? () => page.pane.model.scrollToPrevMatch() : null
            }
            LogsAction {
                objectName: "vpnLogsNext"
                label: "↓"
                tooltip: "↓"
                tapAction: page.matchCount > 0 ? () => page.pane.model.scrollToNextMatch() : null
            }
            LogsAction {
                objectName: "vpnLogsClearSearch"
                label: "×"
                tooltip: "×"
                tapAction: () => search.text = ""
            }
        }

        // The active tab's pane, made anew for each tab.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4

            Repeater {
                id: paneHolder
                model: logs.activeId === "" ? [] : [logs.activeId]
                delegate: LogPane {
                    required property string modelData
                    objectName: "vpnLogsPane"
                    width: parent ? parent.width : 0
                    height: parent ? parent.height : 0
                    text: logs.activeText
                    emptyHint: logs.activeEmptyHint
                    searchText: logs.searchText
                    colourCoding: logs.activeColourCoding
                    russian: page.ru
                }
            }
        }

        Caption41 {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            text: page.t("Creates a ZIP with system parameters and all diagnostic logs (mSupport_date_UID).",
                         "Создаёт ZIP с параметрами системы и всеми журналами диагностики (mSupport_дата_UID).")
        }
        Btn41 {
            objectName: "vpnLogsArchive"
            Layout.fillWidth: true
            Layout.margins: 12
            kind: Kit41.Pri
            icon: logs.archiveRunning ? "busy" : "archive"
            label: page.t("Send technical info", "Отправить тех. информацию")
            tapAction: logs.archiveRunning ? null : () => logs.sendSupportBundle()
        }
    }

    // The page's short notices, at the bottom; each goes by itself.
    Rectangle {
        id: toast
        objectName: "vpnLogsToast"
        property string text

        function show(message) {
            text = message;
            visible = true;
            hide.restart();
        }

        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 90
        width: Math.min(parent.width - 32, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 20
        radius: 10
        color: Theme41.surfaceContainerHigh
        border.width: 1
        border.color: Theme41.pal.line

        Text {
            id: toastText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, page.width - 64)
            text: toast.text
            color: Theme41.pal.text
            font: Kit41.font(13, 700)
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Timer {
            id: hide
            interval: 4000
            onTriggered: toast.visible = false
        }
    }
}
