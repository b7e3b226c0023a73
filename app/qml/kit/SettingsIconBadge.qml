import QtQuick
import Mirvo

// The small tinted square at the start of a settings row: the icon in the primary colour (or
// `iconColor`) on the primary colour at 14 %.
Rectangle {
    property string icon
    property color iconColor: Theme41.primary

    implicitWidth: 30
    implicitHeight: 30
    radius: 8
    color: Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, 0.14)

    Icon41 {
        anchors.centerIn: parent
        name: parent.icon
        size: 17
        strokeWidth: 2.2
        color: parent.iconColor
    }
}
