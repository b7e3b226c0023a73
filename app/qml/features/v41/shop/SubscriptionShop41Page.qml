pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The shop: renew or change the plan, buy an option, or top up the balance, then pay. It lays out
// what its state shows and passes taps on; the payment page goes on the window's navigator.
Item {
    id: page
    objectName: "subscriptionShop41Page"

    // The sub-route it serves (Shell41Nav.Renew or TopUp): the shell starts its state. -1: the
    // owner starts it (the billing page's option shop, tests).
    property int sub: -1
    property SubscriptionShop41PageState shop: SubscriptionShop41PageState {}
    // The window's navigator, where the payment page is pushed.
    property var navigator: null

    readonly property var v: shop ? shop.view : ({})
    readonly property var choice: v.choice || ({})
    readonly property var quote: v.quote || ({})
    readonly property var renewal: choice.renewal || null
    readonly property bool busy: v.busy === true
    readonly property bool ru: Ui41Host.russian

    function t(en, ruText) { return ru ? ruText : en; }

    Binding {
        target: page.shop
        property: "russian"
        value: page.ru
    }
    // One file serves both sub-routes: a page moved to the other one starts a fresh shop.
    property int startedSub: -1
    function attach() {
        if ((page.sub !== Shell41Nav.Renew && page.sub !== Shell41Nav.TopUp) || page.sub === page.startedSub)
            return;
        if (page.startedSub >= 0)
            page.shop = freshShop.createObject(page);
        page.startedSub = page.sub;
        Ui41Host.attachShop(page.shop, page.sub);
    }
    onSubChanged: attach()
    Component.onCompleted: attach()
    Component {
        id: freshShop
        SubscriptionShop41PageState {}
    }

    // The payment page is told to the state once, when it has gone.
    function openPayment(checkout) {
        const state = page.shop;
        if (!page.navigator) {
            state.paymentPageClosed();
            return;
        }
        const shown = page.navigator.push(paymentPage, {checkout: checkout});
        let told = false;
        const gone = () => {
            if (told)
                return;
            told = true;
            if (state)
                state.paymentPageClosed();
        };
        shown.finished.connect(() => page.navigator.pop());
        shown.Component.destruction.connect(gone);
    }
    Connections {
        target: page.shop
        function onPaymentPageRequested(checkout) { page.openPayment(checkout); }
    }
    Component {
        id: paymentPage
        SubscriptionPaymentBrowser {}
    }

    Column {
        objectName: "shopLoading"
        visible: page.v.frame === "loading"
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.t("Loading offers…", "Загружаем предложения…")
            color: Theme41.pal.text2
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
        }
    }

    Column {
        objectName: "shopLoadError"
        visible: page.v.frame === "error"
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 12
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.v.errorText || ""
            color: Theme41.pal.danger
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Btn41 {
            objectName: "shopRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: Kit41.Out
            icon: "refresh"
            label: page.t("Retry", "Повторить")
            tapAction: () => page.shop.retry()
        }
    }

    Caption41 {
        objectName: "shopUnavailable"
        visible: page.v.frame === "unavailable"
        anchors.centerIn: parent
        width: parent.width - 32
        center: true
        text: page.t("Purchases are unavailable in this build.", "Покупки в этой сборке недоступны.")
    }

    ScrollPage41 {
        id: content
        objectName: "shopContent"
        anchors.fill: parent
        visible: page.v.frame === "content"

        // A new quote or result starts at the top.
        readonly property string body: page.v.body || ""
        onBodyChanged: contentY = 0

        Item { height: 8 }
        ProgressBar {
            objectName: "shopBusy"
            indeterminate: true
            visible: page.busy
            height: visible ? 4 : 0
        }
        Section41 {
            objectName: "shopOptionHeader"
            visible: label !== ""
            label: page.v.optionHeader || ""
        }
        Caption41 {
            objectName: "shopSelectionUnavailable"
            visible: text !== ""
            text: page.v.unavailable || ""
        }
        Text {
            objectName: "shopNotice"
            visible: text !== ""
            text: page.v.notice || ""
            color: Theme41.pal.danger
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
            topPadding: 8
            bottomPadding: 8
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Btn41 {
            objectName: "shopSupport"
            visible: page.v.support === true
            expand: true
            kind: Kit41.Out
            label: page.t("Support", "Поддержка")
            tapAction: () => page.shop.support()
        }

        // ---- Top-up form ----
        Column {
            objectName: "shopTopUp"
            visible: content.body === "topUp"
            spacing: 8
            Item { width: 1; height: 8 }
            Text {
                width: parent.width
                text: page.v.amountLabel || ""
                color: Theme41.pal.text2
                font: Kit41.font(13, 700)
                wrapMode: Text.Wrap
            }
            TextField41 {
                objectName: "shopAmount"
                width: parent.width
                enabled: !page.busy
                placeholderText: page.v.amountLabel || ""
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                error: page.v.amountInvalid === true
                text: page.shop ? page.shop.amount.text : ""
                onTextEdited: {
                    page.shop.amount.text = text;
                    page.shop.amountEdited();
                }
            }
            Text {
                objectName: "shopAmountError"
                width: parent.width
                visible: page.v.amountInvalid === true
                text: page.t("Enter a valid top-up amount.", "Укажите допустимую сумму пополнения.")
                color: Theme41.pal.danger
                font: Kit41.font(12.5, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }

        // ---- Result card ----
        Column {
            objectName: "shopResult"
            visible: content.body === "result"
            spacing: 12
            Item { width: 1; height: 4 }
            ListCard41 {
                width: parent.width
                Row41 {
                    objectName: "shopResultRow"
                    title: page.v.result ? page.v.result.label : ""
                    value: page.v.result ? page.v.result.amount : ""
                }
                TextEdit {
                    objectName: "shopResultId"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: page.v.result ? page.v.result.id : ""
                    color: Theme41.pal.text2
                    font: Kit41.font(12.5, 600)
                    leftPadding: 14
                    rightPadding: 14
                    bottomPadding: 12
                }
            }
            Btn41 {
                objectName: "shopChangeSelection"
                expand: true
                kind: Kit41.Out
                label: page.t("Change selection", "Изменить выбор")
                tapAction: page.busy ? null : () => page.shop.changeSelection()
            }
        }

        // ---- Choice ----
        Column {
            objectName: "shopChoice"
            visible: content.body === "choice"
            spacing: 10

            Caption41 {
                width: parent.width
                visible: page.choice.expired === true
                text: page.t("The price changed or the quote expired. Calculate again and confirm the new amount.",
                             "Цена изменилась или расчёт устарел. Рассчитайте стоимость заново и подтвердите сумму.")
            }
            Section41 {
                visible: page.choice.optionMode === true
                label: page.t("Add to subscription", "Добавить к подписке")
            }
            SubscriptionOptionPicker41 {
                objectName: "shopOptionPicker"
                width: parent.width
                visible: page.choice.optionMode === true
                enabled: !page.busy
                products: page.choice.options
                selectAction: (product) => page.shop.chooseOption(product)
            }
            Caption41 {
                objectName: "shopRenewalRefused"
                width: parent.width
                visible: text !== ""
                text: page.choice.renewalRefused || ""
            }
            Item { width: 1; height: 4; visible: page.renewal !== null }
            ListCard41 {
                objectName: "shopRenewalCard"
                width: parent.width
                visible: page.renewal !== null
                Row41 {
                    objectName: "shopRenewRow"
                    icon: "refresh"
                    title: page.t("Renew current plan", "Продлить текущий тариф")
                    value: page.renewal ? page.renewal.price : ""
                }
                Row41 {
                    objectName: "shopRenewExtras"
                    visible: page.renewal !== null && page.renewal.extras === true
                    title: page.renewal ? page.renewal.extrasTitle : ""
                    switchValue: page.renewal !== null && page.renewal.includeExtras === true
                    switchAction: page.renewal && page.renewal.extrasEnabled ? (on) => page.shop.setIncludeExtras(on) : null
                }
            }
            ProgressBar {
                width: parent.width
                indeterminate: true
                visible: page.renewal !== null && page.renewal.loading === true
            }
            Btn41 {
                objectName: "shopRenew"
                expand: true
                visible: page.renewal !== null && page.renewal.error === ""
                kind: Kit41.Pri
                icon: "refresh"
                label: page.t("Renew", "Продлить")
                tapAction: page.renewal && page.renewal.renewEnabled ? () => page.shop.renew() : null
            }
            Text {
                objectName: "shopRenewalError"
                width: parent.width
                visible: page.renewal !== null && page.renewal.error !== ""
                text: page.renewal ? page.renewal.error : ""
                color: Theme41.pal.danger
                font: Kit41.font(13, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Btn41 {
                objectName: "shopRenewalRetry"
                expand: true
                visible: page.renewal !== null && page.renewal.error !== ""
                kind: Kit41.Out
                icon: "refresh"
                label: page.t("Retry", "Повторить")
                tapAction: page.busy ? null : () => page.shop.retryRenewal()
            }
            Caption41 {
                objectName: "shopNoOffers"
                width: parent.width
                visible: page.choice.noOffers === true
                center: true
                text: page.t("No offers are available yet.", "Доступных предложений пока нет.")
            }
            ListCard41 {
                objectName: "shopChangePlanCard"
                width: parent.width
                visible: page.choice.tariffsShown === true && page.choice.changeRow === true
                Row41 {
                    objectName: "shopChangePlan"
                    icon: "sliders"
                    title: page.t("Change plan", "Изменить тариф")
                    expanded: page.choice.changing === true
                    tapAction: page.busy ? null : () => page.shop.toggleChangePlan()
                    Accessible.description: page.choice.changing === true ? page.t("Expanded", "Развёрнуто") : page.t("Collapsed", "Свёрнуто")
                    trailing: Component {
                        Icon41 {
                            name: "chev"
                            size: 16
                            strokeWidth: 2.6
                            color: Theme41.pal.text2
                            rotation: page.choice.changing === true ? -90 : 90
                        }
                    }
                }
            }
            Section41 {
                visible: page.choice.tariffsShown === true && page.choice.changeRow !== true
                label: page.t("Choose a plan", "Выберите тариф")
            }
            SubscriptionTariffPicker41 {
                objectName: "shopTariffPicker"
                width: parent.width
                visible: page.choice.picker === true
                enabled: !page.busy
                tariffs: page.choice.tariffs
                selectedId: page.choice.selectedId || ""
                selectAction: (id) => page.shop.selectTariff(id)
                previewAction: (id) => page.shop.previewTariff(id)
            }
        }

        // ---- Quote ----
        Column {
            objectName: "shopQuote"
            visible: content.body === "quote"
            spacing: 10

            Item { width: 1; height: 4 }
            ListCard41 {
                width: parent.width
                visible: (page.quote.title || "") !== ""
                Row41 {
                    objectName: "shopQuoteTitle"
                    icon: page.quote.icon || "card"
                    title: page.quote.title || ""
                    subtitle: page.quote.subtitle || ""
                }
            }
            Item {
                width: parent.width
                height: promoField.implicitHeight
                visible: page.quote.promo === true
                TextField41 {
                    id: promoField
                    objectName: "shopPromo"
                    anchors.left: parent.left
                    anchors.right: calculate.left
                    anchors.rightMargin: 8
                    enabled: page.quote.promoEnabled === true
                    placeholderText: page.t("Promo code", "Промокод")
                    text: page.shop ? page.shop.promo.text : ""
                    onTextEdited: {
                        page.shop.promo.text = text;
                        page.shop.promoEdited();
                    }
                    onAccepted: page.shop.calculate()
                }
                Btn41 {
                    id: calculate
                    objectName: "shopCalculate"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    kind: Kit41.Out
                    icon: "check"
                    label: ""
                    tapAction: page.quote.promoEnabled === true ? () => page.shop.calculate() : null
                    Accessible.name: page.t("Calculate price", "Рассчитать стоимость")
                    ToolTip.visible: calcHover.hovered
                    ToolTip.text: page.t("Calculate price", "Рассчитать стоимость")
                    HoverHandler { id: calcHover }
                }
            }
            Caption41 {
                objectName: "shopStale"
                width: parent.width
                visible: page.quote.stale === true
                text: page.t("The price changed or the quote expired. Calculate again and confirm the new amount.",
                             "Цена изменилась или расчёт устарел. Рассчитайте стоимость заново и подтвердите сумму.")
            }
            ListCard41 {
                objectName: "shopPrice"
                width: parent.width
                Repeater {
                    visible: false
                    model: page.quote.rows || []
                    delegate: Row41 {
                        required property var modelData
                        required property int index
                        objectName: "shopPriceRow" + index
                        title: modelData.title
                        value: modelData.value
                    }
                }
            }
            Caption41 {
                width: parent.width
                visible: text !== ""
                text: page.quote.daysLeft || ""
            }
            Repeater {
                model: page.quote.warnings || []
                delegate: Text {
                    required property string modelData
                    width: parent ? parent.width : 0
                    text: modelData
                    color: Theme41.pal.warn
                    font: Kit41.font(13, 700)
                    wrapMode: Text.Wrap
                }
            }
        }

        // ---- Payment methods (under a quote and under the top-up form) ----
        Column {
            id: methods
            objectName: "shopMethods"
            visible: content.body === "quote" || content.body === "topUp"
            spacing: 8
            readonly property bool active: page.v.methodsEnabled === true
            Section41 { label: page.t("Payment method", "Способ оплаты") }
            Repeater {
                model: page.v.methods || []
                delegate: Btn41 {
                    required property var modelData
                    required property int index
                    objectName: "shopMethod" + index
                    width: methods.width
                    kind: Kit41.Out
                    icon: modelData.icon
                    label: modelData.label
                    tapAction: methods.active ? () => page.shop.pay(index) : null
                }
            }
            Caption41 {
                objectName: "shopNoMethods"
                width: parent.width
                visible: (page.v.methods || []).length === 0
                text: page.t("Purchases are unavailable in this build.", "Покупки в этой сборке недоступны.")
            }
        }
        Item { height: 12; visible: page.v.back === true }
        Btn41 {
            objectName: "shopBack"
            visible: page.v.back === true
            expand: true
            kind: Kit41.Out
            icon: "back"
            label: page.t("Back", "Назад")
            tapAction: page.busy ? null : () => page.shop.closeQuote()
        }
    }
}
