pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The app's diagnostic log, newest line last, as the system log keeps it (already redacted).
Rectangle {
    id: page
    objectName: "vpnLogsPage"

    readonly property bool ru: Ui41Host.russian
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()

    color: Theme41.pal.bg

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.ru ? "Диагностика VPN" : "VPN diagnostics"
            backLabel: page.ru ? "Назад" : "Back"
            backAction: () => page.backRequested()
        }
        Caption41 {
            objectName: "vpnLogsEmpty"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: log.count === 0
            center: true
            text: page.ru ? "Журнал пуст." : "The log is empty."
        }
        ListView {
            id: log
            objectName: "vpnLogsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            clip: true
            model: Ui41Host.systemLog
            ScrollBar.vertical: ScrollBar {}
            onCountChanged: positionViewAtEnd()
            Component.onCompleted: positionViewAtEnd()
            delegate: Text {
                required property string modelData
                width: log.width
                topPadding: 2
                bottomPadding: 2
                text: modelData
                color: Theme41.pal.text
                font.family: "monospace"
                font.pixelSize: 12
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
            }
        }
    }
}
