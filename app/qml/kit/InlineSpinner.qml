import QtQuick
import Mirvo

// Stands in for a value still being measured: a small turning arc at the left edge of the value's
// place, in the middle of its height. Give it the value's place (`anchors.fill`).
Item {
    id: spinner

    implicitWidth: 14
    implicitHeight: 14
    Accessible.role: Accessible.Animation

    Icon41 {
        objectName: "inlineSpinner"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        name: "busy"
        size: 14
        strokeWidth: 2.2
        color: Theme41.pal.accent
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
