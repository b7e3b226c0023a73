pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The "Transfer subscription" page: the share and receive tiles, the subscription link card with
// its check, and the saved subscription's facts with its QR code.
ScrollPage41 {
    id: page
    objectName: "subscriptionTransfer41Page"

    readonly property var row: page.model.subRow || ({})
    readonly property var info: row.info
    readonly property bool hasInfo: info !== undefined && info !== null
    readonly property string link: typeof row.link === "string" ? row.link : ""

    // Opened by the add sheet's "Enter a link", the page starts in its link field.
    onNavChanged: if (nav && nav.takeLinkField()) linkCard.focusField()

    Item { width: 1; height: 12 }
    ShareTiles41 {
        shareAction: page.act("onShareSubscription")
        receiveAction: page.act("onReceiveSubscription")
    }
    Item { width: 1; height: 12 }
    SubRow41 {
        id: linkCard
        row: page.row
        locked: page.model.subLocked === true
        checkAction: (link) => page.call("onCheckSubscription", link)
    }

    Section41 {
        visible: page.hasInfo
        label: page.t("Saved subscription", "Сохранённая подписка")
    }
    Row {
        id: chips
        objectName: "transferChips"
        visible: page.hasInfo
        spacing: 8
        readonly property real chipWidth: (width - spacing) / 2

        SubscriptionChip {
            objectName: "trafficChip"
            width: chips.chipWidth
            label: page.t("Traffic", "Трафик")
            value: !page.hasInfo ? "" : Ui41Host.trafficPair(page.info.usedBytes || 0, page.info.totalBytes || 0)
            remaining: page.hasInfo && page.info.totalBytes > 0
                ? 1 - (page.info.usedBytes || 0) / page.info.totalBytes : undefined
        }
        SubscriptionChip {
            objectName: "expiryChip"
            width: chips.chipWidth
            label: page.t("Subscription", "Подписка")
            value: !page.hasInfo || page.info.validUntil === undefined ? page.t("No end date", "Бессрочно")
                : page.t("until ", "до ") + Ui41Host.shortDate(page.info.validUntil)
        }
    }
    Item { width: 1; height: 12; visible: page.hasInfo && page.link !== "" }
    Btn41 {
        objectName: "transferShowQr"
        visible: page.hasInfo && page.link !== ""
        kind: Kit41.Out
        icon: "qr"
        label: page.t("QR code of the link", "QR-код ссылки")
        tapAction: () => qrSheet.open()
    }

    // The link's QR code, for a phone to scan; a sheet over the page.
    Drawer {
        id: qrSheet
        objectName: "transferQrSheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: Math.min(sheet.implicitHeight + 24, parent ? parent.height * 0.88 : 600)
        background: Rectangle {
            color: Theme41.pal.card
            radius: 16
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 16
                color: parent.color
            }
        }
        Column {
            id: sheet
            y: 10
            width: qrSheet.width
            spacing: 14
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36
                height: 4
                radius: 2
                color: Theme41.pal.line
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.t("Subscription link", "Ссылка подписки")
                color: Theme41.pal.text
                font: Kit41.font(17, 800)
            }
            SubscriptionQrView {
                objectName: "transferQr"
                anchors.horizontalCenter: parent.horizontalCenter
                size: Math.min(240, qrSheet.width - 72)
                text: page.link
            }
            Text {
                x: 24
                width: parent.width - 48
                text: page.t("Scan it with the phone's camera. The link contains your access key: show it only to your own devices.",
                             "Отсканируйте камерой телефона. В ссылке ваш ключ доступа: показывайте её только своим устройствам.")
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme41.pal.text2
                font: Kit41.font(13, 600)
            }
            Btn41 {
                x: 24
                width: parent.width - 48
                kind: Kit41.Txt
                label: page.t("Close", "Закрыть")
                tapAction: () => qrSheet.close()
            }
        }
    }
}
