pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Mirvo

// Every stored server, subscription by subscription, as rows, one-line rows or panel cards (the
// layout chosen in the settings): a tap selects one, a long press shows what can be learnt about
// its host (a developer option); each subscription can be pinged or checked for blocking, each
// server pinged alone, and results arrive row by row. The selected server's row stands in the
// middle once the list is shown.
Rectangle {
    id: page
    objectName: "servers41Page"

    // Whoever shows a server's details listens to `rows.infoRequested`.
    readonly property alias rows: serverRows

    color: Theme41.pal.bg

    // The panel grid of the list's width: cards of at least 268 px, 8 px apart.
    readonly property var panelGrid: serverRows.panelGrid(list.width, Screen.width)

    ServerRows41 {
        id: serverRows
        columns: page.panelGrid.columns
    }
    Connections {
        target: serverRows
        function onInfoRequested(subscriptionId, raw) { Ui41Host.openServerInfo(raw); }
    }

    Text {
        objectName: "serversEmpty"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: list.count === 0
        text: Ui41Host.russian ? "Нет подписок.\nДобавьте подписку, чтобы начать."
                               : "No subscriptions.\nAdd a subscription to get started."
        color: Theme41.pal.text
        font: Kit41.font(16, 700)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // Said above the list while picking a node in AUTO is not possible.
    Text {
        id: pickNote
        objectName: "autoPickNote"
        x: 12
        width: parent.width - 24
        visible: serverRows.pickNote !== ""
        height: visible ? implicitHeight : 0
        topPadding: 8
        bottomPadding: 4
        text: serverRows.pickNote
        color: Theme41.pal.text2
        font: Kit41.font(12.5, 600)
        wrapMode: Text.Wrap
    }

    ListView {
        id: list
        objectName: "serversList"
        anchors.fill: parent
        anchors.topMargin: pickNote.height
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        clip: true
        model: serverRows.model
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: entry
            required property int index
            required property var model

            readonly property bool isHeader: model.kind === "sub"

            width: list.width
            height: isHeader ? header.height : serverRow.height + panelLine.height

            // ---- A subscription: its title and its sweep actions ----
            Item {
                id: header
                objectName: "serversHeader:" + entry.model.title
                visible: entry.isHeader
                width: parent.width
                height: visible ? Math.max(headerTitle.implicitHeight, actions.implicitHeight) + 22 : 0

                Text {
                    id: headerTitle
                    anchors.left: parent.left
                    anchors.right: actions.left
                    anchors.rightMargin: 8
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    text: Kit41.sectionText(entry.model.title ?? "")
                    color: Theme41.pal.text2
                    font: Kit41.font(12, 800, 0.6)
                    elide: Text.ElideRight
                    leftPadding: 4
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    spacing: 6

                    Text {
                        objectName: "sweepElapsed"
                        visible: entry.model.running === true
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.model.runningText ?? ""
                        color: Theme41.pal.accentInk
                        font: Kit41.font(12.5, 800)
                    }
                    Btn41 {
                        objectName: "pingSubscription"
                        visible: entry.model.running !== true
                        kind: Kit41.Out
                        minHeight: 30
                        icon: "ping"
                        label: Ui41Host.russian ? "Пинг" : "Ping"
                        tapAction: () => serverRows.pingSubscription(entry.index)
                    }
                    Btn41 {
                        objectName: "tspuSubscription"
                        visible: entry.model.running !== true
                        kind: Kit41.Out
                        minHeight: 30
                        label: Ui41Host.russian ? "ТСПУ" : "TSPU"
                        tapAction: () => serverRows.tspuSubscription(entry.index)
                    }
                    Btn41 {
                        objectName: "cancelPing"
                        visible: entry.model.running === true
                        kind: Kit41.Warn
                        minHeight: 30
                        label: Ui41Host.russian ? "Отмена" : "Cancel"
                        tapAction: entry.model.cancelling === true ? null : () => serverRows.cancelPing(entry.index)
                    }
                }
            }

            // ---- A server, in the list or compact layout ----
            ServerRow {
                id: serverRow
                objectName: "serverRow:" + (entry.model.title ?? "")
                visible: entry.model.kind === "server"
                width: parent.width
                height: visible ? implicitHeight : 0
                row: entry.model ?? ({})
                compact: serverRows.layout === "compact"
                selectAction: () => serverRows.select(entry.index)
                infoAction: () => serverRows.requestInfo(entry.index)
                pingAction: () => serverRows.pingRow(entry.index)
            }

            // ---- A line of panel cards ----
            Item {
                id: panelLine
                objectName: "panelLine"
                visible: entry.model.kind === "panels"
                width: parent.width
                height: visible ? cards.height + 8 : 0

                Row {
                    id: cards
                    x: 4
                    spacing: 8
                    Repeater {
                        // By count, so that a new result redraws the cards instead of replacing them.
                        model: panelLine.visible ? (entry.model.cards ?? []).length : 0
                        ServerPanelCard {
                            required property int index
                            objectName: "serverCard:" + (row.title ?? "")
                            width: page.panelGrid.cardWidth
                            row: (entry.model.cards ?? [])[index] ?? ({})
                            selectAction: () => serverRows.select(entry.index, index)
                            infoAction: () => serverRows.requestInfo(entry.index, index)
                            pingAction: () => serverRows.pingRow(entry.index, index)
                        }
                    }
                }
            }
        }
    }

    ServersCenterCurrent41 {
        list: list
        currentIndex: list.count > 0 ? serverRows.selectedRow() : -1
    }
}
