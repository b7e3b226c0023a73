import QtQuick
import QtQuick.Controls
import Mirvo

// The kit's slider: a rounded track in the line colour filled with the accent up to a round
// handle in the accent, ringed in the card colour so it stands out on either. A value outside
// the range shows at its nearer end.
Slider {
    id: slider

    property int divisions: 0
    property real requestedValue: 0
    property var changeAction: null
    property var changeEndAction: null

    value: Math.min(Math.max(requestedValue, from), to)
    stepSize: divisions > 0 ? (to - from) / divisions : 0
    snapMode: divisions > 0 ? Slider.SnapAlways : Slider.NoSnap
    onMoved: if (typeof changeAction === "function") { const change = changeAction; change(value); }
    onPressedChanged: if (!pressed && typeof changeEndAction === "function") { const end = changeEndAction; end(value); }

    implicitHeight: 28
    leftPadding: 0
    rightPadding: 0

    background: Rectangle {
        objectName: "sliderTrack"
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: 4
        radius: height / 2
        color: Theme41.pal.line

        Rectangle {
            objectName: "sliderFill"
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: parent.radius
            color: Theme41.pal.accent
        }
    }

    handle: Rectangle {
        objectName: "sliderHandle"
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: 22
        height: 22
        radius: width / 2
        color: Theme41.pal.accent
        border.width: 3
        border.color: slider.activeFocus ? Theme41.pal.accentSoft : Theme41.pal.card
        scale: slider.pressed ? 1.1 : 1
        Behavior on scale { NumberAnimation { duration: 120 } }
    }
}
