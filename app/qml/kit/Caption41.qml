import QtQuick
import Mirvo

Text {
    property bool center: false

    color: Theme41.pal.text2
    font: Kit41.font(12.5, 700)
    lineHeight: 1.4
    wrapMode: Text.Wrap
    horizontalAlignment: center ? Text.AlignHCenter : Text.AlignLeft
    leftPadding: 4
    topPadding: 8
    rightPadding: 4
}
