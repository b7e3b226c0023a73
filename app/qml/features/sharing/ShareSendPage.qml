pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// Sending a subscription to another device: which one, then the other device's code read from
// a picture of it; the link travels sealed for that device only.
Rectangle {
    id: page
    objectName: "shareSendPage"

    readonly property bool ru: Ui41Host.russian
    readonly property var subscriptions: sendState.subscriptions
    signal backRequested()

    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg

    ShareSendPageState {
        id: sendState
        objectName: "shareSendState"
    }
    Component.onCompleted: Ui41Host.attachShareSend(sendState)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Share subscription", "Поделиться подпиской")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }
        Caption41 {
            objectName: "shareSendEmpty"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: page.subscriptions.length === 0
            center: true
            text: page.t("There is no subscription with a link that can be shared.", "Нет подписки со ссылкой, которой можно поделиться.")
        }
        // The done view.
        ColumnLayout {
            objectName: "shareSendDone"
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 24
            visible: sendState.sent
            spacing: 14

            Icon41 {
                Layout.alignment: Qt.AlignHCenter
                name: "check"
                size: 64
                color: Theme41.pal.accent
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.t("Sent", "Отправлено")
                color: Theme41.pal.text
                font: Kit41.font(22, 800)
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Caption41 {
                Layout.fillWidth: true
                center: true
                text: page.t("Confirm receipt on the other device.", "Подтвердите приём на другом устройстве.")
            }
            Btn41 {
                objectName: "shareSendDoneButton"
                Layout.alignment: Qt.AlignHCenter
                kind: Kit41.Pri
                label: page.t("Done", "Готово")
                focus: sendState.sent
                tapAction: () => page.backRequested()
            }
            Item { Layout.fillHeight: true }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.subscriptions.length > 0 && !sendState.sent
            contentHeight: form.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: form
                x: Math.max(16, (parent.width - width) / 2)
                y: 16
                width: Math.min(560, page.width - 32)
                spacing: 12

                Section41 { label: page.t("Which subscription to share", "Какую подписку передать") }
                Repeater {
                    model: page.subscriptions
                    delegate: RadioCard41 {
                        required property var modelData
                        required property int index
                        objectName: "shareSendChoice" + index
                        Layout.fillWidth: true
                        title: modelData.title
                        selected: index === sendState.selected
                        tapAction: () => sendState.select(index)
                    }
                }
                Caption41 {
                    Layout.fillWidth: true
                    text: page.t("The link contains your access key. Share it only with your own devices.",
                                 "Ссылка содержит ваш ключ доступа. Передавайте её только на свои устройства.")
                }
                Caption41 {
                    Layout.fillWidth: true
                    text: page.t("On the other device open “Receive subscription” and scan the code shown there.",
                                 "На другом устройстве откройте «Получить подписку» и отсканируйте показанный там код.")
                }
                Text {
                    objectName: "shareSendError"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: sendState.errorText
                    wrapMode: Text.WordWrap
                    color: Theme41.pal.danger
                    font: Kit41.font(14, 800)
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Btn41 {
                    objectName: "shareSendScan"
                    Layout.fillWidth: true
                    kind: Kit41.Pri
                    focus: !sendState.sent
                    icon: sendState.sending ? "busy" : "qr-scan"
                    label: sendState.sending ? page.t("Sending…", "Отправляю…")
                                         : sendState.failed ? page.t("Try again", "Повторить") : page.t("Scan QR", "Сканировать QR")
                    tapAction: sendState.sending ? null : () => sendState.scanAndSend()
                }
            }
        }
    }
}
