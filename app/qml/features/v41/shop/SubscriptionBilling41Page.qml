pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The account's payment history, balance or paid options, by the sub-route it serves. A chosen
// option's purchase shows in a shop inside the page, with a way back to the list.
Item {
    id: page
    objectName: "subscriptionBilling41Page"

    // Shell41Nav.PaymentHistory, Billing or Options: the shell starts the state. -1: the owner does.
    property int sub: -1
    property SubscriptionBilling41PageState billing: SubscriptionBilling41PageState {}
    property var navigator: null

    readonly property var v: billing ? billing.view : ({})
    readonly property bool loading: v.loading === true
    readonly property bool ru: Ui41Host.russian
    readonly property string shopKey: v.shop || ""

    function t(en, ruText) { return ru ? ruText : en; }

    Binding {
        target: page.billing
        property: "russian"
        value: page.ru
    }
    // One file serves three sub-routes: a page moved to another one starts a fresh state.
    property int startedSub: -1
    function attach() {
        const served = page.sub === Shell41Nav.Billing || page.sub === Shell41Nav.PaymentHistory || page.sub === Shell41Nav.Options;
        if (!served || page.sub === page.startedSub)
            return;
        if (page.startedSub >= 0)
            page.billing = freshBilling.createObject(page);
        page.startedSub = page.sub;
        Ui41Host.attachBilling(page.billing, page.sub);
    }
    onSubChanged: attach()
    Component.onCompleted: attach()
    Component {
        id: freshBilling
        SubscriptionBilling41PageState {}
    }

    // ---- The chosen option's shop ----
    SubscriptionSwipeBack41 {
        objectName: "billingOptionShop"
        anchors.fill: parent
        visible: page.shopKey !== ""
        backAction: () => page.billing.closeShop()

        Item {
            anchors.fill: parent
            Btn41 {
                id: shopBack
                objectName: "billingShopBack"
                x: 8
                y: 4
                kind: Kit41.Txt
                icon: "back"
                label: page.t("Balance", "Баланс")
                tapAction: () => page.billing.closeShop()
            }
            // A new shop for every option chosen.
            Loader {
                objectName: "billingShopLoader"
                anchors.top: shopBack.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                active: page.shopKey !== ""
                // Loaded by file: this Qt's Loader cannot make a component bound to this file.
                source: "SubscriptionShop41Page.qml"
                onLoaded: page.startOptionShop(item)
            }
        }
    }
    function startOptionShop(shopPage) {
        shopPage.navigator = Qt.binding(() => page.navigator);
        page.billing.startOptionShop(shopPage.shop);
    }

    // ---- The list ----
    ScrollPage41 {
        id: list
        objectName: "billingList"
        anchors.fill: parent
        visible: page.shopKey === ""

        Item { height: 8 }
        ProgressBar {
            objectName: "billingLoading"
            indeterminate: true
            visible: page.loading
            height: visible ? 4 : 0
        }
        Text {
            objectName: "billingError"
            visible: text !== ""
            text: page.v.error || ""
            color: Theme41.pal.danger
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
            topPadding: 8
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Btn41 {
            objectName: "billingRefresh"
            visible: page.v.form === "paymentHistory"
            expand: true
            kind: Kit41.Out
            icon: "refresh"
            label: page.t("Refresh data", "Обновить данные")
            tapAction: page.loading ? null : () => page.billing.load()
        }
        Item { height: 12 }

        // ---- Payment history ----
        Caption41 {
            objectName: "billingNoPayments"
            visible: page.v.noPayments === true
            center: true
            text: page.t("No payments yet.", "Платежей пока нет.")
        }
        Column {
            objectName: "billingPayments"
            visible: page.v.form === "paymentHistory"
            spacing: 10
            Repeater {
                model: page.v.payments || []
                delegate: ListCard41 {
                    id: paymentCard
                    required property var modelData
                    required property int index
                    objectName: "billingPayment" + index
                    width: parent ? parent.width : 0
                    padding: 13
                    Column {
                        spacing: 4
                        Text {
                            width: parent.width
                            text: paymentCard.modelData.title
                            color: Theme41.pal.text
                            font: Kit41.font(15, 800)
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "billingPaymentAmount"
                            text: paymentCard.modelData.amount
                            color: Theme41.pal.text
                            font: Kit41.font(14, 700)
                        }
                        Text {
                            objectName: "billingPaymentStatus"
                            width: parent.width
                            text: paymentCard.modelData.status
                            color: Theme41.pal.text2
                            font: Kit41.font(13, 700)
                            wrapMode: Text.Wrap
                        }
                        Text {
                            visible: text !== ""
                            text: paymentCard.modelData.date
                            color: Theme41.pal.text2
                            font: Kit41.font(13, 600)
                        }
                        TextEdit {
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            text: paymentCard.modelData.id
                            color: Theme41.pal.text2
                            font: Kit41.font(12, 600)
                        }
                    }
                }
            }
        }

        // ---- Balance and options: a refresh icon first ----
        Item {
            visible: page.v.profile === true
            height: 44
            Btn41 {
                objectName: "billingRefreshIcon"
                anchors.right: parent.right
                kind: Kit41.Txt
                icon: "refresh"
                label: ""
                Accessible.name: page.t("Refresh data", "Обновить данные")
                ToolTip.visible: refreshHover.hovered
                ToolTip.text: page.t("Refresh data", "Обновить данные")
                tapAction: page.loading ? null : () => page.billing.load()
                HoverHandler { id: refreshHover }
            }
        }
        ListCard41 {
            objectName: "billingBalanceCard"
            visible: page.v.profile === true && page.v.form === "billing"
            padding: 14
            Column {
                spacing: 6
                Item {
                    width: parent.width
                    height: Math.max(balanceLabel.implicitHeight, topUp.implicitHeight)
                    Text {
                        id: balanceLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.t("Balance", "Баланс")
                        color: Theme41.pal.text2
                        font: Kit41.font(14, 700)
                    }
                    Btn41 {
                        id: topUp
                        objectName: "billingTopUp"
                        visible: page.v.topUp === true
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        kind: Kit41.Txt
                        label: page.t("Top up balance", "Пополнить баланс")
                        tapAction: page.loading ? null : () => page.billing.topUp()
                    }
                }
                Text {
                    objectName: "billingBalance"
                    width: parent.width
                    text: page.v.balance || ""
                    color: Theme41.pal.text
                    font: Theme41.display(Qt.font({ family: Theme41.textFamily, pixelSize: 25 }))
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 10
                }
            }
        }

        // ---- Options ----
        Column {
            objectName: "billingOptions"
            visible: page.v.profile === true && page.v.form === "options"
            spacing: 0
            Section41 { label: page.t("Paid options", "Оплаченные опции") }
            Caption41 {
                objectName: "billingNoActive"
                width: parent.width
                visible: page.v.noActive === true
                text: page.t("The server returned no active options. Older purchases may need reconciliation by support.",
                             "Сервер не вернул активных опций. Для старых покупок может потребоваться сверка в поддержке.")
            }
            Repeater {
                model: page.v.groups || []
                delegate: Column {
                    id: group
                    required property var modelData
                    width: parent ? parent.width : 0
                    Section41 { label: group.modelData.title }
                    Column {
                        width: group.width
                        spacing: 8
                        Repeater {
                            model: group.modelData.rows
                            delegate: ListCard41 {
                                id: optionCard
                                required property var modelData
                                objectName: "billingOption" + modelData.index
                                width: group.width
                                Row41 {
                                    title: optionCard.modelData.name
                                    subtitle: optionCard.modelData.subtitle
                                    trailing: Component {
                                        Btn41 {
                                            objectName: "billingRenewal" + optionCard.modelData.index
                                            kind: Kit41.Out
                                            label: optionCard.modelData.button
                                            tapAction: optionCard.modelData.enabled === true
                                                ? () => page.billing.toggleRenewal(optionCard.modelData.index) : null
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Section41 {
                visible: (page.v.scheduled || []).length > 0
                label: page.t("Paid · activates later", "Оплачено · включится позже")
            }
            ListCard41 {
                objectName: "billingScheduled"
                width: parent.width
                visible: (page.v.scheduled || []).length > 0
                Repeater {
                    visible: false
                    model: page.v.scheduled || []
                    delegate: Row41 {
                        required property var modelData
                        title: modelData.name
                        subtitle: modelData.lines
                    }
                }
            }
            Section41 {
                visible: page.v.add === true
                label: page.t("Add to subscription", "Добавить к подписке")
            }
            Caption41 {
                objectName: "billingOffersError"
                width: parent.width
                visible: page.v.add === true && page.v.offersError === true
                text: page.t("Could not load available options. Refresh your data.", "Не удалось загрузить доступные опции. Обновите данные.")
            }
            Caption41 {
                objectName: "billingNoOffers"
                width: parent.width
                visible: page.v.add === true && page.v.noOffers === true
                text: page.t("No additional options are available for this subscription.",
                             "Для текущей подписки нет доступных дополнительных опций.")
            }
            SubscriptionOptionPicker41 {
                objectName: "billingOptionPicker"
                width: parent.width
                visible: page.v.add === true
                enabled: !page.loading
                products: page.v.offers
                selectAction: (product) => page.billing.chooseOption(product)
            }
        }
    }
}
