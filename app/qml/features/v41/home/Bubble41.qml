import QtQuick
import QtQuick.Shapes
import Mirvo

// The mascot's speech bubble: a rounded body with a tail at its lower left, filled with the card
// colour and outlined in the state's colour.
Item {
    id: bubble

    property string text
    property color fill: Theme41.pal.card
    property color outline: Theme41.pal.line
    // Below the full window height the bubble tightens its lines.
    property bool tight: false
    // Room left free at the start side.
    property real inset: 6

    readonly property real padV: tight ? 6 : 9

    implicitWidth: label.implicitWidth + 26 + inset
    implicitHeight: label.implicitHeight + 2 * padV + 14

    Shape {
        x: bubble.inset
        width: bubble.width - bubble.inset
        height: bubble.height
        ShapePath {
            id: outlinePath
            readonly property real w: bubble.width - bubble.inset
            readonly property real a: bubble.height - 14
            readonly property real r: Math.max(0, Math.min((a - 1) / 3, 14))
            fillColor: bubble.fill
            strokeColor: bubble.outline
            strokeWidth: 2
            joinStyle: ShapePath.RoundJoin
            startX: outlinePath.r + 1; startY: 1
            PathLine { x: outlinePath.w - 1 - outlinePath.r; y: 1 }
            PathQuad { controlX: outlinePath.w - 1; controlY: 1; x: outlinePath.w - 1; y: outlinePath.r + 1 }
            PathLine { x: outlinePath.w - 1; y: outlinePath.a - outlinePath.r }
            PathQuad { controlX: outlinePath.w - 1; controlY: outlinePath.a; x: outlinePath.w - 1 - outlinePath.r; y: outlinePath.a }
            PathLine { x: 39; y: outlinePath.a }
            PathCubic { control1X: 31; control1Y: outlinePath.a + 7; control2X: 17; control2Y: outlinePath.a + 12; x: 3; y: outlinePath.a + 14 }
            PathCubic { control1X: 13; control1Y: outlinePath.a + 8; control2X: 15; control2Y: outlinePath.a + 4; x: outlinePath.r + 1; y: outlinePath.a }
            PathQuad { controlX: 1; controlY: outlinePath.a; x: 1; y: outlinePath.a - outlinePath.r }
            PathLine { x: 1; y: outlinePath.r + 1 }
            PathQuad { controlX: 1; controlY: 1; x: outlinePath.r + 1; y: 1 }
        }
    }

    Text {
        id: label
        objectName: "bubbleText"
        x: bubble.inset + 13
        y: bubble.padV
        width: Math.max(0, bubble.width - bubble.inset - 26)
        text: bubble.text
        color: Theme41.pal.text
        font: Kit41.font(13.5, 800)
        lineHeight: bubble.tight ? 1.15 : 1.25
        wrapMode: Text.Wrap
    }
}
