import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The thread's bottom bar: photo, diagnostics, the text growing to four lines (Enter makes a new
// line) and send; "Photos: n" under it while photos wait. The buttons rest while a send runs.
Rectangle {
    id: composer
    objectName: "supportReplyComposer"

    property SupportTicketThreadPageState pageState: null
    readonly property bool sending: pageState !== null && pageState.sending
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    color: SettingsKit.groupedBackground
    implicitHeight: column.implicitHeight + 12

    Rectangle {
        width: parent.width
        height: 1
        color: SettingsKit.separator
    }

    Column {
        id: column
        x: 8
        y: 6
        width: parent.width - 16
        spacing: 2

        RowLayout {
            width: parent.width
            spacing: 4

            SupportComposerButton {
                objectName: "supportComposerPhoto"
                Layout.alignment: Qt.AlignBottom
                label: composer.t("Photo", "Фото")
                enabled: !composer.sending
                onActivated: composer.pageState.pickPhotos()
                SupportPhotoGlyph {
                    anchors.centerIn: parent
                    color: Theme41.primary
                }
            }
            SupportComposerButton {
                objectName: "supportComposerDiagnostics"
                Layout.alignment: Qt.AlignBottom
                label: composer.t("Send technical info", "Отправить тех. информацию")
                enabled: !composer.sending
                onActivated: composer.pageState.confirmSendDiagnostics()
                Icon41 {
                    anchors.centerIn: parent
                    name: "gear"
                    size: 22
                    color: Theme41.primary
                }
            }

            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                readonly property real lineHeight: field.font.pixelSize * 1.3
                Layout.preferredHeight: Math.min(field.implicitHeight, field.topPadding + field.bottomPadding + 4 * lineHeight)
                TextArea {
                    id: field
                    objectName: "supportComposerText"
                    placeholderText: composer.t("Message to support…", "Сообщение для поддержки…")
                    text: composer.pageState !== null ? composer.pageState.replyText : ""
                    onTextChanged: if (composer.pageState !== null) composer.pageState.replyText = text
                    wrapMode: TextArea.Wrap
                    color: SettingsKit.label
                    placeholderTextColor: SettingsKit.tertiaryLabel
                    font: Kit41.font(15, 400)
                    selectByMouse: true
                    Accessible.name: placeholderText
                    background: Rectangle {
                        radius: 18
                        color: SettingsKit.groupedPageBackground
                        border.width: 1
                        border.color: SettingsKit.separator
                    }
                }
            }

            SupportComposerButton {
                objectName: "supportComposerSend"
                Layout.alignment: Qt.AlignBottom
                label: composer.t("Send", "Отправить")
                enabled: !composer.sending
                onActivated: composer.pageState.sendReply()
                Rectangle {
                    anchors.centerIn: parent
                    visible: !composer.sending
                    width: 30
                    height: 30
                    radius: 15
                    color: Theme41.primary
                    Icon41 {
                        anchors.centerIn: parent
                        name: "up"
                        size: 18
                        strokeWidth: 2.6
                        color: Theme41.pal.onAccent
                    }
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 26
                    height: 26
                    visible: composer.sending
                    running: visible
                }
            }
        }

        Text {
            objectName: "supportComposerPhotos"
            visible: composer.pageState !== null && composer.pageState.pendingPhotoCount > 0
            leftPadding: 8
            text: composer.t("Photos: ", "Фото: ") + (composer.pageState !== null ? composer.pageState.pendingPhotoCount : 0)
            color: SettingsKit.secondaryLabel
            font: Kit41.font(12, 400)
        }
    }
}
