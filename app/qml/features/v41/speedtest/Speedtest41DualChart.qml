import QtQuick
import QtQuick.Shapes
import Mirvo

// Two legs' per-second speeds on one set of axes: the grid (solid top and bottom lines, a dashed
// middle), a smoothed line per leg and a dot at its last sample. The geometry is Speedtest41Charts'.
Item {
    id: chart

    property var tunnel: []
    property var direct: []
    property color tunnelColor
    property color directColor
    property color gridColor

    readonly property var paths: Speedtest41Charts.paths(tunnel, direct, width, height)

    implicitHeight: 64
    clip: true

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: chart.gridColor
            strokeWidth: 1
            fillColor: "transparent"
            PathSvg { path: chart.paths.grid }
        }
        ShapePath {
            strokeColor: chart.gridColor
            strokeWidth: 1
            fillColor: "transparent"
            PathSvg { path: chart.paths.dashes }
        }
    }
    Shape {
        objectName: "speedtest41ChartTunnel"
        anchors.fill: parent
        visible: chart.paths.tunnel !== ""
        ShapePath {
            strokeColor: chart.tunnelColor
            strokeWidth: 2.4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: chart.paths.tunnel }
        }
    }
    Shape {
        objectName: "speedtest41ChartDirect"
        anchors.fill: parent
        visible: chart.paths.direct !== ""
        ShapePath {
            strokeColor: chart.directColor
            strokeWidth: 2.4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: chart.paths.direct }
        }
    }

    component EndDot: Item {
        id: dot
        property var at: null
        property color color
        visible: at !== null && at !== undefined
        x: visible ? at.x : 0
        y: visible ? at.y : 0
        Rectangle {
            x: -6; y: -6; width: 12; height: 12; radius: 6
            color: dot.color
            opacity: 0.25
        }
        Rectangle {
            x: -3; y: -3; width: 6; height: 6; radius: 3
            color: dot.color
        }
    }
    EndDot { at: chart.paths.tunnelEnd; color: chart.tunnelColor }
    EndDot { at: chart.paths.directEnd; color: chart.directColor }
}
