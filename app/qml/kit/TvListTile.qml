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

    implicitHeight: Math.max(44, content.implicitHeight + 20)

    RowLayout {
        id: content
        x: 16
        width: tile.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Loader {
            active: tile.leading !== null
            visible: active
            Layout.preferredWidth: tile.leadingSize
            Layout.preferredHeight: tile.leadingSize
            sourceComponent: tile.leading
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: tile.title
                color: Theme41.onSurface
                font: Kit41.font(16, 400)
                wrapMode: Text.Wrap
            }
            Text {
                visible: tile.subtitle !== ""
                Layout.fillWidth: true
                text: tile.subtitle
                color: Theme41.pal.text2
                font: Kit41.font(13, 400)
                wrapMode: Text.Wrap
            }
        }
        Loader {
            active: tile.trailing !== null
            visible: active
            sourceComponent: tile.trailing
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: typeof tile.tapAction === "function" || typeof tile.longPressAction === "function"
        onClicked: if (typeof tile.tapAction === "function") { const tap = tile.tapAction; tap(); }
        onPressAndHold: if (typeof tile.longPressAction === "function") { const hold = tile.longPressAction; hold(); }
    }
}
