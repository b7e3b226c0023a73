import QtQuick
import Mirvo

// Minimise and close, side by side, as narrow as they are.
Row {
    id: buttons
    required property DesktopWindowChromeState chrome

    CaptionButton {
        objectName: "minimizeButton"
        chrome: buttons.chrome
        tooltip: buttons.chrome.minimizeTooltip
        iconName: "filled_remove"
        onClicked: buttons.chrome.minimizeWindow()
    }
    CaptionButton {
        objectName: "closeButton"
        chrome: buttons.chrome
        tooltip: buttons.chrome.closeTooltip
        iconName: "filled_close"
        close: true
        onClicked: buttons.chrome.closeWindow()
    }
}
