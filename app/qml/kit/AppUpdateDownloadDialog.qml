import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The installer download under a modal dialog that neither a tap outside nor Escape closes:
// its status, a progress bar while it transfers, the install button while the verified package
// is there (also after a refused password or a failed install), "Cancel" and, after a failed
// download, "Retry".
Popup {
    id: dialog
    objectName: "appUpdateDownloadDialog"

    readonly property string phase: AppUpdate41.phase

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(380, (dialog.parent ? dialog.parent.width : 380) - 32)
    modal: true
    focus: true
    padding: 20
    closePolicy: Popup.NoAutoClose
    visible: AppUpdate41.dialogOpen

    background: Rectangle {
        color: Theme41.pal.card
        radius: 20
        border.width: 1
        border.color: Theme41.pal.line
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            objectName: "appUpdateDialogTitle"
            Layout.fillWidth: true
            text: AppUpdate41.dialogTitle
            color: Theme41.pal.text
            font: Kit41.font(18, 800)
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "appUpdateDialogText"
            Layout.fillWidth: true
            text: AppUpdate41.dialogText
            color: Theme41.pal.text2
            font: Kit41.font(14, 700)
            wrapMode: Text.Wrap
        }
        ProgressBar {
            objectName: "appUpdateDialogProgress"
            Layout.fillWidth: true
            visible: AppUpdate41.showProgress
            indeterminate: !AppUpdate41.determinate
            value: AppUpdate41.progress
        }
        AppUpdateInstallButton {
            Layout.fillWidth: true
            visible: AppUpdate41.canInstall || AppUpdate41.installing
            fullWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            Btn41 {
                objectName: "appUpdateDialogCancel"
                visible: dialog.phase === "downloading" || dialog.phase === "paused" || dialog.phase === "failed"
                kind: Kit41.Txt
                label: AppUpdate41.labels[2]
                tapAction: AppUpdate41.installing ? null : () => AppUpdate41.cancel()
            }
            Btn41 {
                objectName: "appUpdateDialogRetry"
                visible: AppUpdate41.canRetry
                kind: Kit41.Pri
                label: AppUpdate41.labels[3]
                tapAction: () => AppUpdate41.retry()
            }
        }
    }
}
