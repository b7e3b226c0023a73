import QtQuick
import Mirvo

// A detail line of at most three lines; " → " between two names becomes a drawn arrow.
Item {
    id: sub
    property string text
    property color color: Theme41.pal.text2
    property real size: 13
    property real lineHeight: 1.3
    readonly property var parts: Home41.arrowParts(text)
    implicitHeight: parts.length === 2 ? arrowRow.implicitHeight : plain.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: Home41.spoken(text)

    Line41 {
        id: plain
        visible: sub.parts.length !== 2
        width: sub.width
        text: sub.text
        color: sub.color
        size: sub.size
        lineHeight: sub.lineHeight
        maximumLineCount: 3
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    Row {
        id: arrowRow
        visible: sub.parts.length === 2
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 5
        Line41 { text: sub.parts[0] || ""; color: sub.color; size: sub.size; wrapMode: Text.NoWrap; Accessible.ignored: true }
        Arrow41 { anchors.verticalCenter: parent.verticalCenter; size: sub.size + 2; color: sub.color }
        Line41 { text: sub.parts[1] || ""; color: sub.color; size: sub.size; wrapMode: Text.NoWrap; Accessible.ignored: true }
    }
}
