import QtQuick
import Mirvo

// A centred text line of the home page.
Text {
    property real size: 13
    property int weight: 700
    font: Kit41.font(size, weight)
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
