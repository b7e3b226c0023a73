import QtQuick
import Mirvo

// The earlier screens' Home tab. With a subscription: the dashboard card, the AUTO line, the
// last error and the subscription list. Without one: an add button in the header and a way to
// add a subscription from the clipboard or a QR code.
Rectangle {
    id: tab
    objectName: "legacyHome"

    property LegacyHomeState home: null
    readonly property bool hasSubs: home !== null && home.hasSubscriptions

    color: Theme41.dark ? "#000000" : "#F2F2F7"

    Item {
        id: header
        objectName: "legacyHomeHeader"
        x: tab.hasSubs ? 8 : 16
        y: 6
        width: tab.width - x - 8
        height: tab.hasSubs ? island.implicitHeight + 2 + 4 : 72 + 5

        DashboardIsland {
            id: island
            visible: tab.hasSubs
            y: 2
            width: parent.width
            home: tab.home
        }

        // Without subscriptions: the add button, and a spinner beside it while the shell works.
        Item {
            visible: !tab.hasSubs
            anchors.right: parent.right
            width: 62
            height: 72
            Icon41 {
                objectName: "legacyHomeBusy"
                visible: tab.home !== null && tab.home.busy
                x: 0
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                name: "busy"
                size: 22
                strokeWidth: 2.2
                color: Theme41.pal.text2
                RotationAnimator on rotation {
                    running: tab.home !== null && tab.home.busy
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
            Tv41Focus {
                id: add
                objectName: "legacyHomeAdd"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                circle: true
                action: () => { if (tab.home) tab.home.addSubscription(); }
                Accessible.role: Accessible.Button
                Accessible.name: Ui41Host.russian ? "Добавить подписку" : "Add subscription"
                Accessible.onPressAction: press()
                Rectangle {
                    anchors.fill: parent
                    radius: 13
                    color: Theme41.primary
                    Icon41 {
                        anchors.centerIn: parent
                        name: "plus"
                        size: 18
                        strokeWidth: 3
                        color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: add.press()
                }
            }
        }
    }

    Text {
        id: autoLine
        objectName: "legacyHomeAutoLine"
        anchors.top: header.bottom
        x: 16
        width: tab.width - 32
        visible: tab.hasSubs && text !== ""
        height: visible ? implicitHeight + 4 : 0
        text: tab.home ? tab.home.autoLine : ""
        color: Theme41.dark ? "#99EBEBF5" : "#993C3C43"
        font: Kit41.font(12, 600)
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }

    Text {
        id: errorLine
        objectName: "legacyHomeError"
        anchors.top: autoLine.bottom
        x: 16
        width: tab.width - 32
        visible: text !== ""
        height: visible ? implicitHeight : 0
        text: tab.home ? tab.home.errorText : ""
        color: Theme41.error
        font: Kit41.font(13, 600)
        wrapMode: Text.Wrap
    }

    Servers41Page {
        visible: tab.hasSubs
        anchors.top: errorLine.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        color: tab.color
    }

    // ---- No subscriptions yet ----
    Column {
        objectName: "legacyHomeEmpty"
        visible: !tab.hasSubs
        anchors.top: errorLine.bottom
        anchors.bottom: parent.bottom
        x: 24
        width: tab.width - 48
        topPadding: Math.max(24, (height - implicitHeight) / 2)
        spacing: 0

        Text {
            objectName: "legacyHomeEmptyText"
            width: parent.width
            text: Ui41Host.russian ? "Нет подписок.\nДобавьте подписку, чтобы начать."
                                   : "No subscriptions.\nAdd a subscription to get started."
            color: Theme41.onSurface
            font: Kit41.font(16, 500)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 24 }
        EmptyStateButton {
            objectName: "legacyHomeClipboard"
            width: parent.width
            filled: true
            icon: "clip"
            label: Ui41Host.russian ? "Из буфера" : "From clipboard"
            tapAction: () => { if (tab.home) tab.home.addFromClipboard(); }
        }
        Item { width: 1; height: 12 }
        EmptyStateButton {
            objectName: "legacyHomeQr"
            width: parent.width
            filled: false
            icon: "qr-scan"
            label: Ui41Host.russian ? "QR-код" : "QR code"
            tapAction: () => { if (tab.home) tab.home.addFromQr(); }
        }
    }

    component EmptyStateButton: Tv41Focus {
        id: button
        property bool filled
        property string icon
        property string label
        property var tapAction
        height: 48
        radius: 12
        action: tapAction
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: press()
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: button.filled ? Theme41.primary : (Theme41.dark ? "#1C1C1E" : "#FFFFFF")
        }
        Row {
            anchors.centerIn: parent
            spacing: 8
            Icon41 {
                anchors.verticalCenter: parent.verticalCenter
                name: button.icon
                size: 20
                strokeWidth: 2.2
                color: button.filled ? "white" : Theme41.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: button.filled ? "white" : Theme41.primary
                font: Kit41.font(15, button.filled ? 700 : 600)
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.press()
        }
    }
}
