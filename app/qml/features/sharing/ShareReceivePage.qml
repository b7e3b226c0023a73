import QtQuick
import QtQuick.Layouts
import Mirvo

// Receiving a subscription from another device. The one-time code this device shows, and the
// sealed hand-over, arrive with sharing's own piece; what arrives is then added like a typed link.
Rectangle {
    id: page
    objectName: "shareReceivePage"

    readonly property bool ru: Ui41Host.russian
    signal backRequested()

    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Receive subscription", "Получить подписку")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }
        Caption41 {
            objectName: "shareReceiveNote"
            Layout.fillWidth: true
            Layout.margins: 16
            center: true
            text: page.t("Receiving a subscription from another device is not available in this version yet. Paste its link on the transfer page instead.",
                         "Получение подписки с другого устройства в этой версии пока недоступно. Вставьте её ссылку на странице передачи.")
        }
        Item { Layout.fillHeight: true }
    }
}
