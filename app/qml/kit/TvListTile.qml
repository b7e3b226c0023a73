import QtQuick
import QtQuick.Layouts
import Mirvo

// A grouped-list tile of the older settings screens: leading item, title, subtitle, trailing
// item; tap and long press.
TvFocusable {
    id: tile

    property string title
    property Component leading: null
    property real leadingSize: 28
    property string subtitle: ""
    property Component trailing: null
    property var tapAction: null
    property var longPressAction: null
    // The texts' look; the settings rows give their own.
    property color titleColor: Theme41.onSurface
    property font titleFont: Kit41.font(16, 400)
    property int titleMaximumLineCount: 1000
    property color subtitleColor: Theme41.pal.text2
    property font subtitleFont: Kit41.font(13, 400)
    property real subtitleLineHeight: 1
    property int subtitleMaximumLineCount: 1000
    property bool subtitleShown: subtitle !== ""
    readonly property alias pressed: mouse.pressed

    implicitHeight: Math.max(44, content.implicitHeight + 20)

    RowLayout {
        id: content
        x: 16
        width: tile.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Slot41 {
            Layout.preferredWidth: tile.leadingSize
            Layout.preferredHeight: tile.leadingSize
            component: tile.leading
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: tile.title
                color: tile.titleColor
                font: tile.titleFont
                maximumLineCount: tile.titleMaximumLineCount
                elide: Text.ElideRight
                wrapMode: Text.Wrap
            }
            Text {
                visible: tile.subtitleShown
                Layout.fillWidth: true
                text: tile.subtitle
                color: tile.subtitleColor
                font: tile.subtitleFont
                lineHeight: tile.subtitleLineHeight
                maximumLineCount: tile.subtitleMaximumLineCount
                elide: Text.ElideRight
                wrapMode: Text.Wrap
            }
        }
        Slot41 {
            objectName: "tvListTileTrailing"
            component: tile.trailing
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: typeof tile.tapAction === "function" || typeof tile.longPressAction === "function"
        onClicked: if (typeof tile.tapAction === "function") { const tap = tile.tapAction; tap(); }
        onPressAndHold: if (typeof tile.longPressAction === "function") { const hold = tile.longPressAction; hold(); }
    }
}
