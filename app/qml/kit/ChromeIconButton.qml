import QtQuick
import QtQuick.Controls
import Mirvo

// A 40 by 32 icon button of the window bar (the pin).
AbstractButton {
    id: button
    required property DesktopWindowChromeState chrome
    property string tooltip
    property string iconName
    property bool active
    property color primary: Theme41.primary

    implicitWidth: 40
    implicitHeight: 32
    hoverEnabled: true
    Tip41 {
        text: button.tooltip
        shown: button.hovered
    }

    background: Rectangle {
        color: button.chrome.iconButtonFill(button.chrome.dark, button.hovered)
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    contentItem: Item {
        StandardIcon41 {
            anchors.centerIn: parent
            name: button.iconName
            size: 16
            width: 16
            height: 16
            color: button.chrome.iconColor(button.chrome.dark, button.active, button.primary)
        }
    }
}
