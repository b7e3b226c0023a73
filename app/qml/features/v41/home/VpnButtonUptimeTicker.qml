import QtQuick
import Mirvo

// The time since `start`, redrawn once a second while it is on screen; a new start time restarts
// the second.
Text {
    id: ticker

    property var start
    property int tick: 0
    property real startMs: -1
    // On screen: neither hidden (the other tier of Home, a page over it) nor in a hidden or
    // minimised window.
    readonly property bool seen: Motion41.onScreen(visible, Window.visibility)
    // Something that already redraws the window several times a second, with a `stepped` signal
    // and a `breathing` flag (the power button's glow): while it breathes the time is read again
    // at its steps, so a new second shows in a frame drawn anyway, at most one step late, instead
    // of costing a frame of its own.
    property var beat: null
    readonly property bool followsBeat: !!beat && beat.breathing

    // `tick` is read in the condition so that the binding depends on it: a bare `tick;` statement
    // is compiled away, and the time would stay as first shown.
    text: ticker.tick >= 0 ? Home41.uptime(ticker.start) : ""
    onStartChanged: {
        const ms = ticker.start ? new Date(ticker.start).getTime() : -1
        if (ms !== ticker.startMs) {
            ticker.startMs = ms
            if (clock.running)
                clock.restart()
            ticker.tick++
        }
    }

    Connections {
        target: ticker.followsBeat ? ticker.beat : null
        function onStepped() { if (ticker.seen) ticker.tick++ }
    }

    Timer {
        id: clock
        objectName: "uptimeClock"
        interval: 1000
        repeat: true
        running: ticker.seen && !ticker.followsBeat
        // Back on screen, the time it left off at is stale: it is read again at once.
        onRunningChanged: if (running) ticker.tick++
        onTriggered: ticker.tick++
    }
}
