import QtQuick
import QtQuick.Controls
import Mirvo

// A 46 by 32 caption button: minimise, or close (red while hovered).
AbstractButton {
    id: button
    required property DesktopWindowChromeState chrome
    property string tooltip
    property string iconName
    property bool close

    implicitWidth: 46
    implicitHeight: 32
    hoverEnabled: true
    Tip41 {
        text: button.tooltip
        shown: button.hovered
    }

    background: Rectangle {
        color: button.chrome.captionFill(button.chrome.dark, button.close, button.hovered)
    }
    contentItem: Item {
        StandardIcon41 {
            anchors.centerIn: parent
            name: button.iconName
            size: 16
            width: 16
            height: 16
            color: button.chrome.captionIconColor
        }
    }
}
