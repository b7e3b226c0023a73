import QtQuick
import Mirvo

// The state label, the headline, the uptime, the detail line and the exit country.
Item {
    id: statusPiece
    property string homeState
    property var copy: ({})
    property var model: ({})
    property bool compact: false
    // What the uptime moves on with while it breathes (the power button).
    property var beat: null
    implicitHeight: status.implicitHeight

    Column {
        id: status
        readonly property bool compact: statusPiece.compact
        readonly property string tone: String(statusPiece.copy.tone || "ink")
        x: 20
        width: statusPiece.width - 40
        topPadding: compact ? 0 : 2
        spacing: 0

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Icon41 {
                objectName: "statusIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: Home41.statusIcon(statusPiece.homeState)
                size: 14
                strokeWidth: 3
                color: Theme41.pal.text2
            }
            Text {
                objectName: "statusLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, status.width - 20)
                text: String(statusPiece.copy.label || "").toUpperCase()
                color: Theme41.pal.text2
                font: Kit41.font(12, 800, 0.6)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Item { width: 1; height: status.compact ? 0 : 2 }
        Text {
            objectName: "statusMain"
            width: status.width
            text: String(statusPiece.copy.main || "")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.1
            font.family: Theme41.displayFamily
            font.pixelSize: status.compact ? 22 : 26
            font.weight: Font.ExtraBold
            color: status.tone === "on" ? Theme41.pal.accentInk
                 : status.tone === "warn" ? Theme41.pal.warn
                 : status.tone === "bad" ? Theme41.pal.danger : Theme41.pal.text
        }
        VpnButtonUptimeTicker {
            objectName: "statusUptime"
            visible: statusPiece.homeState === "on" && !!statusPiece.model.connectedSince
            start: statusPiece.model.connectedSince
            beat: statusPiece.beat
            width: status.width
            topPadding: 1
            horizontalAlignment: Text.AlignHCenter
            lineHeight: 1.15
            font.family: Theme41.displayFamily
            font.pixelSize: status.compact ? 20 : 22
            font.weight: Font.ExtraBold
            color: Theme41.pal.text
        }
        Item { width: 1; height: subLine.visible ? (status.compact ? 1 : 3) : 0 }
        SubText41 {
            id: subLine
            objectName: "statusSub"
            visible: String(statusPiece.copy.sub || "") !== ""
            width: status.width
            text: String(statusPiece.copy.sub || "")
            size: status.compact ? 12 : 13
            lineHeight: status.compact ? 1.2 : 1.3
            color: statusPiece.homeState === "on" && !!statusPiece.model.autoMessage ? Theme41.pal.warn : Theme41.pal.text2
        }
        Item { width: 1; height: exitRow.visible ? (status.compact ? 1 : 3) : 0 }
        Row {
            id: exitRow
            objectName: "statusExit"
            readonly property var verdict: statusPiece.homeState === "on" ? Home41.verdict(statusPiece.model.internetOk) : ({})
            visible: (statusPiece.homeState === "on" || statusPiece.homeState === "disconnecting") && !!statusPiece.model.exitCountry
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 7
            CountryFlagDisplay { anchors.verticalCenter: parent.verticalCenter; isoCode: String(statusPiece.model.exitIso || ""); size: 16 }
            Line41 { text: String(statusPiece.model.exitCountry || ""); color: Theme41.pal.text2; size: status.compact ? 12 : 13; wrapMode: Text.NoWrap }
            Line41 { visible: exitRow.verdict.text !== undefined; text: "·"; color: Theme41.pal.text2; size: status.compact ? 12 : 13 }
            Rectangle {
                visible: exitRow.verdict.text !== undefined
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: exitRow.verdict.good ? Theme41.pal.good : Theme41.pal.danger
            }
            Line41 {
                visible: exitRow.verdict.text !== undefined
                text: exitRow.verdict.text || ""
                color: exitRow.verdict.good ? Theme41.pal.text2 : Theme41.pal.danger
                size: status.compact ? 12 : 13
                wrapMode: Text.NoWrap
            }
        }
    }
}
