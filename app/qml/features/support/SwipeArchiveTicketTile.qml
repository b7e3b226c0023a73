pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// One ticket of the list: its subject (two lines at most), its status and unread badge, a
// chevron. A swipe to the left past a third of the width asks the list to archive it: the row
// waits aside until the list settles, then goes (the list drops it) or slides back. A long press
// or a right click opens the sheet whose "Archive" needs no confirmation.
Item {
    id: tile

    required property var ticket
    property string archiveLabel: "Archive"
    property string cancelLabel: "Cancel"
    // The list state whose actions the row calls and whose archiveSettled it follows.
    property var list: null

    readonly property string ticketId: ticket.id
    property bool waiting: false

    objectName: "supportTicketRow:" + ticketId
    implicitHeight: content.implicitHeight
    clip: true

    function settle(archived) {
        waiting = false;
        if (!archived)
            row.x = 0;
    }
    function openSheet() {
        sheet.popup(tile, tile.width - sheet.width - 8, tile.height / 2);
    }

    // Behind the row: the archive box and its label at the right edge.
    Rectangle {
        objectName: "supportTicketSwipeBackground"
        anchors.fill: parent
        visible: row.x < 0
        color: SettingsKit.secondaryLabel
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Icon41 {
                anchors.verticalCenter: parent.verticalCenter
                name: "archive"
                size: 18
                color: "#FFFFFF"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tile.archiveLabel
                color: "#FFFFFF"
                font: Kit41.font(14, 600)
            }
        }
    }

    Rectangle {
        id: row
        width: tile.width
        height: content.implicitHeight
        // Opaque only while it covers the archive action: at rest the section's rounded box shows.
        color: x < 0 ? SettingsKit.groupedBackground : "transparent"

        Behavior on x {
            enabled: !drag.active
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }

        TvListTile {
            id: content
            objectName: "supportTicketTile"
            width: parent.width
            title: tile.ticket.subject
            titleMaximumLineCount: 2
            titleColor: SettingsKit.label
            subtitle: tile.ticket.statusLabel
            subtitleColor: SettingsKit.secondaryLabel
            leadingSize: 0
            trailing: Component {
                Row {
                    spacing: 8
                    SupportTicketUnreadBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tile.ticket.badge
                    }
                    Icon41 {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chev"
                        size: 16
                        color: SettingsKit.tertiaryLabel
                    }
                }
            }
        }
    }

    // Over the row: the swipe, the tap that opens it, the long press and right click for the sheet.
    Item {
        anchors.fill: parent
        DragHandler {
            id: drag
            target: null
            yAxis.enabled: false
            enabled: !tile.waiting
            property real startX: 0
            onActiveChanged: {
                if (active) {
                    startX = row.x;
                    return;
                }
                if (row.x < -tile.width / 3 && tile.list) {
                    tile.waiting = true;
                    row.x = -tile.width;
                    tile.list.swipeArchive(tile.ticketId);
                } else {
                    row.x = 0;
                }
            }
            onTranslationChanged: if (active) row.x = Math.min(0, startX + translation.x)
        }
        TapHandler {
            enabled: !tile.waiting
            onTapped: if (tile.list) tile.list.open(tile.ticketId)
            onLongPressed: tile.openSheet()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            enabled: !tile.waiting
            onTapped: tile.openSheet()
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }
    // By keyboard: Enter opens the ticket, the menu key opens its sheet.
    activeFocusOnTab: true
    Keys.onReturnPressed: if (tile.list) tile.list.open(tile.ticketId)
    Keys.onEnterPressed: if (tile.list) tile.list.open(tile.ticketId)
    Keys.onMenuPressed: tile.openSheet()
    Accessible.role: Accessible.Button
    Accessible.name: ticket.subject + ", " + ticket.statusLabel

    Connections {
        target: tile.list
        function onArchiveSettled(id, archived) {
            if (id === tile.ticketId)
                tile.settle(archived);
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: tile.activeFocus
        color: "transparent"
        border.color: Theme41.primary
        border.width: 2
    }

    Menu {
        id: sheet
        objectName: "supportTicketSheet"
        width: Math.min(280, tile.width - 16)
        background: Rectangle {
            radius: 12
            color: SettingsKit.groupedBackground
            border.color: SettingsKit.separator
            border.width: 1
        }
        MenuItem {
            enabled: false
            contentItem: Text {
                text: tile.ticket.subject
                color: SettingsKit.secondaryLabel
                font: Kit41.font(13, 600)
                elide: Text.ElideRight
                maximumLineCount: 2
                wrapMode: Text.Wrap
            }
            background: Item {}
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: SettingsKit.separator
            }
        }
        SheetAction {
            objectName: "supportTicketSheetArchive"
            text: tile.archiveLabel
            textColor: Theme41.pal.danger
            onTriggered: if (tile.list) tile.list.sheetArchive(tile.ticketId)
        }
        SheetAction {
            objectName: "supportTicketSheetCancel"
            text: tile.cancelLabel
            textColor: SettingsKit.label
        }
    }

    component SheetAction: MenuItem {
        id: action
        property color textColor
        contentItem: Text {
            text: action.text
            color: action.textColor
            font: Kit41.font(15, 600)
        }
        background: Rectangle {
            color: action.highlighted ? SettingsKit.separator : "transparent"
            radius: 8
        }
    }
}
