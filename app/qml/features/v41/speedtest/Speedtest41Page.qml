import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Speed test through the tunnel": the source, the two legs' live values and charts, ping,
// status and notes, the main button and the last result; a finished result can be saved as a
// picture. Everything shown comes from Speedtest41PageState.
ScrollPage41 {
    id: page
    objectName: "speedtest41Page"

    readonly property var view: st.view
    readonly property color tunnelColor: Theme41.pal.accent
    readonly property color directColor: Theme41.pal.isDark ? "#FF60A5FA" : "#FF2563EB"

    Speedtest41PageState {
        id: st
    }
    FolderQuestionDialog {
        objectName: "speedtest41-folders"
        host: page
        questions: st.folders
    }

    Item { height: 12 }
    RowLayout {
        spacing: 8
        Text {
            objectName: "speedtest41-host"
            Layout.fillWidth: true
            text: page.view.host || ""
            color: Theme41.pal.text2
            font: Kit41.font(13, 600)
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "speedtest41-vpn-pill"
            readonly property bool on: page.view.vpnOn === true
            implicitWidth: pillText.implicitWidth + 20
            implicitHeight: pillText.implicitHeight + 8
            radius: height / 2
            color: on ? (Theme41.pal.isDark ? "#FF00341F" : "#FFC7F9E1") : (Theme41.pal.isDark ? "#FF1D222B" : "#FFE0F9ED")
            Text {
                id: pillText
                anchors.centerIn: parent
                text: parent.on ? page.t("VPN on", "VPN включён") : page.t("VPN off", "VPN выключен")
                color: parent.on ? (Theme41.pal.isDark ? "#FF61F38B" : "#FF005C35") : (Theme41.pal.isDark ? "#FF9298A5" : "#FF657576")
                font: Kit41.font(12, 700)
            }
        }
        Tv41Focus {
            id: exportButton
            objectName: "speedtest41-export"
            readonly property bool on: page.view.exportEnabled === true && page.view.exporting !== true
            implicitWidth: 36
            implicitHeight: 36
            radius: 10
            action: on ? () => st.exportResult(cardHolder.card) : null
            ToolTip.visible: hover.hovered
            ToolTip.text: page.t("Share result", "Поделиться результатом")
            Accessible.role: Accessible.Button
            Accessible.name: ToolTip.text
            HoverHandler { id: hover }
            Icon41 {
                anchors.centerIn: parent
                name: "share"
                size: 20
                strokeWidth: 2.2
                color: exportButton.on ? Theme41.pal.text : Theme41.pal.text2
            }
            // The focus wrapper answers only the keyboard: the pointer's click is this area's.
            MouseArea {
                objectName: "speedtest41-export-area"
                anchors.fill: parent
                enabled: exportButton.on
                cursorShape: exportButton.on ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: exportButton.press()
            }
        }
    }
    Text {
        objectName: "speedtest41-core-note"
        visible: text !== ""
        topPadding: 8
        text: page.view.coreNote || ""
        color: Theme41.pal.text2
        font: Kit41.font(13, 600)
        wrapMode: Text.Wrap
    }
    Text {
        topPadding: 14
        bottomPadding: 8
        text: page.t("Measure via:", "Мерить через:")
        color: Theme41.pal.text
        font: Kit41.font(15, 700)
    }
    RowLayout {
        objectName: "speedtest41-source"
        spacing: 10
        Speedtest41SourceCard {
            objectName: "speedtest41-source-cloudflare"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: "Cloudflare"
            selected: page.view.source === "cloudflare"
            tapAction: page.view.sourcesEnabled === true ? () => st.pickSource("cloudflare") : null
        }
        Speedtest41SourceCard {
            objectName: "speedtest41-source-yandex"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: page.ru ? "Яндекс" : "Yandex"
            selected: page.view.source === "yandex"
            tapAction: page.view.sourcesEnabled === true ? () => st.pickSource("yandex") : null
        }
    }
    Flow {
        objectName: "speedtest41-legend"
        topPadding: 12
        bottomPadding: 4
        spacing: 16
        Speedtest41LegendItem { color: page.tunnelColor; label: page.t("via tunnel", "через туннель") }
        Speedtest41LegendItem { color: page.directColor; label: page.t("direct", "напрямую") }
    }
    Text {
        objectName: "speedtest41-routes"
        visible: text !== ""
        text: page.view.routeNote || ""
        color: Theme41.pal.text2
        font: Kit41.font(13, 600)
        wrapMode: Text.Wrap
    }
    Item { height: 8 }
    ListCard41 {
        padding: 14
        Speedtest41DualBlock {
            blockId: "down"
            values: page.view.down || ({})
            unit: page.view.unit || ""
        }
    }
    Item { height: 10 }
    ListCard41 {
        padding: 14
        Speedtest41DualBlock {
            blockId: "up"
            values: page.view.up || ({})
            unit: page.view.unit || ""
        }
    }
    Item { height: 10 }
    ListCard41 {
        padding: 14
        Flow {
            spacing: 0
            Text {
                text: page.t("Ping", "Пинг") + "  "
                color: Theme41.pal.text
                font: Kit41.font(15, 700)
            }
            Text {
                objectName: "speedtest41-ping-tunnel"
                text: page.view.pingTunnel || ""
                color: page.tunnelColor
                font: Kit41.font(15, 700)
            }
            Text {
                text: "  /  "
                color: Theme41.pal.text2
                font: Kit41.font(15, 700)
            }
            Text {
                objectName: "speedtest41-ping-direct"
                text: page.view.pingDirect || ""
                color: page.directColor
                font: Kit41.font(15, 700)
            }
        }
    }
    Text {
        objectName: "speedtest41-status"
        visible: text !== ""
        topPadding: 12
        text: page.view.status || ""
        color: page.view.statusProblem === true ? (Theme41.pal.isDark ? "#FFEDB417" : "#FF8A6100") : Theme41.pal.text
        font: Kit41.font(15, 700)
        wrapMode: Text.Wrap
    }
    Column {
        width: page.width - 32
        Repeater {
            model: page.view.notes || []
            Text {
                required property string modelData
                width: parent ? parent.width : 0
                topPadding: 6
                text: modelData
                color: Theme41.pal.text2
                font: Kit41.font(13, 600)
                wrapMode: Text.Wrap
            }
        }
    }
    Item { height: 14 }
    Btn41 {
        objectName: "speedtest41-main"
        expand: true
        kind: Kit41.Pri
        minHeight: 48
        label: page.view.button || ""
        tapAction: page.view.buttonEnabled === true ? () => st.tapMain() : null
    }
    Caption41 {
        objectName: "speedtest41-previous"
        text: page.view.previous || ""
    }
    // The result card the export draws, laid out at the picture's width far left of the window,
    // where it is never seen.
    Item {
        id: cardHolder
        readonly property Item card: cardLoader.item as Item
        height: 0
        Loader {
            id: cardLoader
            x: -100000
            active: page.view.exportEnabled === true
            sourceComponent: Speedtest41ResultCard { width: 420 }
            onLoaded: {
                const card = item as Speedtest41ResultCard;
                card.info = Qt.binding(() => st.card);
                card.unit = Qt.binding(() => page.view.unit || "");
            }
        }
    }
}
