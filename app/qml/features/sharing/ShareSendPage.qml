pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// Sending a subscription to another device: which subscription, then the other device's code,
// read from a picture of it. The sealed hand-over itself arrives with sharing's own piece; today
// the page shows what it read.
Rectangle {
    id: page
    objectName: "shareSendPage"

    property var subscriptions: Ui41Host.shareCandidates()
    property int selected: 0
    property string scanned: ""
    readonly property bool ru: Ui41Host.russian
    signal backRequested()

    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg

    Connections {
        target: Ui41Host
        function onQrScanned(text) { page.scanned = typeof text === "string" ? text : ""; }
    }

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
        ScrollPage41 {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            visible: page.subscriptions.length > 0

            Section41 { label: page.t("Which subscription to share", "Какой подпиской поделиться") }
            ListCard41 {
                Repeater {
                    model: page.subscriptions
                    delegate: Row41 {
                        required property var modelData
                        required property int index
                        title: modelData.title
                        icon: index === page.selected ? "check" : "doc"
                        accent: index === page.selected
                        tapAction: () => page.selected = index
                    }
                }
            }
            Caption41 {
                text: page.t("The link contains your access key. Share it only with your own devices.",
                             "Ссылка содержит ваш ключ доступа. Делитесь ею только со своими устройствами.")
            }
            Caption41 {
                text: page.t("On the other device open “Receive subscription” and scan the code shown there.",
                             "На другом устройстве откройте «Получить подписку» и отсканируйте показанный там код.")
            }
            Btn41 {
                objectName: "shareSendScan"
                kind: Kit41.Pri
                icon: "qr"
                label: page.t("Read the code from a picture", "Считать код с картинки")
                tapAction: () => Ui41Host.scanQr()
            }
            Banner41 {
                objectName: "shareSendScanned"
                visible: page.scanned !== ""
                kind: Kit41.Info
                title: page.t("Code read", "Код считан")
                body: page.scanned
            }
        }
    }
}
