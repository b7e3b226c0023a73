import QtQuick
import Mirvo

// A dialog's action button: the default action in bold, a destructive one in the error colour.
TvFocusable {
    id: action

    property string text
    property var pressAction: null
    property bool isDefaultAction: false
    property bool isDestructiveAction: false

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 44

    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: action.text
        color: action.isDestructiveAction ? Theme41.error : Theme41.primary
        font.family: Theme41.textFamily
        font.pixelSize: 17
        font.weight: action.isDefaultAction ? Font.DemiBold : Font.Normal
    }
    MouseArea {
        anchors.fill: parent
        enabled: typeof action.pressAction === "function"
        onClicked: { const press = action.pressAction; press(); }
    }
}
