pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// Download or upload: the title and the stream count, each leg's value in its colour (or a
// note), and the chart of both legs.
Column {
    id: block

    property string blockId
    // {title, streams, tunnel, direct (none: no direct column), tunnelNote, directNote,
    // tunnelSeries, directSeries}
    property var values: ({})
    property string unit
    property real valueSize: 28
    property real chartHeight: 64
    readonly property bool directShown: values.direct !== undefined && values.direct !== null
    readonly property color tunnelColor: Theme41.pal.accent
    readonly property color directColor: Theme41.pal.isDark ? "#FF60A5FA" : "#FF2563EB"

    spacing: 8

    RowLayout {
        width: block.width
        Text {
            Layout.fillWidth: true
            text: block.values.title || ""
            color: Theme41.pal.text
            font: Kit41.font(15, 700)
            elide: Text.ElideRight
        }
        Text {
            text: block.values.streams || ""
            color: Theme41.pal.text2
            font: Kit41.font(13, 600)
        }
    }
    RowLayout {
        width: block.width
        spacing: 12
        ValueCell {
            objectName: "speedtest41-" + block.blockId + "-tunnel"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            value: block.values.tunnel || "—"
            note: block.values.tunnelNote || ""
            color: block.tunnelColor
            valueSize: block.valueSize
            unit: block.unit
        }
        ValueCell {
            objectName: "speedtest41-" + block.blockId + "-direct"
            visible: block.directShown
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            value: block.values.direct || "—"
            note: block.values.directNote || ""
            color: block.directColor
            valueSize: block.valueSize
            unit: block.unit
        }
    }
    Speedtest41DualChart {
        objectName: "speedtest41-" + block.blockId + "-chart"
        width: block.width
        height: block.chartHeight
        tunnel: block.values.tunnelSeries || []
        direct: block.values.directSeries || []
        tunnelColor: block.tunnelColor
        directColor: block.directColor
        gridColor: Theme41.pal.line
    }

    component ValueCell: Item {
        id: cell
        property string value
        property string note
        property color color
        property real valueSize
        property string unit
        implicitHeight: note !== "" ? noteLabel.implicitHeight : valueRow.implicitHeight
        Text {
            id: noteLabel
            visible: cell.note !== ""
            width: cell.width
            text: cell.note
            color: Theme41.pal.text2
            font: Kit41.font(13, 600)
            wrapMode: Text.Wrap
        }
        Row {
            id: valueRow
            visible: cell.note === ""
            spacing: 5
            // Narrower than the figures: the whole value shrinks.
            scale: implicitWidth > cell.width && implicitWidth > 0 ? cell.width / implicitWidth : 1
            transformOrigin: Item.BottomLeft
            Text {
                id: valueLabel
                text: cell.value
                color: cell.color
                font: Speedtest41Charts.figures(cell.valueSize, 800)
                lineHeight: 1.1
            }
            Text {
                anchors.baseline: valueLabel.baseline
                text: cell.unit
                color: Theme41.pal.text2
                font: Kit41.font(13, 600)
            }
        }
    }
}
