import QtQuick
import Mirvo

// A choice chip: a rounded label, filled with the accent while selected. Without an action it
// shows its state and does nothing.
Tv41Focus {
    id: chip

    property string label
    property bool selected: false
    property var chooseAction: null

    action: chooseAction
    radius: 17
    ringGap: 3

    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chip.press()

    Rectangle {
        implicitWidth: Math.ceil(chipText.implicitWidth) + 28
        implicitHeight: 34
        radius: 17
        color: chip.selected ? Theme41.pal.accent : Theme41.pal.fill
        border.width: 1
        border.color: chip.selected ? Theme41.pal.accent : Theme41.pal.line

        Text {
            id: chipText
            anchors.centerIn: parent
            text: chip.label
            color: chip.selected ? Theme41.pal.onAccent : Theme41.pal.text
            font: Kit41.font(14, 700)
            Accessible.ignored: true
        }
        MouseArea {
            anchors.fill: parent
            enabled: chip.interactive
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.press()
        }
    }
}
