import QtQuick
import Mirvo

// A small fact tile: a caption over a value, and under it, when `remaining` is given, a thin bar
// of what is left (the error colour at a tenth or less).
Rectangle {
    id: chip

    property string label
    property string value
    property bool dimmed: false
    property var remaining: undefined

    readonly property bool hasBar: typeof remaining === "number"
    readonly property real fraction: hasBar ? Math.max(0, Math.min(1, remaining)) : 0

    implicitWidth: Math.max(caption.implicitWidth, valueText.implicitWidth) + 24
    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: Theme41.pal.fill
    opacity: dimmed ? 0.45 : 1

    Column {
        id: column
        x: 12
        y: 10
        width: chip.width - 24
        spacing: 3

        Text {
            id: caption
            width: parent.width
            text: chip.label
            color: Theme41.pal.text2
            font: Kit41.font(11, 700, 0.4)
            // Four chips share the narrowest window: a long caption shrinks before it is cut.
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: Kit41.points(8)
            elide: Text.ElideRight
        }
        Text {
            id: valueText
            objectName: "chipValue"
            width: parent.width
            text: chip.value
            color: Theme41.pal.text
            font: Kit41.font(15, chip.dimmed ? 600 : 800)
            // A value of words ("not selected") takes a second line, and a word wider than the
            // chip shrinks, before anything is cut.
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: Kit41.points(9)
            elide: Text.ElideRight
        }
        Item {
            visible: chip.hasBar
            width: parent.width
            height: 7
            Rectangle {
                y: 4
                width: parent.width * 0.82
                height: 3
                radius: 1.5
                color: Theme41.pal.line
                Rectangle {
                    objectName: "chipBar"
                    // Whole device pixels: a countdown asks for its share every second, and a
                    // long period's bar moves by a sliver of a pixel at each, which would draw a
                    // frame of the window for nothing to see.
                    width: Math.round(parent.width * chip.fraction * Screen.devicePixelRatio) / Screen.devicePixelRatio
                    height: parent.height
                    radius: parent.radius
                    color: chip.fraction > 0.1 ? Theme41.primary : Theme41.error
                }
            }
        }
    }
}
