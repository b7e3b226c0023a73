import QtQuick
import Mirvo

// Covers the earlier screens while smart connect looks for a server and connects to it: a dimmed
// backdrop taking every press, a card with the journey and what happens, and Cancel. Gone the
// moment a cancel begins.
Item {
    id: overlay
    objectName: "smartConnectOverlay"

    property LegacyHomeState home: null

    visible: home !== null && home.overlayVisible
    onVisibleChanged: if (visible) forceActiveFocus()

    // Nothing beneath can be pressed, scrolled or typed into while it shows; Escape, Enter and
    // Space press Cancel, the one thing it offers.
    Keys.onPressed: event => {
        event.accepted = true;
        if ([Qt.Key_Escape, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space].includes(event.key) && !event.isAutoRepeat)
            cancel.press();
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "smartConnectBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    Column {
        id: box
        anchors.centerIn: parent
        width: Math.min(360, overlay.width) - 48
        spacing: 14

        Rectangle {
            objectName: "smartConnectCard"
            width: parent.width
            height: card.implicitHeight + 14 + 12
            radius: 22
            color: Theme41.surface
            border.width: 1.5
            border.color: Theme41.outline

            Column {
                id: card
                x: 14
                y: 14
                width: parent.width - 28
                SmartConnectProgressJourney {
                    width: parent.width
                    progress: overlay.home ? overlay.home.smartProgress : 0
                    // Hidden (the regular mode), no take-off runs: the shell's watchdog ends it.
                    departing: overlay.visible && overlay.home.departing
                    onDeparted: if (overlay.home) overlay.home.journeyDeparted()
                }
                LoopingMarqueeText {
                    objectName: "smartConnectText"
                    x: 10
                    width: parent.width - 20
                    height: 28
                    gap: 32
                    speed: 40
                    alignment: Qt.AlignHCenter
                    text: overlay.home ? overlay.home.overlayText : ""
                    color: Theme41.onSurface
                    font: Kit41.font(12, 600)
                }
            }
        }

        Tv41Focus {
            id: cancel
            objectName: "smartConnectCancel"
            width: parent.width
            height: cancelText.implicitHeight + 24
            radius: 14
            action: () => { if (overlay.home) overlay.home.cancelSmartConnect(); }
            Accessible.role: Accessible.Button
            Accessible.name: cancelText.text
            Accessible.onPressAction: press()

            Rectangle {
                anchors.fill: parent
                radius: 14
                color: Theme41.surface
            }
            Text {
                id: cancelText
                anchors.centerIn: parent
                text: Ui41Host.russian ? "Отмена" : "Cancel"
                color: Theme41.primary
                font: Kit41.font(14, 800)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: cancel.press()
            }
        }
    }
}
