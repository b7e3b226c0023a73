import QtQuick
import QtQuick.Controls
import Mirvo

// A 40 by 40 action of the diagnostics page: an icon or a one-letter label, with its tooltip;
// without an action it is dimmed and does nothing.
AbstractButton {
    id: action

    property string iconName: ""
    property string label: ""
    property string tooltip
    property var tapAction: null
    readonly property bool hasAction: typeof tapAction === "function"

    implicitWidth: 40
    implicitHeight: 40
    enabled: hasAction
    opacity: hasAction ? 1 : 0.4
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Tip41 {
        text: action.tooltip
        shown: action.hovered
    }
    Accessible.name: tooltip !== "" ? tooltip : label
    onClicked: {
        const tap = tapAction;
        tap();
    }

    background: Rectangle {
        radius: 20
        color: Theme41.pal.text
        opacity: action.pressed ? 0.12 : (action.hovered || action.visualFocus ? 0.06 : 0)
    }
    contentItem: Item {
        Icon41 {
            visible: action.iconName !== ""
            anchors.centerIn: parent
            name: action.iconName
            size: 20
            strokeWidth: 2.2
            color: Theme41.pal.accentInk
        }
        Text {
            visible: action.label !== ""
            anchors.centerIn: parent
            text: action.label
            color: Theme41.pal.accentInk
            font: Kit41.font(18, 800)
            textFormat: Text.PlainText
        }
    }
}
