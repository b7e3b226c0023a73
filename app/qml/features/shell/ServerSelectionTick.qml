pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The leading slot of a server row or card: a filled circle with a tick when selected, as the
// kit marks a chosen card; empty otherwise.
Item {
    id: tick
    property bool selected: false
    property color color: Theme41.pal.accent
    property real size: 20

    implicitWidth: size
    implicitHeight: size

    // Made on the selected row only: a list has one of them and thousands of rows.
    Slot41 {
        anchors.fill: parent
        component: tick.selected ? tickPicture : null
    }
    Component {
        id: tickPicture
        Rectangle {
            objectName: "selectionTick"
            width: tick.width
            height: tick.height
            radius: width / 2
            color: tick.color
            Icon41 {
                anchors.centerIn: parent
                name: "check"
                size: tick.size * 0.8
                strokeWidth: 2.6
                color: Theme41.pal.onAccent
            }
        }
    }
}
