import QtQuick
import QtQuick.Shapes
import Mirvo

// The large round power control: a breathing glow while connected, a turning arc while
// connecting, a pulsing border while disconnecting and one shake when a connect fails. It only
// draws and reports taps; the page decides what a tap does.
Item {
    id: button

    property string homeState: "off"
    property var pal: Theme41.pal
    property string label
    property var tapAction: null
    property bool reduceMotion: false
    property real buttonScale: 1
    // A smaller button is laid out smaller rather than scaled: the software renderer draws what
    // a scale shrinks unfiltered, with jagged edges.
    readonly property real fit: buttonScale >= 1 ? 1 : buttonScale

    readonly property bool hasAction: typeof tapAction === "function"
    readonly property var look: Home41.powerLook(homeState, pal)
    readonly property bool needsClock: !reduceMotion && (homeState === "on" || homeState === "connecting" || homeState === "disconnecting")
    // On screen: neither hidden under another page nor in a hidden or minimised window.
    readonly property bool seen: Motion41.onScreen(visible, Window.visibility)
    // 0..1 over 36 s; phase turns once a second.
    property real clock
    readonly property real phase: clock * 36 * 2 * Math.PI
    readonly property real pulse: reduceMotion ? 0.5 : (1 - Math.cos(phase / 4)) / 2
    property real shake: 0
    // The breath's steps, each a frame the window draws anyway: a clock beside the button can
    // move on with them rather than draw frames of its own.
    signal stepped()
    readonly property bool breathing: pulseTimer.running
    property bool pressed: false
    property string shownState
    Component.onCompleted: shownState = homeState

    implicitWidth: 128 * fit
    implicitHeight: implicitWidth

    onHomeStateChanged: {
        if (homeState === "error" && shownState !== "error" && !reduceMotion)
            shakeAnimation.restart()
        shownState = homeState
    }

    // The arc and the blinking border turn fast enough to want every frame.
    NumberAnimation on clock {
        id: clockAnimation
        objectName: "powerClock"
        running: button.needsClock && button.homeState !== "on" && button.seen
        from: 0
        to: 1
        duration: 36000
        loops: Animation.Infinite
    }

    // The glow breathes once in 4 s. Each step moves the pulse by at most what 10 steps a second
    // move it where the curve is steepest (its edge by about half a pixel, its strength by under
    // 2 %, too little to show as a step); near its turns, where it hardly changes, the steps come
    // further apart. Each step is a frame of the window, the most of what a connected window idle
    // on Home costs. An animation would draw frames at the display's full rate for as long as it
    // stays connected. Nothing runs while the button is out of sight.
    Timer {
        id: pulseTimer
        objectName: "powerPulse"
        readonly property int shortest: 100
        readonly property real largestStep: Math.PI / 4 * shortest / 1000
        property double origin
        running: button.needsClock && button.homeState === "on" && button.seen
        interval: shortest
        repeat: true
        onRunningChanged: if (running) origin = Date.now() - button.clock * 36000
        onTriggered: {
            button.clock = ((Date.now() - origin) % 36000) / 36000
            interval = Math.max(shortest, Home41.pulseStepMs(button.phase / 4, largestStep))
            button.stepped()
        }
    }

    NumberAnimation {
        id: shakeAnimation
        objectName: "powerShake"
        target: button
        property: "shake"
        from: 0
        to: 1
        duration: 300
        onStopped: button.shake = 0
    }

    Item {
        id: face
        width: 128 * button.fit
        height: 128 * button.fit
        anchors.centerIn: parent

        // Painted once, at the pulse's widest blur and strongest colour; the breath only scales,
        // fades and (light) lowers that picture, so no frame paints it again. Scaled about the
        // circle's centre, its outer edge stands where a glow of the current blur ends, and the
        // opacity gives its fall-off outside the circle the current colour's strength.
        BoxShadow41 {
            id: glow
            objectName: "powerGlow"
            visible: button.homeState === "on"
            readonly property bool dark: button.pal.isDark
            readonly property real fullAlpha: dark ? 0.70 : 0.42
            readonly property real blurNow: dark ? 28 + 14 * button.pulse : 24 + 10 * button.pulse
            readonly property real fullBlur: dark ? 42 : 34
            readonly property real alphaNow: dark ? 0.45 + 0.25 * button.pulse : 0.30 + 0.12 * button.pulse
            x: -spill
            y: -spill + (dark ? 0 : (10 + 2 * button.pulse) * button.fit)
            width: face.width + 2 * spill
            height: face.height + 2 * spill
            radius: 64 * button.fit
            color: dark ? Qt.rgba(0x51 / 255, 0xE5 / 255, 0x7E / 255, fullAlpha) : Qt.rgba(0, 0x7B / 255, 0x4F / 255, fullAlpha)
            blur: fullBlur * button.fit
            dx: 0
            dy: 0
            scale: (64 + blurNow / 2) / (64 + fullBlur / 2)
            opacity: alphaNow / fullAlpha * scale * fullBlur / blurNow
        }

        Shape {
            id: ring
            objectName: "powerRing"
            // Still unless shown: a turning arc out of sight would be laid out again at every step.
            readonly property real startAngle: button.reduceMotion || !visible ? 0 : button.phase / 1.8
            visible: button.homeState === "connecting"
            x: -12 * button.fit
            y: -12 * button.fit
            width: 152 * button.fit
            height: 152 * button.fit
            ShapePath {
                strokeColor: button.pal.line
                strokeWidth: 6 * button.fit
                fillColor: "transparent"
                PathAngleArc {
                    centerX: 76 * button.fit; centerY: 76 * button.fit; radiusX: 70 * button.fit; radiusY: 70 * button.fit
                    startAngle: 0; sweepAngle: 360
                }
            }
            ShapePath {
                strokeColor: button.pal.warnLine
                strokeWidth: 6 * button.fit
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 76 * button.fit; centerY: 76 * button.fit; radiusX: 70 * button.fit; radiusY: 70 * button.fit
                    startAngle: ring.startAngle * 180 / Math.PI
                    sweepAngle: 0.7 * 180
                }
            }
        }

        Tv41Focus {
            id: focusArea
            objectName: "powerFocus"
            Desktop41Order.order: 1
            x: -5 * button.fit * Math.sin(button.shake * 2 * Math.PI)
            width: face.width
            height: face.height
            circle: true
            ringGap: 3
            keepFocusable: true
            action: button.tapAction

            Accessible.role: Accessible.Button
            Accessible.name: button.label
            Accessible.onPressAction: if (button.hasAction) { const tap = button.tapAction; tap() }

            Item {
                anchors.fill: parent

                // The ring is a disc of its colour under the face's disc rather than a border,
                // which the software renderer draws uneven.
                Capsule41 {
                    id: circle
                    objectName: "powerCircle"
                    anchors.fill: parent
                    color: button.homeState === "disconnecting" && !button.reduceMotion
                           ? Qt.tint(button.pal.warnLine, Qt.rgba(button.pal.faint.r, button.pal.faint.g, button.pal.faint.b,
                                                                  (1 - Math.cos(button.phase)) / 2))
                           : button.look.ring
                    scale: button.pressed && button.hasAction ? 0.95 : 1

                    Behavior on scale {
                        enabled: !button.reduceMotion
                        NumberAnimation { duration: 150; easing.type: Easing.Linear }
                    }

                    Capsule41 {
                        anchors.fill: parent
                        anchors.margins: 4 * button.fit
                        color: button.look.fill
                    }

                    Icon41 {
                        objectName: "powerIcon"
                        anchors.centerIn: parent
                        name: button.look.iconName
                        size: button.look.iconSize * button.fit
                        strokeWidth: button.look.iconStroke
                        color: button.look.icon
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: button.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onPressed: button.pressed = true
                    onReleased: button.pressed = false
                    onCanceled: button.pressed = false
                    onClicked: if (button.hasAction) { const tap = button.tapAction; tap() }
                }
            }
        }
    }
}
