import QtQuick
import Mirvo

// The flag of a country code in a square: the round picture, else the emoji, else nothing.
Item {
    id: root
    property string isoCode
    property string emoji
    property real size: 24

    readonly property var shown: Flags41.display(isoCode, emoji)

    implicitWidth: size
    implicitHeight: size

    RoundFlag41 {
        objectName: "flagPicture"
        anchors.fill: parent
        visible: root.shown.kind === "picture"
        size: root.size
        source: root.shown.picture
    }

    Text {
        objectName: "flagEmoji"
        anchors.fill: parent
        visible: root.shown.kind === "emoji"
        text: root.shown.emoji
        // As large as the square holds: the emoji font's line is taller than its picture.
        font.pixelSize: root.size * 2
        fontSizeMode: Text.Fit
        minimumPixelSize: 4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
