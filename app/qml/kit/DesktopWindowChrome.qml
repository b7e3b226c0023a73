import QtQuick
import QtQuick.Controls
import Mirvo

// The frame of the frameless window: a 32 px bar (status dot and text, pin, minimise, close), an
// optional 40 px page title row, and the navigator with the pages below. The runner drags the
// window by the bar (and by the title row while it tells the runner the row is shown), left of
// the 132 px of buttons.
Item {
    id: chrome
    property alias navigator: navigator
    property Component homePage
    property string statusText
    property color statusColor
    property string pageTitle
    property bool alwaysOnTop
    property bool showPageTitleRow
    property bool dark: Theme41.dark
    property color barColor
    property Component footer
    // The caption band's height (with the page title row when shown): pages start below it.
    readonly property real bandHeight: bar.height
    // The always-on-top change callback: receives the new value.
    signal alwaysOnTopChangeRequested(bool value)
    signal subRouteOpen(bool open)

    DesktopWindowChromeState {
        id: chromeState
        dark: chrome.dark
        barColorGiven: chrome.barColor
        showPageTitleRow: chrome.showPageTitleRow
    }

    Rectangle {
        id: bar
        objectName: "chromeBar"
        width: parent.width
        height: column.height
        color: chromeState.barColor

        Column {
            id: column
            width: parent.width

            Item {
                objectName: "titleBar"
                width: parent.width
                height: 32

                Row {
                    anchors.fill: parent

                    Item { width: 12; height: 32 }
                    Rectangle {
                        objectName: "statusDot"
                        width: 8
                        height: 8
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: chrome.statusColor
                    }
                    Item { width: 8; height: 32 }
                    Text {
                        objectName: "statusText"
                        width: parent.width - 12 - 8 - 8 - pin.width - captions.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: chrome.statusText
                        color: chromeState.statusTextColor
                        font.family: Theme41.textFamily
                        font.pixelSize: 13
                        lineHeight: 1.2
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    ChromeIconButton {
                        id: pin
                        objectName: "pinButton"
                        chrome: chromeState
                        tooltip: chromeState.pinTooltip
                        iconName: chromeState.pinIcon(chrome.alwaysOnTop)
                        active: chrome.alwaysOnTop
                        onClicked: chrome.alwaysOnTopChangeRequested(chromeState.pinToggled(chrome.alwaysOnTop))
                    }
                    WindowCaptionButtons {
                        id: captions
                        chrome: chromeState
                    }
                }
            }

            Rectangle {
                visible: chrome.showPageTitleRow
                width: parent.width
                height: 1
                color: chromeState.dividerColor
            }

            Item {
                objectName: "pageTitleRow"
                visible: chrome.showPageTitleRow
                width: parent.width
                height: 40

                Text {
                    x: 16
                    width: parent.width - 16 - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: chrome.pageTitle
                    color: chromeState.titleColor
                    font.family: Theme41.textFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    lineHeight: 1.2
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: chromeState.dividerColor
            }
        }
    }

    DesktopShellNavigator {
        id: navigator
        objectName: "desktopNavigator"
        anchors.top: bar.bottom
        anchors.bottom: footerLoader.top
        width: parent.width
        homePage: chrome.homePage
        onSubRouteOpen: open => chrome.subRouteOpen(open)
    }

    Loader {
        id: footerLoader
        anchors.bottom: parent.bottom
        width: parent.width
        sourceComponent: chrome.footer
        height: implicitHeight
    }
}
