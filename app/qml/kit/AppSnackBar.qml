import QtQuick
import Mirvo

// The snack bar style: a floating bar at the bottom of the page. The app's banners fill it by
// default; a page with a message bar of its own gives its own text and glyph.
Item {
    id: bar
    property real hostWidth
    property real hostHeight
    property bool shown: AppUserBanners.snackShown
    property string text: AppUserBanners.snackText
    property string glyphIcon: AppUserBanners.snackGlyphIcon
    property color glyphColor: AppUserBanners.snackGlyphColor
    // From the host's bottom edge to the bar's.
    property real bottomMargin: 88

    visible: shown

    Rectangle {
        objectName: "snackBar"
        x: 16
        width: bar.hostWidth - 32
        height: row.implicitHeight + 28
        y: bar.hostHeight - bar.bottomMargin - height
        radius: 12
        color: AppUserBanners.snackSurfaceColor
        border.color: Qt.rgba(Theme41.outlineVariant.r, Theme41.outlineVariant.g, Theme41.outlineVariant.b, 0.45)
        border.width: 1

        Row {
            id: row
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            StandardIcon41 {
                name: bar.glyphIcon
                color: bar.glyphColor
                size: 18
                width: 18
                height: 18
            }

            Text {
                width: bar.hostWidth - 32 - 32 - 28
                objectName: "snackBarText"
                text: bar.text
                color: Theme41.onSurface
                font.family: Theme41.textFamily
                font.pixelSize: 12
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }
        }
    }
}
