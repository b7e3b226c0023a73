import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Mirvo

// "New": a subject, a message growing to six lines and up to three photos, sent with "Send" at
// the right of the bar; the reason a send was refused shows in red under the form.
Rectangle {
    id: page
    objectName: "supportNewTicketPage"

    property SupportNewTicketPageState pageState: null
    signal backRequested()

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    readonly property bool submitting: pageState !== null && pageState.submitting

    color: SettingsKit.groupedPageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight
            NavBar41 {
                id: bar
                anchors.fill: parent
                title: page.t("New", "Новое")
                backLabel: page.t("Back", "Назад")
                backAction: () => page.backRequested()
                sideRoom: Math.max(56, send.width + 8)
            }
            Btn41 {
                id: send
                objectName: "supportNewTicketSend"
                visible: !page.submitting
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                kind: Kit41.Txt
                fit: true
                label: page.t("Send", "Отправить")
                tapAction: () => page.pageState.submit(subject.text, message.text)
            }
            BusyIndicator {
                objectName: "supportNewTicketSending"
                visible: page.submitting
                running: visible
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: form.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: form
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12

                TextField41 {
                    id: subject
                    objectName: "supportNewTicketSubject"
                    width: parent.width
                    placeholderText: page.t("Subject", "Тема обращения")
                    font: Kit41.font(15, 400)
                }
                ScrollView {
                    width: parent.width
                    height: Math.min(message.implicitHeight, message.topPadding + message.bottomPadding + 6 * message.font.pixelSize * 1.3)
                    TextArea {
                        id: message
                        objectName: "supportNewTicketMessage"
                        placeholderText: page.t("Describe your issue", "Опишите проблему")
                        wrapMode: TextArea.Wrap
                        color: Theme41.pal.text
                        placeholderTextColor: Theme41.pal.faint
                        font: Kit41.font(15, 400)
                        selectByMouse: true
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 11
                        bottomPadding: 11
                        Accessible.name: placeholderText
                        background: Rectangle {
                            radius: 12
                            color: Theme41.pal.card
                            border.width: 1.5
                            border.color: message.activeFocus ? Theme41.pal.accent : Theme41.pal.faint
                        }
                    }
                }
                Row {
                    spacing: 12
                    Btn41 {
                        objectName: "supportNewTicketPhoto"
                        kind: Kit41.Out
                        fit: true
                        label: page.t("Photo", "Фото")
                        enabled: !page.submitting
                        tapAction: () => page.pageState._pickPhotos()
                    }
                    Text {
                        objectName: "supportNewTicketPhotos"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.pageState !== null && page.pageState.photoCount > 0
                        text: page.t("Photos: ", "Фото: ") + (page.pageState !== null ? page.pageState.photoCount : 0)
                        color: SettingsKit.secondaryLabel
                        font: Kit41.font(14, 400)
                    }
                }
                Text {
                    objectName: "supportNewTicketError"
                    width: parent.width
                    visible: text !== ""
                    text: page.pageState !== null ? page.pageState.error : ""
                    color: Theme41.error
                    font: Kit41.font(14, 400)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }

    FileDialog {
        id: photoPicker
        title: page.t("Photo", "Фото")
        fileMode: FileDialog.OpenFiles
        nameFilters: [page.t("Images", "Изображения") + " (*.jpg *.jpeg *.png *.webp *.heic *.heif *.gif *.bmp)"]
        onAccepted: page.pageState.addPhotos(selectedFiles)
    }
    Connections {
        target: page.pageState
        function onPhotoPickerRequested() { photoPicker.open(); }
    }
}
