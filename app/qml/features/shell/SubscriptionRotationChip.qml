import QtQuick
import Mirvo

// A countdown chip: the time to a balancer's next rotation (counted in cycles from `anchor`) or
// to a refresh (`deadline`), with a bar of what is left of the period; ticks once a second while
// on screen. Without anchor and deadline it shows `fallback` and no bar.
SubscriptionChip {
    id: chip

    property real periodMs: 0
    property string fallback: ""
    property var anchor: null
    property var deadline: null

    readonly property bool counting: !!anchor || !!deadline
    // On screen: not hidden, nor in a hidden or minimised window.
    readonly property bool seen: Motion41.onScreen(visible, Window.visibility)
    property date now: new Date()
    readonly property var face: RotationClock41.face(periodMs, anchor, deadline, fallback, now)

    value: face.value
    remaining: face.fraction

    onAnchorChanged: now = new Date()
    onDeadlineChanged: now = new Date()

    Timer {
        interval: 1000
        repeat: true
        running: chip.counting && chip.seen
        // Back on screen, the moment it left off at is stale: it is read again at once.
        onRunningChanged: if (running) chip.now = new Date()
        onTriggered: chip.now = new Date()
    }
}
