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
    function chooseManual() {
        if (page.actions && typeof page.actions.onServerMode === "function")
            page.actions.onServerMode("manual")
    }
    function openServers() { if (page.nav) page.nav.open(Shell41Nav.Servers) }
    function openRenew() { if (page.nav) page.nav.open(Shell41Nav.Renew) }
    function act(kind) {
        switch (kind) {
        case "power": page.call("onPower"); break
        case "change": page.call("onChangeServer"); break
        case "signIn": page.call("onSignIn"); break
        case "servers": page.openServers(); break
        case "renew": page.openRenew(); break
        case "turnOff": page.call("onTurnOff"); break
        case "dismissError": page.call("onDismissError"); break
        case "manual": page.chooseManual(); break
        }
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

            TopBar41 { Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Normal; implicitHeight: 44; loading: !!page.model.loading }
            TopBar41 { Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Compact; implicitHeight: 20; loading: !!page.model.loading }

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

            Status41 {
                Home41Layout.slot: Home41Layout.Status
                Home41Layout.tier: Home41Layout.Normal
                homeState: page.homeState; copy: page.copy; model: page.model
                beat: powerButton
            }
            Status41 {
                Home41Layout.slot: Home41Layout.Status
                Home41Layout.tier: Home41Layout.Compact
                compact: true
                homeState: page.homeState; copy: page.copy; model: page.model
                beat: powerButton
            }

            // The mode line, and under it what the secret store could not give this run.
            Column {
                Home41Layout.slot: Home41Layout.Auto
                Home41Layout.tier: Home41Layout.Normal
                Line41 {
                    objectName: "homeModeLine"
                    width: parent.width
                    // AUTO that cannot start chooses nothing: the status above says why.
                    visible: !page.model.autoUnavailable
                    topPadding: 8
                    leftPadding: 20
                    rightPadding: 20
                    text: Home41.modeLine(String(page.model.serverMode || "auto"))
                    color: page.pal.text2
                    size: 12
                }
                Line41 {
                    objectName: "homeStorageNote"
                    width: parent.width
                    visible: text !== ""
                    topPadding: 4
                    leftPadding: 20
                    rightPadding: 20
                    text: String(page.model.storageNote || "")
                    color: page.pal.warn
                    size: 12
                }
            }

            // The short window's mode line: only the manual choice is named, and the lines take
            // no room without it or the storage note.
            Column {
                Home41Layout.slot: Home41Layout.Auto
                Home41Layout.tier: Home41Layout.Compact
                Line41 {
                    id: compactModeLine
                    objectName: "homeModeLineCompact"
                    width: parent.width
                    visible: text !== ""
                    topPadding: 4
                    leftPadding: 20
                    rightPadding: 20
                    text: Home41.modeLine(String(page.model.serverMode || "auto"), true)
                    color: page.pal.text2
                    size: 12
                }
                Line41 {
                    objectName: "homeStorageNoteCompact"
                    width: parent.width
                    visible: text !== ""
                    topPadding: 4
                    leftPadding: 20
                    rightPadding: 20
                    text: String(page.model.storageNote || "")
                    color: page.pal.warn
                    size: 12
                }
            }

            Tiles41 {
                Home41Layout.slot: Home41Layout.Tiles
                Home41Layout.tier: Home41Layout.Normal
                homeState: page.homeState; model: page.model
            }
            Tiles41 {
                Home41Layout.slot: Home41Layout.Tiles
                Home41Layout.tier: Home41Layout.Compact
                compact: true
                homeState: page.homeState; model: page.model
            }
            Action41 {
                Home41Layout.slot: Home41Layout.Action
                Home41Layout.tier: Home41Layout.Normal
                homeState: page.homeState; copy: page.copy; model: page.model; switching: page.switching
                onTapped: kind => page.act(kind)
            }
            Action41 {
                Home41Layout.slot: Home41Layout.Action
                Home41Layout.tier: Home41Layout.Compact
                compact: true
                homeState: page.homeState; copy: page.copy; model: page.model; switching: page.switching
                onTapped: kind => page.act(kind)
            }
            SubCard41 {
                Home41Layout.slot: Home41Layout.Card
                Home41Layout.tier: Home41Layout.Normal
                homeState: page.homeState; model: page.model
            }
            SubCard41 {
                Home41Layout.slot: Home41Layout.Card
                Home41Layout.tier: Home41Layout.Compact
                compact: true
                homeState: page.homeState; model: page.model
            }
        }
    }
}
