import QtQuick
import Mirvo

// A round 40 px icon button of the composer, announced with its label; its child is the icon.
Item {
    id: button

    property string label
    signal activated()

    implicitWidth: 40
    implicitHeight: 40
    opacity: enabled ? 1 : 0.4
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Keys.onReturnPressed: if (enabled) activated()
    Keys.onSpacePressed: if (enabled) activated()

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme41.pal.text
        opacity: mouse.pressed ? 0.1 : button.activeFocus ? 0.06 : 0
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activated()
    }
}
