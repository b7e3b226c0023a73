pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// One message of a thread: support's at the left on the grey fill, the user's at the right on
// the primary colour at 15 %; the text, the files in the order received, the time at the right.
Item {
    id: bubble
    objectName: "supportMessage:" + modelData.id

    required property var modelData
    required property int index
    property SupportTicketThreadPageState pageState: null

    readonly property bool fromSupport: modelData.fromSupport === true
    readonly property real maxWidth: Math.floor(width * 0.82)

    implicitHeight: box.height + 8

    Rectangle {
        id: box
        objectName: "supportMessageBox"
        y: 4
        x: bubble.fromSupport ? 12 : bubble.width - width - 12
        width: Math.min(bubble.maxWidth - 12, Math.max(body.implicitWidth, time.implicitWidth,
                                                         bubble.modelData.attachments.length > 0 ? bubble.maxWidth : 0) + 24)
        height: column.implicitHeight + 20
        radius: 14
        color: bubble.fromSupport ? SettingsKit.groupedBackground : Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, 0.15)

        Column {
            id: column
            x: 12
            y: 10
            width: box.width - 24
            spacing: 6

            Text {
                id: body
                objectName: "supportMessageText"
                visible: text !== ""
                width: Math.min(implicitWidth, parent.width)
                text: bubble.modelData.text
                textFormat: Text.PlainText
                color: SettingsKit.label
                font: Kit41.font(15, 400)
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }

            Repeater {
                model: bubble.modelData.attachments
                delegate: SupportTicketAttachmentTile {
                    width: column.width
                    pageState: bubble.pageState
                    message: bubble.index
                }
            }

            Text {
                id: time
                anchors.right: parent.right
                text: bubble.modelData.time
                color: SettingsKit.secondaryLabel
                font: Kit41.font(11, 400)
            }
        }
    }
}
