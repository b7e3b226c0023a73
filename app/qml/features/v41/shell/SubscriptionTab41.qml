import QtQuick
import QtQuick.Layouts
import Mirvo

// The Subscription tab: its bar, the account page (built by its own piece) and the way to the
// subscription transfer.
Item {
    id: tab
    objectName: "subscriptionTab41"

    property var model: ({})
    property var actions: null
    property Shell41Nav nav: null
    readonly property bool ru: Ui41Host.russian

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: tab.ru ? "Подписка" : "Subscription"
            backLabel: tab.ru ? "Назад" : "Back"
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Btn41 {
            objectName: "shellShareSubscription"
            Layout.fillWidth: true
            Layout.margins: 16
            kind: Kit41.Out
            icon: "qr"
            label: tab.ru ? "Поделиться / получить подписку" : "Share / receive subscription"
            tapAction: () => { if (tab.nav) tab.nav.open(Shell41Nav.SubscriptionTransfer); }
        }
    }
}
