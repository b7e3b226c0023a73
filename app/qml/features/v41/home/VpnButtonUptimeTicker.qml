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
    // minimised window, where each second would still be worked out for no one.
    readonly property bool seen: visible && Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized

    text: { ticker.tick; return Home41.uptime(ticker.start) }
    onStartChanged: {
        const ms = ticker.start ? new Date(ticker.start).getTime() : -1
        if (ms !== ticker.startMs) {
            ticker.startMs = ms
            if (clock.running)
                clock.restart()
            ticker.tick++
        }
    }

    Timer {
        id: clock
        interval: 1000
        repeat: true
        running: ticker.seen
        // Back on screen, the time it left off at is stale: it is read again at once.
        onRunningChanged: if (running) ticker.tick++
        onTriggered: ticker.tick++
    }
}
