import QtQuick
import Qt5Compat.GraphicalEffects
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

    Rectangle {
        id: track
        anchors.fill: parent
        radius: 16
        color: sw.value ? Theme41.pal.accent : Theme41.pal.faint
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    Rectangle {
        id: thumb
        objectName: "switch41Thumb"
        width: 27
        height: 27
        radius: 13.5
        y: 2
        x: sw.value ? sw.width - width - 2 : 2
        color: Kit41.switchThumb(Theme41.pal, sw.value)
        Behavior on x { NumberAnimation { duration: 200 } }
        layer.enabled: true
        layer.effect: DropShadow {
            verticalOffset: 1
            radius: 3
            samples: 7
            color: "#59000000"
        }
    }
}
