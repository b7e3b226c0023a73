import QtQuick
import Mirvo

// The top bar: a back button at the left when there is somewhere to go back to, and the title
// centred between two 56 px columns.
Item {
    id: bar

    property string title
    property string backLabel: "Back"
    property var backAction: null
    // Room kept free at each side of the title (for a trailing action laid over the bar).
    property real sideRoom: 56
    readonly property bool hasBack: typeof backAction === "function"

    implicitHeight: 48

    Item {
        id: back
        width: 56
        height: 48

        Rectangle {
            anchors.centerIn: parent
            width: 48
            height: 48
            radius: 24
            color: Theme41.pal.text
            opacity: backMouse.pressed ? 0.1 : 0
        }
        Icon41 {
            visible: bar.hasBack
            anchors.centerIn: parent
            name: "back"
            size: 24
            strokeWidth: 2.6
            color: Theme41.pal.accentInk
        }
        MouseArea {
            id: backMouse
            objectName: "navBar41Back"
            anchors.fill: parent
            enabled: bar.hasBack
            cursorShape: bar.hasBack ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: { const back = bar.backAction; back(); }
            Accessible.role: Accessible.Button
            Accessible.name: bar.backLabel
            Accessible.ignored: !bar.hasBack
        }
    }

    Text {
        x: bar.sideRoom
        width: bar.width - 2 * bar.sideRoom
        height: bar.height
        text: bar.title
        color: Theme41.pal.text
        font: Kit41.font(17, 800)
        lineHeight: 1.2
        // The extra line height goes below the glyphs: half of it moves above them, so
        // they sit centred in their line.
        topPadding: Kit41.halfLeading(font, lineHeight)
        bottomPadding: -topPadding
        maximumLineCount: 2
        elide: Text.ElideRight
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
