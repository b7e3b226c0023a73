pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The two tiles at the top of the transfer page: share this device's subscription, or receive one.
Row {
    id: tiles
    objectName: "shareTiles41"

    property var shareAction: null
    property var receiveAction: null
    readonly property bool ru: Ui41Host.russian

    spacing: 10

    // The widest word of a caption on one line, in the caption's font.
    function widestWord(caption) {
        let widest = 0;
        for (const word of caption.split(/\s+/))
            if (word !== "")
                widest = Math.max(widest, metrics.advanceWidth(word));
        return widest;
    }

    FontMetrics {
        id: metrics
        font: Kit41.font(14, 800)
    }

    Repeater {
        model: [
            { key: "share41_tile_share", icon: "qr-scan", en: "Share subscription", ruText: "Поделиться подпиской", share: true },
            { key: "share41_tile_receive", icon: "qr", en: "Receive subscription", ruText: "Получить подписку", share: false },
        ]
        delegate: Rectangle {
            id: tile
            required property var modelData
            readonly property string caption: tiles.ru ? modelData.ruText : modelData.en

            objectName: modelData.key
            width: (tiles.width - tiles.spacing) / 2
            height: Math.max(78, content.implicitHeight + 24)
            radius: 16
            color: press.pressed ? Theme41.pal.fill : Theme41.pal.card
            border.width: 1
            border.color: Theme41.pal.line
            Accessible.role: Accessible.Button
            Accessible.name: caption
            activeFocusOnTab: true
            Keys.onReturnPressed: tile.run()
            Keys.onSpacePressed: tile.run()

            function run() {
                const action = tile.modelData.share ? tiles.shareAction : tiles.receiveAction;
                if (typeof action === "function")
                    action();
            }

            Column {
                id: content
                anchors.centerIn: parent
                width: parent.width - 16
                spacing: 8
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 36
                    radius: 18
                    color: Theme41.pal.accentSoft
                    Icon41 {
                        anchors.centerIn: parent
                        name: tile.modelData.icon
                        size: 22
                        color: Theme41.pal.accentInk
                    }
                }
                Text {
                    objectName: "shareTileCaption"
                    width: parent.width
                    text: tile.caption
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: Theme41.pal.text
                    lineHeight: 1.2
                    font: Kit41.font(Ui41Host.shareTileCaptionSize(tiles.width, tiles.widestWord(tile.caption)), 800)
                }
            }
            MouseArea {
                id: press
                anchors.fill: parent
                onClicked: tile.run()
            }
        }
    }
}
