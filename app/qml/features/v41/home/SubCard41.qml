import QtQuick
import Mirvo

// The subscription card: its state and how long it lasts.
Item {
    id: card
    property string homeState
    property var model: ({})
    property bool compact: false
    readonly property var summary: card.model.subSummary || ({})
    readonly property var info: Home41.card(String(summary.status || "none"), summary.until)
    readonly property bool showTitle: !compact || info.showTitleCompact
    readonly property bool shown: card.homeState !== "login"
    implicitHeight: shown ? box.height + (compact ? 3 : 8) : 0

    Rectangle {
        id: box
        visible: card.shown
        objectName: "subCard"
        x: 20
        y: card.compact ? 3 : 8
        width: card.width - 40
        height: Math.max(card.compact ? 40 : 48, content.implicitHeight + 2 * (card.compact ? 4 : 8))
        radius: 16
        color: Theme41.pal.card
        border.width: 1
        border.color: card.info.alert ? Theme41.pal.warnLine : Theme41.pal.line

        Row {
            id: content
            x: 12
            width: box.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 30; height: 30; radius: 15
                color: card.info.alert ? "transparent" : Theme41.pal.accentSoft
                border.width: card.info.alert ? 2 : 0
                border.color: Theme41.pal.warnLine
                Icon41 {
                    anchors.centerIn: parent
                    name: card.info.icon
                    size: 16
                    strokeWidth: 2.3
                    color: card.info.alert ? Theme41.pal.warn : Theme41.pal.accentInk
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - 40
                Text {
                    objectName: "subCardTitle"
                    visible: card.showTitle
                    width: parent.width
                    text: card.info.title
                    color: card.info.alert ? Theme41.pal.warn : Theme41.pal.text
                    font: Kit41.font(13.5, 800)
                    lineHeight: 1.2
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "subCardDetail"
                    visible: card.info.detail !== ""
                    width: parent.width
                    text: card.info.detail
                    color: Theme41.pal.text2
                    font: Kit41.font(12, 700)
                    lineHeight: 1.25
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
