pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// Receiving a subscription from another device: this device shows a one-time code as a QR, the
// other sends the link sealed for it, and the user confirms before it is added like a typed
// link. Leaving the page abandons the code.
Rectangle {
    id: page
    objectName: "shareReceivePage"

    readonly property bool ru: Ui41Host.russian
    signal backRequested()

    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg

    ShareReceivePageState {
        id: receiveState
        objectName: "shareReceiveState"
        onCloseRequested: page.backRequested()
    }
    Component.onCompleted: Ui41Host.attachShareReceive(receiveState)

    NavBar41 {
        id: bar
        width: parent.width
        title: receiveState.title
        backLabel: page.t("Back", "Назад")
        backAction: () => page.backRequested()
    }

    Item {
        id: body
        objectName: "shareReceiveBody"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        readonly property bool wide: receiveState.wideLayout(width, height)
        readonly property real side: receiveState.qrAreaSide(width, height)

        // The waiting view.
        Flickable {
            anchors.fill: parent
            visible: !receiveState.received
            contentWidth: width
            contentHeight: Math.max(height, waiting.implicitHeight + 32)
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            GridLayout {
                id: waiting
                objectName: "shareReceiveWaiting"
                anchors.centerIn: parent
                columns: body.wide ? 2 : 1
                columnSpacing: 32
                rowSpacing: 16

                Item {
                    objectName: "shareReceiveQrArea"
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                    Layout.preferredWidth: body.side
                    Layout.preferredHeight: body.side

                    SubscriptionQrView {
                        objectName: "shareReceiveQr"
                        anchors.centerIn: parent
                        visible: receiveState.qrText !== ""
                        text: receiveState.qrText
                        size: body.side - 24
                        quietZone: 0
                        Accessible.role: Accessible.Graphic
                        Accessible.name: page.t("QR code for subscription transfer", "QR-код для передачи подписки")
                    }
                    Icon41 {
                        anchors.centerIn: parent
                        visible: receiveState.qrText === ""
                        name: receiveState.creating ? "busy" : "qr"
                        size: receiveState.creating ? 32 : body.side / 2
                        color: Theme41.pal.text2
                        RotationAnimation on rotation {
                            running: receiveState.creating
                            loops: Animation.Infinite
                            from: 0
                            to: 360
                            duration: 1000
                        }
                    }
                }
                ColumnLayout {
                    Layout.preferredWidth: body.wide ? Math.min(380, body.width - body.side - 32 - 32) : Math.min(body.width - 32, 480)
                    Layout.alignment: body.wide ? Qt.AlignVCenter : Qt.AlignHCenter
                    spacing: 12

                    Text {
                        objectName: "shareReceiveStatus"
                        Layout.fillWidth: true
                        text: receiveState.statusText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: body.wide ? Text.AlignLeft : Text.AlignHCenter
                        color: receiveState.statusIsError ? Theme41.pal.danger : Theme41.pal.text
                        font: Kit41.font(16, receiveState.statusIsError ? 800 : 500)
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    Text {
                        objectName: "shareReceiveCountdown"
                        Layout.fillWidth: true
                        visible: receiveState.waiting
                        text: receiveState.countdownText
                        horizontalAlignment: body.wide ? Text.AlignLeft : Text.AlignHCenter
                        color: Theme41.pal.text2
                        font: Kit41.font(14, 600)
                    }
                    Btn41 {
                        objectName: "shareReceiveRefresh"
                        Layout.alignment: body.wide ? Qt.AlignLeft : Qt.AlignHCenter
                        Layout.preferredWidth: Math.max(220, implicitWidth)
                        minHeight: 48
                        kind: Kit41.Out
                        icon: "refresh"
                        focus: !receiveState.received
                        label: page.t("Refresh QR", "Обновить QR")
                        tapAction: receiveState.creating ? null : () => receiveState.refresh()
                    }
                }
            }
        }

        // The confirm view.
        Flickable {
            anchors.fill: parent
            visible: receiveState.received
            contentHeight: confirm.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: confirm
                objectName: "shareReceiveConfirm"
                x: Math.max(16, (parent.width - width) / 2)
                y: 24
                width: Math.min(560, body.width - 32)
                spacing: 14

                Text {
                    objectName: "shareReceiveConfirmTitle"
                    Layout.fillWidth: true
                    text: receiveState.confirmTitle
                    wrapMode: Text.WordWrap
                    color: Theme41.pal.text
                    font: Kit41.font(18, 800)
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Text {
                    objectName: "shareReceiveName"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: receiveState.nameText
                    wrapMode: Text.WordWrap
                    color: Theme41.pal.text
                    font: Kit41.font(15, 600)
                }
                Banner41 {
                    Layout.fillWidth: true
                    kind: Kit41.WarnBanner
                    title: page.t("Accept only if you started this transfer yourself: anyone who saw the code could have sent a different subscription.",
                                  "Принимайте, только если передачу начали вы сами: тот, кто видел код, мог прислать другую подписку.")
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    Btn41 {
                        objectName: "shareReceiveAccept"
                        width: Math.max(160, implicitWidth)
                        minHeight: 48
                        kind: Kit41.Pri
                        label: page.t("Accept", "Принять")
                        tapAction: receiveState.accepting ? null : () => receiveState.accept()
                    }
                    Btn41 {
                        objectName: "shareReceiveDecline"
                        width: Math.max(160, implicitWidth)
                        minHeight: 48
                        kind: Kit41.Out
                        focus: receiveState.received
                        label: page.t("Decline", "Отклонить")
                        tapAction: receiveState.accepting ? null : () => receiveState.decline()
                    }
                }
            }
        }
    }
}
