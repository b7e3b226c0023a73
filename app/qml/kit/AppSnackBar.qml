import QtQuick
import Mirvo

// The snack bar style: a floating bar at the bottom of the page.
Item {
    id: bar
    property real hostWidth
    property real hostHeight

    visible: AppUserBanners.snackShown

    Rectangle {
        objectName: "snackBar"
        x: 16
        width: bar.hostWidth - 32
        height: row.implicitHeight + 28
        y: bar.hostHeight - 88 - height
        radius: 12
        color: Theme41.surfaceContainerHigh
        border.color: Qt.rgba(Theme41.outlineVariant.r, Theme41.outlineVariant.g, Theme41.outlineVariant.b, 0.45)
        border.width: 1

        Row {
            id: row
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            StandardIcon41 {
                name: AppUserBanners.snackGlyphIcon
                color: AppUserBanners.snackGlyphColor
                size: 18
                width: 18
                height: 18
            }

            Text {
                width: bar.hostWidth - 32 - 32 - 28
                text: AppUserBanners.snackText
                color: Theme41.onSurface
                font.family: Theme41.textFamily
                font.pixelSize: 12
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }
        }
    }
}
