import QtQuick
import Mirvo

// An on/off pill; it takes no input itself, the row holding it handles the tap.
Item {
    id: sw

    property bool value: false
    property var changeAction: null
    readonly property bool hasAction: typeof changeAction === "function"

    implicitWidth: 51
    implicitHeight: 31
    opacity: hasAction ? 1 : 0.55

    // Capsules rather than round Rectangles: at this size the software renderer leaves notches
    // where a Rectangle's corner pieces meet.
    Capsule41 {
        id: track
        anchors.fill: parent
        color: sw.value ? Theme41.pal.accent : Theme41.pal.faint
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    BoxShadow41 {
        x: thumb.x - spill
        y: thumb.y - spill
        width: thumb.width + 2 * spill
        height: thumb.height + 2 * spill
        radius: thumb.width / 2
        color: "#59000000"
        dx: 0
        dy: 1
        blur: 3
    }

    Capsule41 {
        id: thumb
        objectName: "switch41Thumb"
        width: 27
        height: 27
        y: 2
        x: sw.value ? sw.width - width - 2 : 2
        color: Kit41.switchThumb(Theme41.pal, sw.value)
        Behavior on x { NumberAnimation { duration: 200 } }
    }
}
