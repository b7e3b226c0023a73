import QtQuick
import Mirvo

// The banner on screen: its box placed by the style, sliding and fading in and out, pushed up
// and faded by a drag.
Item {
    id: bannerLayer
    property real hostWidth
    property real hostHeight

    readonly property var lay: AppUserBanners.layout(AppUserBanners.style, hostWidth)
    readonly property rect box: AppUserBanners.boxRect(AppUserBanners.style, hostWidth, hostHeight, content.implicitWidth, content.implicitHeight)

    visible: AppUserBanners.shown

    Item {
        id: frame
        objectName: "bannerBox"
        x: bannerLayer.box.x + AppUserBanners.slideX * width
        y: bannerLayer.box.y + AppUserBanners.slideY * height + AppUserBanners.dragShift
        width: bannerLayer.box.width
        height: bannerLayer.box.height
        opacity: AppUserBanners.appear * AppUserBanners.dragOpacity

        BoxShadow41 {
            id: shadow
            // {color, dx, dy, blur}: a map, whose keys the linter cannot know.
            readonly property var look: AppUserBanners.shadow
            x: -spill
            y: -spill
            width: parent.width + 2 * spill
            height: parent.height + 2 * spill
            radius: bannerLayer.lay.radius
            color: look.color
            dx: look.dx
            dy: look.dy
            blur: look.blur
        }

        Rectangle {
            id: surface
            anchors.fill: parent
            radius: bannerLayer.lay.radius
            color: AppUserBanners.surfaceColor
            border.color: AppUserBanners.borderColor
            border.width: AppUserBanners.borderWidth
        }

        // Icon, gap, text: a strip is a 44 px row, higher when its text wraps; the other styles
        // are as wide as they need. The whole text shows.
        Item {
            id: content
            objectName: "bannerContent"
            readonly property real gap: bannerLayer.lay.strip ? 8 : 10
            anchors.fill: parent
            implicitWidth: 2 * bannerLayer.lay.padH + glyph.width + gap + label.width
            implicitHeight: bannerLayer.lay.strip ? Math.max(bannerLayer.lay.stripHeight, label.height + 12)
                                                  : 2 * bannerLayer.lay.padV + Math.max(glyph.height + 1, label.height)

            StandardIcon41 {
                id: glyph
                objectName: "bannerGlyph"
                x: bannerLayer.lay.padH
                y: bannerLayer.lay.strip ? (content.height - height) / 2 : bannerLayer.lay.padV + 1
                name: AppUserBanners.glyphIcon
                color: AppUserBanners.glyphColor
                size: bannerLayer.lay.iconSize
                width: size
                height: size
            }

            TextMetrics {
                id: oneLine
                font: label.font
                text: label.text
            }

            Text {
                id: label
                objectName: "bannerText"
                x: glyph.x + glyph.width + content.gap
                y: bannerLayer.lay.strip ? (content.height - height) / 2 : bannerLayer.lay.padV
                width: bannerLayer.lay.strip ? bannerLayer.lay.maxTextWidth
                                             : Math.min(Math.ceil(oneLine.advanceWidth), bannerLayer.lay.maxTextWidth)
                text: AppUserBanners.text
                color: Theme41.onSurface
                font.family: Theme41.textFamily
                font.pixelSize: bannerLayer.lay.mediumText ? 14 : 12
                lineHeight: bannerLayer.lay.strip ? 1.2 : 1.35
                wrapMode: Text.Wrap
            }
        }

        MouseArea {
            objectName: "bannerDrag"
            anchors.fill: parent
            preventStealing: true
            onPressed: mouse => AppUserBanners.pointerDown(mapToItem(null, mouse.x, mouse.y).y, Date.now())
            onPositionChanged: mouse => AppUserBanners.pointerMove(mapToItem(null, mouse.x, mouse.y).y, Date.now())
            onReleased: AppUserBanners.pointerUp(Date.now())
            onCanceled: AppUserBanners.pointerUp(Date.now())
        }
    }
}
