import QtQuick
import QtQuick.Controls
import Mirvo

// One file of a message: a picture as a 140 px thumbnail (a tap opens it full-screen once it has
// arrived), any other file as a row with its name that opens it.
Item {
    id: tile

    required property var modelData
    property SupportTicketThreadPageState pageState: null
    property int message: -1

    readonly property bool isImage: modelData.isImage === true
    readonly property SupportAttachmentThumb thumb: isImage && pageState !== null ? pageState.thumbnail(message, modelData.index) : null

    function openImage() {
        if (pageState)
            pageState.openImage(message, modelData.index);
    }
    function openFile() {
        if (pageState)
            pageState.openAttachment(message, modelData.index);
    }

    // The keyboard focus, drawn round whatever has it.
    component FocusFrame: Rectangle {
        anchors.fill: parent
        visible: parent.activeFocus
        radius: 8
        color: "transparent"
        border.color: Theme41.primary
        border.width: 2
    }

    objectName: "supportAttachment:" + message + ":" + modelData.index
    visible: isImage || modelData.shown === true
    implicitHeight: !visible ? 0 : isImage ? 140 : archiveRow.implicitHeight + 8

    Rectangle {
        objectName: "supportAttachmentThumb"
        visible: tile.isImage
        anchors.fill: parent
        radius: 8
        color: SettingsKit.separator
        clip: true
        // Reached and opened from the keyboard as by a tap.
        activeFocusOnTab: visible
        Keys.onReturnPressed: tile.openImage()
        Keys.onEnterPressed: tile.openImage()
        Keys.onSpacePressed: tile.openImage()
        Accessible.role: Accessible.Button
        Accessible.name: tile.modelData.name
        Accessible.focusable: true

        SupportImageView {
            anchors.fill: parent
            visible: tile.thumb !== null && !tile.thumb.loading && !tile.thumb.failed
            image: tile.thumb !== null ? tile.thumb.image : null
        }
        Icon41 {
            objectName: "supportAttachmentFailed"
            anchors.centerIn: parent
            visible: tile.thumb !== null && tile.thumb.failed
            name: "warn"
            size: 28
            color: SettingsKit.secondaryLabel
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 28
            height: 28
            visible: tile.thumb !== null && tile.thumb.loading
            running: visible
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.openImage()
        }
        FocusFrame {}
    }

    Item {
        id: archiveRow
        objectName: "supportAttachmentFile"
        visible: !tile.isImage
        width: parent.width
        implicitHeight: Math.max(24, name.implicitHeight)
        activeFocusOnTab: visible
        Keys.onReturnPressed: tile.openFile()
        Keys.onEnterPressed: tile.openFile()
        Keys.onSpacePressed: tile.openFile()
        Accessible.role: Accessible.Button
        Accessible.name: name.text
        Accessible.focusable: true

        Icon41 {
            id: doc
            anchors.verticalCenter: parent.verticalCenter
            name: "doc"
            size: 20
            color: Theme41.primary
        }
        Text {
            id: name
            anchors.left: doc.right
            anchors.leftMargin: 8
            anchors.right: arrow.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: tile.modelData.name
            textFormat: Text.PlainText
            color: Theme41.primary
            font: Kit41.font(14, 400)
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.WrapAnywhere
        }
        Icon41 {
            id: arrow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "down"
            size: 16
            color: SettingsKit.secondaryLabel
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.openFile()
        }
        FocusFrame {
            anchors.margins: -4
        }
    }
}
