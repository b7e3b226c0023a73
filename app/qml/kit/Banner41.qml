import QtQuick
import QtQuick.Layouts
import Mirvo

// An in-page notice of one of four kinds, with an optional body and action.
Item {
    id: banner

    property int kind: Kit41.Info
    property string title
    property string body: ""
    property Component action: null
    readonly property var look: Kit41.bannerLook(kind, Theme41.pal)

    implicitWidth: box.implicitWidth
    implicitHeight: box.implicitHeight + 12

    Accessible.role: Accessible.Grouping
    Accessible.name: title
    // A failure is announced as soon as it appears.
    Accessible.description: kind === Kit41.Bad ? body : ""

    Rectangle {
        id: box
        y: 12
        width: banner.width
        height: content.implicitHeight + 22
        implicitWidth: content.implicitWidth + 24
        implicitHeight: content.implicitHeight + 22
        color: Theme41.pal.card
        radius: 16
        border.width: 2
        border.color: banner.look.border

        RowLayout {
            id: content
            x: 12
            y: 11
            width: parent.width - 24
            spacing: 10

            Icon41 {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: banner.look.icon
                size: 20
                strokeWidth: 2.2
                color: banner.look.iconColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: banner.title
                    color: banner.look.titleColor
                    font: Kit41.font(14, 800)
                    lineHeight: 1.25
                    wrapMode: Text.Wrap
                }
                Text {
                    visible: banner.body !== ""
                    Layout.fillWidth: true
                    topPadding: 1
                    text: banner.body
                    color: Theme41.pal.text2
                    font: Kit41.font(13.5, 700)
                    lineHeight: 1.35
                    wrapMode: Text.Wrap
                }
                Slot41 {
                    Layout.topMargin: 8
                    component: banner.action
                }
            }
        }
    }
}
