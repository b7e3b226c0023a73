import QtQuick
import Mirvo

// A legend entry: a short bar in the leg's colour and its label.
Row {
    id: item
    property color color
    property string label
    property font font: Kit41.font(13, 600)
    property color textColor: Theme41.pal.text2

    spacing: 6
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 3
        radius: 2
        color: item.color
    }
    Text {
        text: item.label
        color: item.textColor
        font: item.font
    }
}
