pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Two-factor code": the six digits of an authenticator app finish a sign-in. The dialog's state
// and its request live in `dialog`; "Back", Escape or a tap outside close it without a result.
Item {
    id: secondFactorLayer
    objectName: "secondFactorLayer41"
    anchors.fill: parent

    property AccountSecondFactor41 dialog: null
    readonly property bool ru: Ui41Host.russian
    readonly property bool busy: dialog !== null && dialog.busy
    function t(en, ruText) { return ru ? ruText : en; }
    // The code field takes the focus as the popup does (its input asks for it).
    function open() { popup.open(); }

    Connections {
        target: secondFactorLayer.dialog
        function onClosed() { popup.close(); }
    }

    Popup {
        id: popup
        objectName: "secondFactorDialog41"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, secondFactorLayer.width - 32)
        modal: true
        focus: true
        padding: 20
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (secondFactorLayer.dialog) secondFactorLayer.dialog.dismiss()

        background: Rectangle {
            color: Theme41.pal.card
            radius: 20
            border.width: 1
            border.color: Theme41.pal.line
        }
        // No ids inside: the content is a deferred property.
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                objectName: "secondFactorTitle"
                Layout.fillWidth: true
                text: secondFactorLayer.t("Two-factor code", "Код двухфакторной защиты")
                color: Theme41.pal.text
                font: Kit41.font(18, 800)
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: secondFactorLayer.t("Enter the six digits from your authenticator app. This is not the email code.",
                              "Введите 6 цифр из приложения-аутентификатора. Это не код из письма.")
                color: Theme41.pal.text2
                font: Kit41.font(14, 600)
                wrapMode: Text.Wrap
            }
            SixDigitCodeField41 {
                objectName: "secondFactorCode"
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                controller: secondFactorLayer.dialog ? secondFactorLayer.dialog.code : null
                verification: secondFactorLayer.dialog ? secondFactorLayer.dialog.verification : null
                label: secondFactorLayer.t("Two-factor code", "Код двухфакторной защиты")
                busy: secondFactorLayer.busy
                autofocus: true
                submitAction: () => { if (secondFactorLayer.dialog) secondFactorLayer.dialog.submit(); }
            }
            ProgressBar {
                objectName: "secondFactorProgress"
                Layout.fillWidth: true
                visible: secondFactorLayer.busy
                indeterminate: true
            }
            Text {
                objectName: "secondFactorError"
                Layout.fillWidth: true
                visible: text !== ""
                text: secondFactorLayer.dialog ? secondFactorLayer.dialog.errorText : ""
                color: Theme41.pal.danger
                font: Kit41.font(14, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                Btn41 {
                    objectName: "secondFactorBack"
                    kind: Kit41.Txt
                    label: secondFactorLayer.t("Back", "Назад")
                    tapAction: secondFactorLayer.busy ? null : () => popup.close()
                }
                Btn41 {
                    objectName: "secondFactorSignIn"
                    kind: Kit41.Pri
                    label: secondFactorLayer.t("Sign in", "Войти")
                    tapAction: secondFactorLayer.busy ? null : () => { if (secondFactorLayer.dialog) secondFactorLayer.dialog.submit(); }
                }
            }
        }
    }
}
