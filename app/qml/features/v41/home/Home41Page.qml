import QtQuick
import QtQuick.Window
import Mirvo

// The Home tab: the mascot under its lamp with the speech bubble and the power button, the
// status, the server mode, the measurement tiles, the action row and the subscription card. It
// renders the model it is given and acts only through the actions and the navigation.
Rectangle {
    id: page
    objectName: "home41Page"

    property var model: ({})
    property var actions: null
    property var nav: null

    readonly property string homeState: String(model.state || "off")
    readonly property var copy: model.copy || ({})
    readonly property var pal: Theme41.pal
    readonly property bool reduceMotion: Motion41.reduceMotion
    readonly property real windowHeight: page.Window.window ? page.Window.height : page.height
    readonly property real heroScale: Math.max(0.7, Math.min(1, windowHeight / 812))
    readonly property bool switching: !!model.switching
    readonly property bool busy: homeState === "connecting" || homeState === "disconnecting"

    color: pal.bg

    function call(name) {
        if (page.actions && typeof page.actions[name] === "function")
            page.actions[name]()
    }
    function openServers() { if (page.nav) page.nav.open(Shell41Nav.Servers) }
    function openRenew() { if (page.nav) page.nav.open(Shell41Nav.Renew) }
    function tapFor(kind) {
        switch (kind) {
        case "power": return () => page.call("onPower")
        case "change": return () => page.call("onChangeServer")
        case "signIn": return () => page.call("onSignIn")
        case "servers": return () => page.openServers()
        case "renew": return () => page.openRenew()
        }
        return null
    }

    LampController {
        id: lamp
        objectName: "homeLamp"
        target: Home41.lampTarget(page.homeState, page.switching)
        dark: page.pal.isDark
        reduceMotion: page.reduceMotion
    }
    FrameAnimation {
        running: lamp.ticking
        onTriggered: lamp.advance(frameTime)
    }

    component Line41: Text {
        property real size: 13
        property int weight: 700
        font: Kit41.font(size, weight)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // A detail line of at most three lines; " → " between two names becomes a drawn arrow.
    component SubText41: Item {
        id: sub
        property string text
        property color color: page.pal.text2
        property real size: 13
        property real lineHeight: 1.3
        readonly property var parts: Home41.arrowParts(text)
        implicitHeight: parts.length === 2 ? arrowRow.implicitHeight : plain.implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: Home41.spoken(text)

        Line41 {
            id: plain
            visible: sub.parts.length !== 2
            width: sub.width
            text: sub.text
            color: sub.color
            size: sub.size
            lineHeight: sub.lineHeight
            maximumLineCount: 3
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Row {
            id: arrowRow
            visible: sub.parts.length === 2
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5
            Line41 { text: sub.parts[0] || ""; color: sub.color; size: sub.size; wrapMode: Text.NoWrap; Accessible.ignored: true }
            Arrow41 { anchors.verticalCenter: parent.verticalCenter; size: sub.size + 2; color: sub.color }
            Line41 { text: sub.parts[1] || ""; color: sub.color; size: sub.size; wrapMode: Text.NoWrap; Accessible.ignored: true }
        }
    }

    component TopBar41: Item {
        id: bar
        implicitHeight: 44
        Item {
            objectName: "homeSpinner"
            visible: !!page.model.loading
            width: 18
            height: 18
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            anchors.topMargin: 2 + (bar.height - 2 - height) / 2
            Rectangle {
                anchors.fill: parent
                radius: 9
                color: "transparent"
                border.width: 2.2
                border.color: Qt.rgba(page.pal.text2.r, page.pal.text2.g, page.pal.text2.b, 0.25)
            }
            Rectangle {
                width: 5; height: 5; radius: 2.5
                x: parent.width / 2 - 2.5
                y: -1.4
                color: page.pal.text2
            }
            RotationAnimator on rotation {
                running: !!page.model.loading && !page.reduceMotion
                from: 0; to: 360; duration: 900; loops: Animation.Infinite
            }
        }
    }

    component Status41: Item {
        id: statusPiece
        property bool compact: false
        implicitHeight: status.implicitHeight

    Column {
        id: status
        readonly property bool compact: statusPiece.compact
        readonly property string tone: String(page.copy.tone || "ink")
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
                name: Home41.statusIcon(page.homeState)
                size: 14
                strokeWidth: 3
                color: page.pal.text2
            }
            Text {
                objectName: "statusLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, status.width - 20)
                text: String(page.copy.label || "").toUpperCase()
                color: page.pal.text2
                font: Kit41.font(12, 800, 0.6)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Item { width: 1; height: status.compact ? 0 : 2 }
        Text {
            objectName: "statusMain"
            width: status.width
            text: String(page.copy.main || "")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.1
            font.family: Theme41.displayFamily
            font.pixelSize: status.compact ? 22 : 26
            font.weight: Font.ExtraBold
            color: status.tone === "on" ? page.pal.accentInk
                 : status.tone === "warn" ? page.pal.warn
                 : status.tone === "bad" ? page.pal.danger : page.pal.text
        }
        VpnButtonUptimeTicker {
            objectName: "statusUptime"
            visible: page.homeState === "on" && !!page.model.connectedSince
            start: page.model.connectedSince
            width: status.width
            topPadding: 1
            horizontalAlignment: Text.AlignHCenter
            lineHeight: 1.15
            font.family: Theme41.displayFamily
            font.pixelSize: status.compact ? 20 : 22
            font.weight: Font.ExtraBold
            color: page.pal.text
        }
        Item { width: 1; height: subLine.visible ? (status.compact ? 1 : 3) : 0 }
        SubText41 {
            id: subLine
            objectName: "statusSub"
            visible: String(page.copy.sub || "") !== ""
            width: status.width
            text: String(page.copy.sub || "")
            size: status.compact ? 12 : 13
            lineHeight: status.compact ? 1.2 : 1.3
            color: page.homeState === "on" && !!page.model.autoMessage ? page.pal.warn : page.pal.text2
        }
        Item { width: 1; height: exitRow.visible ? (status.compact ? 1 : 3) : 0 }
        Row {
            id: exitRow
            objectName: "statusExit"
            readonly property var verdict: page.homeState === "on" ? Home41.verdict(page.model.internetOk) : ({})
            visible: (page.homeState === "on" || page.homeState === "disconnecting") && !!page.model.exitCountry
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 7
            CountryFlagDisplay { anchors.verticalCenter: parent.verticalCenter; isoCode: String(page.model.exitIso || ""); size: 16 }
            Line41 { text: String(page.model.exitCountry || ""); color: page.pal.text2; size: status.compact ? 12 : 13; wrapMode: Text.NoWrap }
            Line41 { visible: exitRow.verdict.text !== undefined; text: "·"; color: page.pal.text2; size: status.compact ? 12 : 13 }
            Rectangle {
                visible: exitRow.verdict.text !== undefined
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: exitRow.verdict.good ? page.pal.good : page.pal.danger
            }
            Line41 {
                visible: exitRow.verdict.text !== undefined
                text: exitRow.verdict.text || ""
                color: exitRow.verdict.good ? page.pal.text2 : page.pal.danger
                size: status.compact ? 12 : 13
                wrapMode: Text.NoWrap
            }
        }
    }
    }

    component Tiles41: Item {
        id: tiles
        property bool compact: false
        readonly property var items: Home41.tiles(String(page.model.pingText || "—"), String(page.model.pingLevel || "normal"),
                                                  page.model.memText, String(page.model.memLevel || "normal"),
                                                  String(page.model.downText || "—"), String(page.model.upText || "—"), page.pal)
        readonly property real gap: compact ? 4 : 8
        implicitHeight: row.height + (compact ? 4 : 10)
        opacity: page.homeState === "on" || page.homeState === "disconnecting" ? 1 : 0.8

        Row {
            id: row
            x: 20
            y: tiles.compact ? 4 : 10
            width: tiles.width - 40
            spacing: tiles.gap
            Repeater {
                model: tiles.items
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    objectName: "tile_" + modelData.icon
                    width: (row.width - (tiles.items.length - 1) * tiles.gap) / tiles.items.length
                    height: tiles.compact ? Math.ceil(fontLine.height * 1.15) + 10 : valueLine.implicitHeight + 11 + 14 + 2 + 12
                    radius: 16
                    color: page.pal.card
                    border.width: 1
                    border.color: page.pal.line
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label

                    TextMetrics { id: fontLine; font: Kit41.font(15, 800); text: "0" }
                    Icon41 {
                        x: tiles.compact ? 2 : 4
                        y: tiles.compact ? (tile.height - 10) / 2 : 4
                        name: tile.modelData.icon
                        size: tiles.compact ? 10 : 12
                        strokeWidth: tile.modelData.stroke
                        color: tile.modelData.hasColor ? tile.modelData.color : page.pal.text2
                    }
                    Text {
                        id: valueLine
                        objectName: "tileValue"
                        anchors.fill: parent
                        anchors.leftMargin: tiles.compact ? 14 : 5
                        anchors.rightMargin: tiles.compact ? 1 : 5
                        anchors.topMargin: tiles.compact ? 0 : 15
                        anchors.bottomMargin: tiles.compact ? 0 : 6
                        text: tile.modelData.value
                        color: tile.modelData.hasColor ? tile.modelData.color : page.pal.text
                        font: Kit41.font(15, 800)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        wrapMode: Text.NoWrap
                        lineHeight: tiles.compact ? 1.15 : 1
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    component Action41: Item {
        id: actionRow
        property bool compact: false
        readonly property var buttons: Home41.actions(String(page.copy.act || "none"), page.homeState,
                                                      page.switching, !!page.model.switchSearching)
        implicitHeight: Math.max(compact ? 44 : 54, row.height) + (compact ? 4 : 10)

        Row {
            id: row
            x: 20
            y: actionRow.compact ? 4 : 10
            width: actionRow.width - 40
            spacing: 8
            Repeater {
                model: actionRow.buttons
                delegate: Item {
                    required property var modelData
                    width: (row.width - (actionRow.buttons.length - 1) * 8) / actionRow.buttons.length
                    height: btn.height
                    Btn41 {
                        id: btn
                        objectName: "homeAction_" + modelData.tap
                        kind: modelData.kind
                        label: modelData.label
                        icon: modelData.icon
                        fit: modelData.fit
                        expand: true
                        minHeight: 44
                        keepFocusable: modelData.keepFocusable
                        tapAction: page.tapFor(modelData.tap)
                    }
                }
            }
        }
    }

    component SubCard41: Item {
        id: card
        property bool compact: false
        readonly property var summary: page.model.subSummary || ({})
        readonly property var info: Home41.card(String(summary.status || "none"), summary.until)
        readonly property bool showTitle: !compact || info.showTitleCompact
        readonly property bool shown: page.homeState !== "login"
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
            color: page.pal.card
            border.width: 1
            border.color: card.info.alert ? page.pal.warnLine : page.pal.line

            Row {
                id: content
                x: 12
                width: box.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30; height: 30; radius: 15
                    color: card.info.alert ? "transparent" : page.pal.accentSoft
                    border.width: card.info.alert ? 2 : 0
                    border.color: page.pal.warnLine
                    Icon41 {
                        anchors.centerIn: parent
                        name: card.info.icon
                        size: 16
                        strokeWidth: 2.3
                        color: card.info.alert ? page.pal.warn : page.pal.accentInk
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
                        color: card.info.alert ? page.pal.warn : page.pal.text
                        font: Kit41.font(13.5, 800)
                        lineHeight: 1.2
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "subCardDetail"
                        visible: card.info.detail !== ""
                        width: parent.width
                        text: card.info.detail
                        color: page.pal.text2
                        font: Kit41.font(12, 700)
                        lineHeight: 1.25
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: layout.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Home41Layout {
            id: layout
            objectName: "homeLayout"
            width: scroller.width
            availableHeight: scroller.height

            TopBar41 { Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Normal; implicitHeight: 44 }
            TopBar41 { Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Compact; implicitHeight: 20 }

            Mascot41 {
                objectName: "homeMascot"
                Home41Layout.slot: Home41Layout.Char
                lamp: lamp
                pose: Home41.pose(page.homeState, page.switching)
                dark: page.pal.isDark
                connected: page.homeState === "on"
                semanticLabel: Home41.mascotLabel()
            }

            Rcol41 {
                Home41Layout.slot: Home41Layout.Rcol
                buttonScale: page.heroScale
                lift: 64
                textDirection: Qt.LeftToRight

                Bubble41 {
                    objectName: "homeBubble"
                    text: String(page.copy.bubble || "")
                    outline: powerButton.look.bubble
                    tight: page.heroScale < 1
                }
                PowerButton41 {
                    id: powerButton
                    objectName: "homePower"
                    homeState: page.homeState
                    pal: page.pal
                    label: String(page.copy.buttonLabel || "")
                    reduceMotion: page.reduceMotion
                    buttonScale: page.heroScale
                    tapAction: page.busy ? null
                             : (page.homeState === "nosub" || page.homeState === "login") ? () => page.call("onSignIn")
                             : () => page.call("onPower")
                }
            }

            Status41 { Home41Layout.slot: Home41Layout.Status; Home41Layout.tier: Home41Layout.Normal }
            Status41 { Home41Layout.slot: Home41Layout.Status; Home41Layout.tier: Home41Layout.Compact; compact: true }

            Line41 {
                objectName: "homeModeLine"
                Home41Layout.slot: Home41Layout.Auto
                Home41Layout.tier: Home41Layout.Normal
                topPadding: 8
                leftPadding: 20
                rightPadding: 20
                text: Home41.modeLine(String(page.model.serverMode || "auto"))
                color: page.pal.text2
                size: 12
            }

            Tiles41 { Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Normal }
            Tiles41 { Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Compact; compact: true }
            Action41 { Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Normal }
            Action41 { Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Compact; compact: true }
            SubCard41 {
                Home41Layout.slot: Home41Layout.Card
                Home41Layout.tier: Home41Layout.Normal
            }
            SubCard41 {
                Home41Layout.slot: Home41Layout.Card
                Home41Layout.tier: Home41Layout.Compact
                compact: true
            }
        }
    }
}
