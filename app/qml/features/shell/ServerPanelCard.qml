pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// One server in the panels layout: the selection tick beside two lines, the flag and title over
// the second line and the measurement cell, which start under the title. Taps, long presses and
// keys as on a row.
FocusScope {
    id: root

    property var row: ({})
    property var selectAction: null
    property var infoAction: null
    property var pingAction: null

    readonly property bool locked: row?.locked === true
    readonly property bool active: row?.active === true
    readonly property bool selected: row?.selected === true
    readonly property bool hasFlag: (row?.iso ?? "") !== ""
    readonly property color tickColor: row?.tickColor ?? Theme41.pal.accent
    property real chrome: active ? 2 : 0
    Behavior on chrome { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    implicitHeight: card.height + 4 + 2 * chrome
    activeFocusOnTab: true
    opacity: row?.dimmed === true ? 0.55 : (row?.unavailable === true ? 0.4 : 1)
    enabled: row?.dimmed !== true

    Accessible.role: Accessible.Button
    Accessible.name: (row?.title ?? "") + ((row?.pingText ?? "") !== "" ? ", " + row?.pingText : "")
    Accessible.selected: selected
    Accessible.onPressAction: root.tap()

    function tap() {
        if (locked || typeof selectAction !== "function")
            return;
        const act = selectAction;
        act();
    }
    function hold() {
        if (typeof infoAction !== "function")
            return;
        const act = infoAction;
        act();
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root.tap();
            event.accepted = true;
        } else if (event.key === Qt.Key_Menu) {
            root.hold();
            event.accepted = true;
        }
    }

    Repeater {
        model: root.active ? 3 : 0
        Rectangle {
            required property int index
            x: card.x - index
            y: card.y + 2 - index
            width: card.width + 2 * index
            height: card.height + 2 * index
            radius: card.radius + index
            color: "black"
            opacity: 0.10 / (index + 1.5)
        }
    }

    Rectangle {
        id: card
        objectName: "serverCard"
        y: 2 + root.chrome
        width: root.width
        height: lines.implicitHeight + 20
        radius: 12
        color: root.row?.fillColor ?? "transparent"
        border.width: 1
        border.color: root.selected ? Qt.rgba(root.tickColor.r, root.tickColor.g, root.tickColor.b, 0.45)
                    : root.activeFocus ? Theme41.pal.line : "transparent"

        ServerSelectionTick {
            id: tick
            x: 10
            y: 10
            selected: root.selected
            color: root.tickColor
        }

        Column {
            id: lines
            x: tick.x + tick.width + 8
            y: 10
            width: card.width - x - 8
            spacing: 6

            Row {
                width: parent.width
                spacing: 6
                CountryFlagDisplay {
                    objectName: "serverFlag"
                    visible: root.hasFlag
                    isoCode: root.row?.iso ?? ""
                    emoji: root.row?.flagEmoji ?? ""
                    size: 20
                }
                Text {
                    objectName: "serverTitle"
                    width: parent.width - (root.hasFlag ? 26 : 0)
                    text: root.row?.title ?? ""
                    color: Theme41.pal.text
                    font: Kit41.font(14, root.selected ? 600 : 500)
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
            Row {
                visible: !root.locked
                width: parent.width
                spacing: 0
                // Keeps the second line under the title rather than under the flag.
                Item { visible: root.hasFlag; width: 26; height: 1 }
                Text {
                    objectName: "serverSubLine"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - (root.hasFlag ? 26 : 0) - 52
                    text: root.row?.subLine ?? ""
                    color: root.row?.subLineColor ?? Theme41.pal.text2
                    font: Kit41.font(12, 500)
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                ServerPingCell {
                    id: pingCell
                    anchors.verticalCenter: parent.verticalCenter
                    width: 52
                    row: root.row
                    pill: true
                    pingAction: root.pingAction
                }
            }
        }

        TapHandler {
            onTapped: (eventPoint) => {
                root.forceActiveFocus();
                if (!pingCell.takesTapAt(card, eventPoint.position))
                    root.tap();
            }
            onLongPressed: root.hold()
        }
    }
}
