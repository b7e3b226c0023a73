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
        anchors.centerIn: parent
        visible: root.shown.kind === "emoji"
        text: root.shown.emoji
        font.pixelSize: root.size * 0.85
        lineHeight: 1
    }
}
