pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// A small turning arc: the activity indicator of the server rows.
Item {
    id: spinner

    property real radius: 8
    property color color: Theme41.pal.accent
    property string label: ""

    implicitWidth: 2 * radius + 6
    implicitHeight: 2 * radius + 6
    Accessible.role: Accessible.Animation
    Accessible.name: label

    // Made while shown: every row of a list carries spinners, and few rows ever turn one.
    Slot41 {
        anchors.centerIn: parent
        component: spinner.visible ? turning : null
    }
    Component {
        id: turning
        Icon41 {
            name: "busy"
            size: 2 * spinner.radius + 2
            strokeWidth: 2.4
            color: spinner.color
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: true
            }
        }
    }
}
