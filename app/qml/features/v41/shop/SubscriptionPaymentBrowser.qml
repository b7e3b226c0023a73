pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The page on which the user pays a checkout: a QR code of the payment address for a phone, the
// system browser, or the in-app browser. It notices the payment flow reaching the agreed return
// address and closes itself; the opener then reads the payment's state. A window the payment page
// opens gets a page of its own on top.
Rectangle {
    id: page
    objectName: "subscriptionPaymentBrowser"

    // A SubscriptionCheckoutResponse from the opener's C++.
    property var checkout
    // The window request a payment page opened; null on the opener's page.
    property var windowId: null
    property string landingOrderToken
    readonly property alias browserState: browser

    // Told once as the page leaves: true when it closed itself, false for Back.
    signal finished(bool result)

    function t(en, ru) { return Ui41Host.russian ? ru : en; }
    function leave(result) {
        browser.hide();
        page.finished(result);
    }
    function openNested(request) {
        nested.setSource("SubscriptionPaymentBrowser.qml",
            { checkout: page.checkout, windowId: request, landingOrderToken: page.landingOrderToken });
    }

    color: Theme41.pal.bg

    SubscriptionPaymentBrowserState {
        id: browser
        checkout: page.checkout
        windowId: page.windowId
        landingOrderToken: page.landingOrderToken
        russian: Ui41Host.russian
        dark: Theme41.dark
        onCloseRequested: (result) => page.leave(result)
    }
    Component.onCompleted: browser.start()
    Component.onDestruction: browser.hide()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Payment method", "Способ оплаты")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.leave(false)
        }
        Slot41 {
            Layout.fillWidth: true
            Layout.fillHeight: true
            component: browser.qrMode ? qrPage : embeddedPage
        }
    }

    Component {
        id: qrPage

        Flickable {
            id: qrFlick
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            contentHeight: qrColumn.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: qrColumn
                objectName: "paymentQrPage"
                width: Math.min(qrFlick.width - 32, 460)
                x: (qrFlick.width - width) / 2
                y: 16
                spacing: 14

                SubscriptionQrView {
                    objectName: "paymentQr"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: browser.paymentUrl
                    size: Math.max(0, Math.min(216, qrColumn.width - 64))
                    quietZone: 4
                    Accessible.role: Accessible.Graphic
                    Accessible.name: scanText.text
                }
                Text {
                    id: scanText
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.t("Scan the QR code with your phone to open checkout.",
                        "Отсканируйте QR-код телефоном, чтобы открыть оплату.")
                    color: Theme41.pal.text
                    font: Kit41.font(15, 600)
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "paymentQrStatus"
                    visible: text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: browser.qrStatus
                    color: Theme41.pal.text2
                    font: Kit41.font(13, 600)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Btn41 {
                    objectName: "paymentOpenBrowser"
                    kind: Kit41.Out
                    icon: "globe"
                    expand: true
                    label: page.t("Open in browser", "Открыть в браузере")
                    tapAction: browser.openingExternal ? null : () => browser.openExternal()
                }
                Btn41 {
                    objectName: "paymentOpenInside"
                    visible: browser.openInsideOffered
                    kind: Kit41.Txt
                    expand: true
                    label: page.t("Open inside Mirvo", "Открыть внутри Mirvo")
                    tapAction: browser.openingExternal ? null : () => browser.openEmbedded()
                }
                Btn41 {
                    objectName: "paymentCloseCheck"
                    kind: Kit41.Pri
                    icon: "check"
                    expand: true
                    label: page.t("Close and check status", "Закрыть и проверить статус")
                    tapAction: () => browser.close()
                }
            }
        }
    }

    Component {
        id: embeddedPage

        ColumnLayout {
            objectName: "paymentEmbeddedPage"
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            spacing: 10

            ProgressBar {
                Layout.fillWidth: true
                visible: browser.preparing || browser.openingExternal
                indeterminate: true
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: browser.guestNotice
                text: page.t("After paying, tap “Close and check status”. The app will check the payment result.",
                    "После оплаты нажмите «Закрыть и проверить статус». Приложение проверит результат платежа.")
                color: Theme41.pal.text2
                font: Kit41.font(13, 600)
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "paymentNotice"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: text !== ""
                text: browser.embeddedNotice
                color: Theme41.pal.text
                font: Kit41.font(14, 600)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Loader {
                objectName: "paymentWebViewHolder"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: browser.webViewShown && String(browser.viewSource) !== ""
                Component.onCompleted: setSource(browser.viewSource,
                    { browserState: browser, windowRequest: page.windowId, openWindow: (request) => page.openNested(request) })
            }
            Btn41 {
                objectName: "paymentOpenBrowser"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: browser.browserButtonShown
                kind: Kit41.Out
                label: page.t("Open in browser", "Открыть в браузере")
                tapAction: browser.preparing || browser.openingExternal ? null : () => browser.openExternal()
            }
            Btn41 {
                objectName: "paymentCloseCheck"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                kind: Kit41.Pri
                label: page.t("Close and check status", "Закрыть и проверить статус")
                tapAction: () => browser.close()
            }
        }
    }

    // The page of a window the payment page opened.
    Loader {
        id: nested
        anchors.fill: parent
        z: 10
        Connections {
            target: nested.item
            ignoreUnknownSignals: true
            function onFinished(result) {
                nested.source = "";
                if (result)
                    browser.close();
            }
        }
    }
}
