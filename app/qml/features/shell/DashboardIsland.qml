pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The Home tab's connection card: the state with the flag and country, the uptime and exit
// address while connected, four tiles and one or two actions. Every size scales with `s`.
Rectangle {
    id: island
    objectName: "dashboardIsland"

    property LegacyHomeState home: null
    readonly property var info: home ? home.island : ({})
    readonly property real s: home ? home.layoutScale : 1
    readonly property bool hasFlag: (info.flagIso ?? "") !== ""
    readonly property bool hasCountry: (info.country ?? "") !== ""
    readonly property bool hasUptime: info.uptimeStart !== undefined && info.uptimeStart !== null

    color: Theme41.surface
    border.width: 1.5
    border.color: Theme41.outline
    radius: 22 * s
    implicitHeight: column.implicitHeight + 2 * 13 * s

    Column {
        id: column
        x: 13 * island.s
        y: 13 * island.s
        width: island.width - 2 * 13 * island.s
        spacing: 0

        // ---- The head: flag, state and country, spinner, uptime and exit address ----
        Item {
            id: head
            width: parent.width
            implicitHeight: Math.max(island.hasFlag ? 42 * island.s : 0, middle.implicitHeight, right.implicitHeight)

            Rectangle {
                id: flagBox
                visible: island.hasFlag
                width: visible ? 42 * island.s : 0
                height: 42 * island.s
                anchors.verticalCenter: parent.verticalCenter
                radius: 13 * island.s
                color: "transparent"
                clip: true
                CountryFlagDisplay {
                    objectName: "islandFlag"
                    anchors.fill: parent
                    size: 42 * island.s
                    isoCode: island.info.flagIso ?? ""
                    emoji: island.info.flagEmoji ?? ""
                }
            }

            Column {
                id: middle
                x: flagBox.width + (island.hasFlag ? 10 * island.s : 0)
                width: right.x - x - 8 * island.s
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "islandCaption"
                    width: parent.width
                    text: island.info.caption ?? ""
                    color: island.info.captionColor ?? Theme41.onSurface
                    font: Kit41.font((island.hasCountry ? 11.7 : 16.9) * island.s, 800, island.hasCountry ? 0.9 : 0.5)
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: Kit41.points(6)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "islandCountry"
                    visible: island.hasCountry
                    width: parent.width
                    text: island.info.country ?? ""
                    color: Theme41.onSurface
                    font: Kit41.font(13 * island.s, 800)
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: Kit41.points(6)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }

            Row {
                id: right
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                Icon41 {
                    objectName: "islandSpinner"
                    visible: island.info.busy === true
                    anchors.verticalCenter: parent.verticalCenter
                    name: "busy"
                    size: 18 * island.s
                    strokeWidth: 2.2
                    color: Theme41.pal.text2
                    RotationAnimator on rotation {
                        running: island.info.busy === true
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
                Item {
                    visible: island.info.busy === true && island.hasUptime
                    width: 6 * island.s
                    height: 1
                }
                Column {
                    visible: island.hasUptime
                    // As wide as the texts at their full size, up to 132; narrower, they shrink.
                    width: visible ? Math.min(132 * island.s, Math.ceil(Math.max(uptimeMetrics.advanceWidth,
                        exitIp.visible ? ipMetrics.advanceWidth : 0)) + 1) : 0
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3 * island.s
                    TextMetrics {
                        id: uptimeMetrics
                        font: uptime.font
                        text: uptime.text
                    }
                    TextMetrics {
                        id: ipMetrics
                        font: exitIp.font
                        text: exitIp.text
                    }
                    VpnButtonUptimeTicker {
                        id: uptime
                        objectName: "islandUptime"
                        width: parent.width
                        start: island.hasUptime ? island.info.uptimeStart : undefined
                        horizontalAlignment: Text.AlignRight
                        color: Theme41.primary
                        font: island.home ? island.home.figures(19 * island.s, 800) : Kit41.font(19, 800)
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: Kit41.points(6)
                    }
                    Text {
                        id: exitIp
                        objectName: "islandExitIp"
                        visible: text !== ""
                        width: parent.width
                        horizontalAlignment: Text.AlignRight
                        text: island.info.exitIp ?? ""
                        color: Theme41.pal.text2
                        font: island.home ? island.home.figures(10.5 * island.s, 700) : Kit41.font(10.5, 700)
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: Kit41.points(5)
                    }
                }
            }
        }

        Item { width: 1; height: 10 * island.s }

        // ---- PING, MEMORY, ↑, ↓ ----
        Row {
            id: tiles
            width: parent.width
            spacing: 5 * island.s
            readonly property var items: island.info.tiles ?? []
            Repeater {
                model: tiles.items.length
                Rectangle {
                    id: tile
                    required property int index
                    readonly property var item: tiles.items[index] ?? ({})
                    objectName: "islandTile:" + (item.label ?? "")
                    width: (tiles.width - tiles.spacing * (tiles.items.length - 1)) / Math.max(1, tiles.items.length)
                    height: tileColumn.implicitHeight + 2 * 7 * island.s
                    radius: 12 * island.s
                    color: Theme41.surfaceContainerHigh
                    Column {
                        id: tileColumn
                        x: 2 * island.s
                        y: 7 * island.s
                        width: parent.width - 4 * island.s
                        spacing: 1 * island.s
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: tile.item.label ?? ""
                            color: Theme41.pal.text2
                            font: Kit41.font(8 * island.s, 800, 0.2)
                            clip: true
                        }
                        Text {
                            objectName: "islandTileValue"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: tile.item.value ?? ""
                            color: tile.item.hasColor ? tile.item.color : Theme41.onSurface
                            font: island.home ? island.home.figures(11.5 * island.s, 800) : Kit41.font(11.5, 800)
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        Item { width: 1; height: 9 * island.s }

        // ---- One or two actions ----
        Row {
            id: actions
            width: parent.width
            spacing: 6 * island.s
            readonly property var items: island.info.actions ?? []
            Repeater {
                model: actions.items.length
                Tv41Focus {
                    id: button
                    required property int index
                    readonly property var item: actions.items[index] ?? ({})
                    readonly property bool on: item.enabled === true
                    readonly property color ink: item.primary ? "white" : Theme41.primary
                    objectName: "islandAction:" + (item.label ?? "")
                    width: (actions.width - actions.spacing * (actions.items.length - 1)) / Math.max(1, actions.items.length)
                    height: content.implicitHeight + 2 * 10 * island.s
                    radius: 13 * island.s
                    action: on ? () => island.home.runIslandAction(button.index) : null
                    Accessible.role: Accessible.Button
                    Accessible.name: item.label ?? ""
                    Accessible.onPressAction: press()

                    Rectangle {
                        anchors.fill: parent
                        radius: button.radius
                        color: !button.on ? (Theme41.dark ? "#2D767680" : "#14747480")
                             : button.item.primary ? Theme41.primary : Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, Theme41.dark ? 0.22 : 0.12)
                    }
                    Row {
                        id: content
                        anchors.centerIn: parent
                        spacing: 5 * island.s
                        Icon41 {
                            visible: (button.item.icon ?? "") !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            name: button.item.icon ?? ""
                            size: 13 * island.s
                            strokeWidth: 2.2
                            color: button.on ? button.ink : Theme41.pal.text2
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, button.width - 16 * island.s)
                            text: button.item.label ?? ""
                            color: button.on ? button.ink : Theme41.pal.text2
                            font: Kit41.font(12 * island.s, 800)
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: button.on
                        cursorShape: Qt.PointingHandCursor
                        onClicked: button.press()
                    }
                }
            }
        }
    }
}
