pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The measurement tiles: ping, memory, download and upload.
Item {
    id: piece
    property string homeState
    property var model: ({})
    property bool compact: false
    readonly property var items: Home41.tiles(String(piece.model.pingText || "—"), String(piece.model.pingLevel || "normal"),
                                              piece.model.memText, String(piece.model.memLevel || "normal"),
                                              String(piece.model.downText || "—"), String(piece.model.upText || "—"), Theme41.pal)
    readonly property real gap: compact ? 4 : 8
    implicitHeight: tileRow.height + (compact ? 4 : 10)
    opacity: piece.homeState === "on" || piece.homeState === "disconnecting" ? 1 : 0.8

    Row {
        id: tileRow
        x: 20
        y: piece.compact ? 4 : 10
        width: piece.width - 40
        spacing: piece.gap
        // Counted rather than listed: a new reading changes the tiles' texts and keeps the tiles,
        // where a list as the model would build all of them again at every reading.
        Repeater {
            model: piece.items.length
            Rectangle {
                id: tile
                required property int index
                readonly property var modelData: piece.items[index]
                objectName: "tile_" + modelData.icon
                width: (tileRow.width - (piece.items.length - 1) * piece.gap) / piece.items.length
                height: piece.compact ? Math.ceil(fontLine.height * 1.15) + 10 : valueLine.implicitHeight + 11 + 14 + 2 + 12
                radius: 16
                color: Theme41.pal.card
                border.width: 1
                border.color: Theme41.pal.line
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.label

                TextMetrics { id: fontLine; font: Kit41.font(15, 800); text: "0" }
                Icon41 {
                    x: piece.compact ? 2 : 4
                    y: piece.compact ? (tile.height - 10) / 2 : 4
                    name: tile.modelData.icon
                    size: piece.compact ? 10 : 12
                    strokeWidth: tile.modelData.stroke
                    color: tile.modelData.hasColor ? tile.modelData.color : Theme41.pal.text2
                }
                Text {
                    id: valueLine
                    objectName: "tileValue"
                    anchors.fill: parent
                    anchors.leftMargin: piece.compact ? 14 : 5
                    anchors.rightMargin: piece.compact ? 1 : 5
                    anchors.topMargin: piece.compact ? 0 : 15
                    anchors.bottomMargin: piece.compact ? 0 : 6
                    text: tile.modelData.value
                    color: tile.modelData.hasColor ? tile.modelData.color : Theme41.pal.text
                    font: Kit41.font(15, 800)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: Kit41.points(8)
                    wrapMode: Text.NoWrap
                    lineHeight: piece.compact ? 1.15 : 1
                    Accessible.ignored: true
                }
            }
        }
    }
}
