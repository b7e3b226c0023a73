import QtQuick
import Mirvo

// The home screen's character under the lamp; it ticks only while its poses cross-fade or its
// head moves (the lamp has its own ticker).
Item {
    id: mascot

    property LampController lamp
    property string pose: "off"
    property bool dark: Theme41.pal.isDark
    property bool connected: false
    property string semanticLabel

    Accessible.role: Accessible.Graphic
    Accessible.name: semanticLabel

    Mascot41Canvas {
        id: canvas
        objectName: "mascotCanvas"
        // The wall shadow falls left of the figure and the lamp's pool lights the wall behind
        // the whole hero row.
        spillLeft: mascot.width * 0.6
        spillRight: mascot.width * 1.4
        x: -spillLeft
        width: mascot.width + spillLeft + spillRight
        height: mascot.height
        lamp: mascot.lamp
        pose: mascot.pose
        dark: mascot.dark
        connected: mascot.connected
        reduceMotion: Motion41.reduceMotion
    }

    FrameAnimation {
        running: canvas.ticking
        onTriggered: canvas.advance(frameTime)
    }
}
