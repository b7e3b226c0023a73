pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Every stored server, subscription by subscription: a tap selects one, a long press shows what
// can be learnt about its host (a developer option); each subscription can be pinged or checked
// for blocking, each row pinged alone, and results arrive row by row. The selected server's row
// stands in the middle once the list is shown.
Rectangle {
    id: page
    objectName: "servers41Page"

    // Whoever shows a server's details listens to `rows.infoRequested`.
    readonly property alias rows: serverRows

    color: Theme41.pal.bg

    ServerRows41 {
        id: serverRows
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

    ListView {
        id: list
        objectName: "serversList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        model: serverRows.model
        spacing: 6
        ScrollBar.vertical: ScrollBar {}
        header: Text {
            objectName: "autoPickNote"
            width: list.width
            visible: serverRows.pickNote !== ""
            height: visible ? implicitHeight + 10 : 0
            topPadding: 8
            text: serverRows.pickNote
            color: Theme41.pal.text2
            font: Kit41.font(12.5, 600)
            wrapMode: Text.Wrap
        }

        delegate: Item {
            id: entry
            required property int index
            required property var model

            readonly property bool isHeader: model.kind === "sub"

            width: list.width
            height: isHeader ? header.height : frame.height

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

            // ---- A server ----
            Rectangle {
                id: frame
                objectName: "serverRow:" + (entry.model.title ?? "")
                visible: !entry.isHeader
                width: parent.width
                height: visible ? Math.max(52, rowContent.implicitHeight + 16) : 0
                radius: 14
                color: Theme41.pal.card
                border.width: entry.model.highlighted === true ? 1.5 : 1
                border.color: entry.model.highlighted === true ? Theme41.pal.accent : Theme41.pal.line
                opacity: entry.model.dimmed === true ? 0.55 : (entry.model.unavailable === true ? 0.4 : 1)
                enabled: entry.model.dimmed !== true
                Accessible.role: Accessible.Button
                Accessible.name: (entry.model.title ?? "") + (entry.model.pingText ? ", " + entry.model.pingText : "")
                Accessible.selected: entry.model.selected === true

                TapHandler {
                    enabled: entry.model.locked !== true && entry.model.selected !== true
                    onTapped: serverRows.select(entry.index)
                }
                TapHandler {
                    objectName: "serverRowHold"
                    onLongPressed: serverRows.requestInfo(entry.index)
                }

                Row {
                    id: rowContent
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 14
                    anchors.rightMargin: 8
                    spacing: 8

                    Item {
                        width: 20
                        height: 20
                        anchors.verticalCenter: parent.verticalCenter
                        Icon41 {
                            anchors.centerIn: parent
                            visible: entry.model.selected === true
                            name: "check"
                            size: 20
                            strokeWidth: 2.6
                            color: Theme41.pal.accentInk
                        }
                    }
                    Column {
                        width: rowContent.width - 20 - tspuChip.width - pingCell.width - 3 * rowContent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "serverTitle"
                            width: parent.width
                            text: entry.model.title ?? ""
                            color: entry.model.locked === true ? Theme41.pal.text2 : Theme41.pal.text
                            font: Kit41.font(15, 800)
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "serverSubLine"
                            visible: text !== ""
                            width: parent.width
                            text: entry.model.subLine ?? ""
                            color: entry.model.subLineColor ?? Theme41.pal.text2
                            font: Kit41.font(12.5, 700)
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                    }
                    Rectangle {
                        id: tspuChip
                        objectName: "tspuVerdict"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (entry.model.tspuText ?? "") !== ""
                        width: visible ? tspuLabel.implicitWidth + 12 : 0
                        height: 20
                        radius: 10
                        color: entry.model.tspuBan === true ? Theme41.pal.danger : Theme41.pal.fill
                        Text {
                            id: tspuLabel
                            anchors.centerIn: parent
                            text: entry.model.tspuText ?? ""
                            color: entry.model.tspuBan === true ? Theme41.pal.onAccent : Theme41.pal.text2
                            font: Kit41.font(11, 800)
                        }
                    }
                    Item {
                        id: pingCell
                        width: 60
                        height: 22
                        anchors.verticalCenter: parent.verticalCenter

                        ServerRowSpinner41 {
                            objectName: "rowSpinner"
                            anchors.centerIn: parent
                            // The spinner takes the cell while a sweep waits for this row (the
                            // sub-line already says so for a row pinged alone).
                            visible: entry.model.pingPending === true && entry.model.busy !== true
                            radius: 8
                            label: entry.model.spinnerLabel ?? ""
                        }
                        ServerRowPingPill41 {
                            objectName: "pingCell"
                            anchors.fill: parent
                            visible: !(entry.model.pingPending === true && entry.model.busy !== true)
                            busy: entry.model.busy === true
                            text: entry.model.pingText ?? ""
                            textColor: entry.model.pingFailed === true ? Theme41.pal.danger : Theme41.pal.text2
                            label: Ui41Host.russian ? "Пинг сервера" : "Ping server"
                            tapAction: entry.model.canPing === true ? () => serverRows.pingRow(entry.index) : null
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
