pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// A tariff bought without an account: the plan, an e-mail and a guest payment method, then the
// payment page; a paid order shows the success view (connect the subscription, sign in).
Item {
    id: page
    objectName: "landingPurchase41Page"

    property LandingPurchase41State purchase: null
    readonly property bool busy: purchase !== null && purchase.busy
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    Connections {
        target: page.purchase
        function onPaymentPageRequested(checkout, orderToken) {
            page.paymentPage = paymentComponent.createObject(page, { checkout: checkout, landingOrderToken: orderToken });
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: page.purchase === null || page.purchase.loading
        running: visible
    }
    Text {
        objectName: "landingUnavailable"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: page.purchase !== null && !page.purchase.loading && page.purchase.hasCatalog && !page.purchase.purchasesEnabled
        text: page.t("Purchases are unavailable in this build.", "Покупки в этой сборке недоступны.")
        horizontalAlignment: Text.AlignHCenter
        color: Theme41.pal.text2
        font: Kit41.font(14, 600)
        wrapMode: Text.Wrap
    }

    ScrollPage41 {
        id: list
        anchors.fill: parent
        visible: page.purchase !== null && !page.purchase.loading && (!page.purchase.hasCatalog || page.purchase.purchasesEnabled)

        Column {
            spacing: 14
            topPadding: 12

            Text {
                objectName: "landingTitle"
                width: parent.width
                text: page.t("Choose a plan", "Выбрать тариф")
                color: Theme41.pal.text
                font: Theme41.display(Kit41.font(27, 800))
                wrapMode: Text.Wrap
            }
            ProgressBar {
                visible: page.busy
                width: parent.width
                indeterminate: true
            }
            Text {
                objectName: "landingErrorTop"
                visible: page.purchase !== null && (page.purchase.paid || !page.purchase.hasCatalog) && page.purchase.errorText !== ""
                width: parent.width
                topPadding: 6
                bottomPadding: 6
                text: visible ? page.purchase.errorText : ""
                color: Theme41.pal.danger
                font: Kit41.font(14, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
            }
            Btn41 {
                objectName: "landingRetry"
                visible: page.purchase !== null && !page.purchase.hasCatalog
                width: parent.width
                kind: Kit41.Out
                label: page.t("Retry", "Повторить")
                tapAction: page.busy ? null : () => page.purchase.retry()
            }

            // ---- the form ----
            Column {
                visible: page.purchase !== null && page.purchase.hasCatalog && !page.purchase.paid
                width: parent.width
                spacing: 14

                Text {
                    width: parent.width
                    text: page.t("Choose a period and devices, enter your email and proceed to payment.",
                                 "Выберите срок и число устройств, укажите почту и переходите к оплате.")
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 600)
                    wrapMode: Text.Wrap
                }
                SubscriptionTariffPicker41 {
                    objectName: "landingTariffs"
                    width: parent.width
                    enabled: !page.busy
                    tariffs: page.purchase ? page.purchase.tariffs : []
                    selectedId: page.purchase ? page.purchase.selectedTariffId : ""
                    selectAction: (id) => page.purchase.selectTariff(id)
                }
                TextField41 {
                    objectName: "landingEmail"
                    width: parent.width
                    enabled: !page.busy
                    placeholderText: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    text: page.purchase ? page.purchase.email : ""
                    onTextEdited: if (page.purchase) page.purchase.email = text
                }
                Text {
                    width: parent.width
                    text: LegalTexts41.lawfulUse(page.ru)
                    color: Theme41.pal.text2
                    font: Kit41.font(12, 600)
                    lineHeight: 1.3
                    wrapMode: Text.Wrap
                }
                Btn41 {
                    objectName: "landingRestrictions"
                    kind: Kit41.Txt
                    label: page.t("Restrictions and responsibility", "Ограничения и ответственность")
                    tapAction: () => { if (!page.legalPage) page.legalPage = legalComponent.createObject(page); }
                }
                Text {
                    objectName: "landingError"
                    visible: page.purchase !== null && page.purchase.errorText !== ""
                    width: parent.width
                    topPadding: 6
                    bottomPadding: 6
                    text: visible ? page.purchase.errorText : ""
                    color: Theme41.pal.danger
                    font: Kit41.font(14, 700)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                }
                Repeater {
                    model: page.purchase ? page.purchase.payButtons : []
                    Btn41 {
                        required property var modelData
                        objectName: "landingPay:" + modelData.id
                        width: parent.width
                        kind: Kit41.Pri
                        icon: "card"
                        label: modelData.label
                        tapAction: page.purchase && page.purchase.canPay ? () => page.purchase.pay(modelData.id) : null
                    }
                }
                Text {
                    visible: page.purchase !== null && page.purchase.payButtons.length === 0
                    width: parent.width
                    text: page.t("Purchases are unavailable in this build.", "Покупки в этой сборке недоступны.")
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 600)
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: page.t("No registration before payment. Access is linked to your email, just like on the website.",
                                 "Регистрация перед оплатой не нужна. Доступ привяжем к указанной почте — как на сайте.")
                    color: Theme41.pal.text2
                    font: Kit41.font(12, 600)
                    wrapMode: Text.Wrap
                }
                Btn41 {
                    objectName: "landingSignIn"
                    width: parent.width
                    kind: Kit41.Txt
                    label: page.t("Already have an account? Sign in", "Уже есть аккаунт? Войти")
                    tapAction: page.busy ? null : () => page.purchase.signIn()
                }
            }

            // ---- paid ----
            Column {
                visible: page.purchase !== null && page.purchase.paid
                width: parent.width
                spacing: 14
                Text {
                    objectName: "landingSuccessTitle"
                    width: parent.width
                    text: page.purchase ? page.purchase.successTitle : ""
                    color: Theme41.pal.text
                    font: Kit41.font(20, 800)
                    wrapMode: Text.Wrap
                }
                Btn41 {
                    objectName: "landingConnect"
                    visible: page.purchase !== null && page.purchase.canConnect
                    width: parent.width
                    kind: Kit41.Pri
                    label: page.t("Connect subscription", "Подключить подписку")
                    tapAction: page.busy ? null : () => page.purchase.connectSubscription()
                }
                Text {
                    width: parent.width
                    text: page.t("Sign in with the email you provided to manage your subscription and devices.",
                                 "Войдите по указанной почте, чтобы управлять подпиской и устройствами.")
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 600)
                    wrapMode: Text.Wrap
                }
                Btn41 {
                    objectName: "landingSuccessSignIn"
                    width: parent.width
                    kind: Kit41.Pri
                    label: page.t("Sign in", "Войти в аккаунт")
                    tapAction: page.busy ? null : () => page.purchase.signIn()
                }
                Btn41 {
                    objectName: "landingChangeSelection"
                    width: parent.width
                    kind: Kit41.Out
                    label: page.t("Change selection", "Изменить выбор")
                    tapAction: page.busy ? null : () => page.purchase.changeSelection()
                }
            }
        }
    }

    // The payment page over the form; its closing is the cue to ask for the order's status.
    // Both pages over the form are made in this page's own context.
    property Item paymentPage: null
    property Item legalPage: null
    Component {
        id: paymentComponent
        SubscriptionPaymentBrowser {
            objectName: "landingPaymentPage"
            anchors.fill: parent
            onFinished: {
                const shown = page.paymentPage;
                page.paymentPage = null;
                if (shown)
                    shown.destroy();
                if (page.purchase)
                    page.purchase.paymentPageClosed();
            }
        }
    }
    Component {
        id: legalComponent
        PrivacyPolicyPage {
            anchors.fill: parent
            lawfulUse: true
            onBackRequested: {
                const shown = page.legalPage;
                page.legalPage = null;
                if (shown)
                    shown.destroy();
            }
        }
    }
}
