pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// One server in the list and compact layouts: the selection tick, the flag, the title and second
// line, and the measurement cell; a blue tint when selected, a lifted shadow while it carries the
// running tunnel, the accent frame and sweeping bar of a ping or switch on the v4.1 screens. A tap
// selects the server, a long press asks for its host information; a focused row reacts to Enter
// and Space alike.
FocusScope {
    id: root

    // The row's roles (a model entry, or a plain map in tests).
    property var row: ({})
    property bool compact: false
    property var selectAction: null
    property var infoAction: null
    property var pingAction: null

    // Each role is read once here: a model row answers every read anew, and a reused row reads
    // them all again for its next server.
    readonly property bool locked: row?.locked === true
    readonly property bool active: row?.active === true
    readonly property bool selected: row?.selected === true
    readonly property string title: row?.title ?? ""
    readonly property string pingText: row?.pingText ?? ""
    readonly property string iso: row?.iso ?? ""
    readonly property bool hasFlag: iso !== ""
    readonly property bool switchingHere: row?.busy === true && row?.switching === true
    readonly property bool dimmed: row?.dimmed === true
    readonly property bool highlighted: row?.highlighted === true
    // Made with the row, not at each server it shows.
    readonly property font titleFont: Kit41.font(14, 500)
    readonly property font selectedTitleFont: Kit41.font(14, 600)
    // Locked rows carry no v4.1 status, so no frame eats into their spacing.
    readonly property real statusInset: locked ? 0 : 1.5
    readonly property real padX: 8 - statusInset
    readonly property real padY: (compact ? 3.5 : 5.25) - statusInset
    property real chrome: active ? 2 : 0
    Behavior on chrome { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    implicitHeight: frame.height + 2 * (compact ? 0.6 : 1.05) + 2 * chrome
    activeFocusOnTab: true
    // Dimmed while another row is switched to; fainter still for a node AUTO cannot use now.
    opacity: dimmed ? 0.55 : (row?.unavailable === true ? 0.4 : 1)
    enabled: !dimmed

    Accessible.role: Accessible.Button
    Accessible.name: title + (pingText !== "" ? ", " + pingText : "")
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

    // The active-tunnel shadow: black at 10 %, 2 px down, softened over a few pixels.
    Repeater {
        model: root.active ? 3 : 0
        Rectangle {
            required property int index
            x: frame.x - index
            y: frame.y + 2 - index
            width: frame.width + 2 * index
            height: frame.height + 2 * index
            radius: frame.radius + index
            color: "black"
            opacity: 0.10 / (index + 1.5)
        }
    }

    Rectangle {
        id: frame
        objectName: "serverRowFrame"
        x: 4
        y: (root.compact ? 0.6 : 1.05) + root.chrome
        width: root.width - 8
        height: Math.max(content.implicitHeight, cellSlot.implicitHeight) + 2 * root.padY + 2 * root.statusInset
        radius: 10
        color: root.row?.fillColor ?? "transparent"
        border.width: root.locked ? 0 : 1.5
        // From a property of the row's, changed only when it changes: a border's colour set again,
        // even to the same colour, redraws the window, and the list hands every row its roles again
        // at each change of the program's state.
        border.color: root.highlighted ? Theme41.pal.accent
                    : root.activeFocus ? Theme41.pal.line : "transparent"

        // The tick, the flag and the texts, each centred on the tallest: placed rather than laid
        // out by a positioner, as a reused row moves nothing but the texts' height.
        Item {
            id: content
            x: root.padX + root.statusInset
            y: root.padY + root.statusInset
            width: frame.width - 2 * x
            implicitHeight: Math.max(tick.height, texts.implicitHeight)
            height: implicitHeight

            ServerSelectionTick {
                id: tick
                anchors.verticalCenter: parent.verticalCenter
                selected: root.selected
                color: root.row?.tickColor ?? Theme41.pal.accent
            }
            CountryFlagDisplay {
                objectName: "serverFlag"
                x: 28
                anchors.verticalCenter: parent.verticalCenter
                visible: root.hasFlag
                isoCode: root.iso
                emoji: root.row?.flagEmoji ?? ""
                size: 20
            }
            Column {
                id: texts
                x: root.hasFlag ? 54 : 28
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - x - (root.locked ? 0 : 6 + cellSlot.width)
                spacing: 1
                Text {
                    objectName: "serverTitle"
                    width: parent.width
                    text: root.title
                    color: Theme41.pal.text
                    font: root.selected ? root.selectedTitleFont : root.titleFont
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    maximumLineCount: root.compact || root.locked ? 1 : 2
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Text {
                    objectName: "serverSubLine"
                    visible: text !== ""
                    width: parent.width
                    text: root.row?.subLine ?? ""
                    color: root.row?.subLineColor ?? Theme41.pal.text2
                    font: Kit41.font(12, 500)
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }

        Item {
            id: cellSlot
            anchors.right: parent.right
            anchors.rightMargin: root.padX + root.statusInset
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.locked
            width: 68
            implicitHeight: root.compact ? 22 : 0
            height: Math.max(22, implicitHeight)

            ServerPingCell {
                id: pingCell
                anchors.fill: parent
                visible: !root.switchingHere
                row: root.row
                pill: true
                minHeight: root.compact ? 22 : 0
                pingAction: root.pingAction
            }
            // A switch of the core to this server; made only then, as the bar below.
            Repeater {
                model: root.switchingHere ? 1 : 0
                ServerRowSpinner41 {
                    objectName: "switchSpinner"
                    anchors.centerIn: parent
                    radius: 8
                    label: root.row?.spinnerLabel ?? ""
                }
            }
        }

        Repeater {
            model: root.row?.switching === true ? 1 : 0
            // By the frame's id: the bar is unparented before it goes, and `parent` is then null.
            ServerRowSweepBar41 {
                anchors.left: frame.left
                anchors.right: frame.right
                anchors.bottom: frame.bottom
                anchors.margins: 1.5
            }
        }

        TapHandler {
            onTapped: (eventPoint) => {
                root.forceActiveFocus();
                if (!pingCell.takesTapAt(frame, eventPoint.position))
                    root.tap();
            }
            onLongPressed: root.hold()
        }
    }
}
