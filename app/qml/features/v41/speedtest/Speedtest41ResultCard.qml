import QtQuick
import Mirvo

// A finished test summed up on one card: what the export turns into a picture.
Rectangle {
    id: card
    objectName: "speedtest41-result-card"

    // Speedtest41PageState.card
    property var info: ({})
    property string unit
    readonly property bool directShown: info.directShown === true
    readonly property color tunnelColor: Theme41.pal.accent
    readonly property color directColor: Theme41.pal.isDark ? "#FF60A5FA" : "#FF2563EB"
    readonly property font small: Kit41.font(12.5, 600)

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 32
    color: Theme41.pal.card
    radius: 16
    border.width: 1
    border.color: Theme41.pal.line

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        Text {
            width: parent.width
            text: card.info.title || ""
            color: Theme41.pal.text
            font: Kit41.font(16, 800)
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: card.info.host || ""
            color: Theme41.pal.text2
            font: card.small
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "speedtest41-card-source"
            width: parent.width
            text: card.info.source || ""
            color: Theme41.pal.text2
            font: card.small
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: 14
            Speedtest41LegendItem {
                color: card.tunnelColor
                label: Ui41Host.russian ? "через туннель" : "via tunnel"
                font: card.small
            }
            Speedtest41LegendItem {
                visible: card.directShown
                color: card.directColor
                label: Ui41Host.russian ? "напрямую" : "direct"
                font: card.small
            }
        }
        Text {
            objectName: "speedtest41-card-routes"
            visible: text !== ""
            width: parent.width
            text: card.info.routeNote || ""
            color: Theme41.pal.text2
            font: card.small
            wrapMode: Text.Wrap
        }
        Speedtest41DualBlock {
            width: parent.width
            blockId: "card-down"
            values: card.info.down || ({})
            unit: card.unit
            valueSize: 22
            chartHeight: 44
        }
        Speedtest41DualBlock {
            width: parent.width
            blockId: "card-up"
            values: card.info.up || ({})
            unit: card.unit
            valueSize: 22
            chartHeight: 44
        }
        Flow {
            width: parent.width
            spacing: 0
            Text {
                text: (card.info.ping || "") + "  "
                color: Theme41.pal.text
                font: Kit41.font(14, 700)
            }
            Text {
                objectName: "speedtest41-card-ping-tunnel"
                text: card.info.pingTunnel || ""
                color: card.tunnelColor
                font: Kit41.font(14, 700)
            }
            Text {
                visible: card.directShown
                text: "  /  "
                color: Theme41.pal.text2
                font: Kit41.font(14, 700)
            }
            Text {
                objectName: "speedtest41-card-ping-direct"
                visible: card.directShown
                text: card.info.pingDirect || ""
                color: card.directColor
                font: Kit41.font(14, 700)
            }
        }
        Text {
            visible: text !== ""
            width: parent.width
            text: card.info.coreNote || ""
            color: Theme41.pal.text2
            font: card.small
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: card.info.footer || ""
            color: Theme41.pal.text2
            font: card.small
            wrapMode: Text.Wrap
        }
    }
}
