import QtQuick
import QtQuick.Layouts
import Mirvo

// The Subscription tab: its bar, the account page (the sign-in while nobody is signed in) and
// the way to the subscription transfer.
Item {
    id: tab
    objectName: "subscriptionTab41"

    property var model: ({})
    property var actions: null
    property Shell41Nav nav: null
    readonly property bool ru: Ui41Host.russian
    readonly property bool signedIn: Ui41Host.account.signedIn === true

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: tab.ru ? "Подписка" : "Subscription"
            backLabel: tab.ru ? "Назад" : "Back"
        }
        Loader {
            objectName: "subscriptionAccountLayer"
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: tab.signedIn ? "../../account/Account41Page.qml" : "../../account/SubscriptionEntry41Page.qml"
            onLoaded: {
                item.actions = Qt.binding(() => tab.actions);
                item.nav = Qt.binding(() => tab.nav);
            }
        }
        Btn41 {
            objectName: "shellShareSubscription"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            kind: Kit41.Out
            icon: "qr"
            label: tab.ru ? "Поделиться / получить подписку" : "Share / receive subscription"
            tapAction: () => { if (tab.nav) tab.nav.open(Shell41Nav.SubscriptionTransfer); }
        }
    }
}
