import QtQuick
import Mirvo

// The time since `start`, redrawn once a second from when it appears; a new start time restarts
// the second.
Text {
    id: ticker

    property var start
    property int tick: 0
    property real startMs: -1

    text: { ticker.tick; return Home41.uptime(ticker.start) }
    onStartChanged: {
        const ms = ticker.start ? new Date(ticker.start).getTime() : -1
        if (ms !== ticker.startMs) {
            ticker.startMs = ms
            clock.restart()
            ticker.tick++
        }
    }

    Timer {
        id: clock
        interval: 1000
        repeat: true
        running: ticker.visible
        onTriggered: ticker.tick++
    }
}
