import QtQuick
import QtQuick.Shapes

// A small right arrow of side `size`, drawn inline in texts; hidden from accessibility.
Shape {
    id: arrow

    property real size: 15
    property color color: "#888888"

    width: size
    height: size
    Accessible.ignored: true

    ShapePath {
        strokeColor: arrow.color
        strokeWidth: 0.13 * arrow.size
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        startX: 0.12 * arrow.size; startY: arrow.size / 2
        PathLine { x: 0.88 * arrow.size; y: arrow.size / 2 }
    }
    ShapePath {
        strokeColor: arrow.color
        strokeWidth: 0.13 * arrow.size
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        startX: 0.62 * arrow.size; startY: arrow.size / 2 - 0.26 * arrow.size
        PathLine { x: 0.88 * arrow.size; y: arrow.size / 2 }
        PathLine { x: 0.62 * arrow.size; y: arrow.size / 2 + 0.26 * arrow.size }
    }
}
