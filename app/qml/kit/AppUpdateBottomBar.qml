pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The strip under the tab shell while an update download runs, is paused, done or failed: its
// status line, its controls, and a progress bar while it transfers. Nothing, and no space, else.
Rectangle {
    id: bar
    objectName: "appUpdateBottomBar"

    visible: AppUpdate41.barVisible
    implicitHeight: visible ? column.implicitHeight + 20 : 0
    height: implicitHeight
    color: Theme41.pal.card
    Behavior on color { ColorAnimation { duration: 200 } }
    border.width: 1
    border.color: Theme41.pal.line

    readonly property string phase: AppUpdate41.phase

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "appUpdateBarText"
                Layout.fillWidth: true
                text: AppUpdate41.barText
                color: Theme41.pal.text
                font: Kit41.font(13, 700)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Btn41 {
                objectName: "appUpdateBarPause"
                visible: bar.phase === "downloading"
                kind: Kit41.Txt
                label: AppUpdate41.labels[0]
                minHeight: 36
                tapAction: () => AppUpdate41.pause()
            }
            Btn41 {
                objectName: "appUpdateBarResume"
                visible: bar.phase === "paused"
                kind: Kit41.Txt
                label: AppUpdate41.labels[1]
                minHeight: 36
                tapAction: () => AppUpdate41.resume()
            }
            Btn41 {
                objectName: "appUpdateBarCancel"
                visible: bar.phase === "downloading" || bar.phase === "paused"
                kind: Kit41.Txt
                label: AppUpdate41.labels[2]
                minHeight: 36
                tapAction: () => AppUpdate41.cancel()
            }
            AppUpdateInstallButton {
                visible: AppUpdate41.canInstall
                fullWidth: false
            }
            Btn41 {
                objectName: "appUpdateBarRetry"
                visible: AppUpdate41.canRetry
                kind: Kit41.Txt
                label: AppUpdate41.labels[3]
                minHeight: 36
                tapAction: () => AppUpdate41.retry()
            }
            Btn41 {
                objectName: "appUpdateBarDismiss"
                visible: bar.phase === "failed"
                kind: Kit41.Txt
                label: AppUpdate41.labels[4]
                minHeight: 36
                tapAction: () => AppUpdate41.cancel()
            }
        }
        // Made only while it shows: a progress bar's style reads an image, and the first image
        // of the process loads every image plugin Qt has, which the start can do without.
        Loader {
            Layout.fillWidth: true
            active: AppUpdate41.showProgress
            visible: active
            source: "AppUpdateProgressBar.qml"
        }
    }
}
