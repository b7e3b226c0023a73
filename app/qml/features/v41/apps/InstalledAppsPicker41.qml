pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The installed programs to choose one from: a fresh scan at every opening, a search over names
// and paths, and a check mark on those already listed, which cannot be chosen again.
Rectangle {
    id: picker
    objectName: "installedAppsPicker41"

    property WindowsVpnApps41State pageState: null
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    color: Theme41.pal.bg
    // Leaving the page by the window's navigator closes the picker with no choice.
    StackView.onRemoved: if (pageState) pageState.closePicker()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: picker.t("Installed apps", "Установленные приложения")
            backLabel: picker.t("Back", "Назад")
            backAction: () => picker.pageState.closePicker()
        }
        TextField41 {
            objectName: "pickerSearch"
            Layout.fillWidth: true
            Layout.margins: 16
            placeholderText: picker.t("Search apps", "Поиск приложения")
            onTextChanged: picker.pageState.query = text
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "pickerLoading"
                anchors.centerIn: parent
                visible: picker.pageState.pickerLoading
                running: visible
            }
            Column {
                anchors.centerIn: parent
                visible: picker.pageState.pickerFailed
                spacing: 12
                Text {
                    objectName: "pickerError"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: picker.t("Unable to update the app list.", "Не удалось обновить список приложений.")
                    color: Theme41.pal.danger
                    font: Kit41.font(14, 700)
                }
                Btn41 {
                    objectName: "pickerRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: Kit41.Out
                    label: picker.t("Retry", "Повторить")
                    tapAction: () => picker.pageState.retryScan()
                }
            }
            Caption41 {
                objectName: "pickerNone"
                anchors.centerIn: parent
                center: true
                visible: !picker.pageState.pickerLoading && !picker.pageState.pickerFailed
                         && picker.pageState.pickerApps.length === 0
                text: picker.t("No apps found.", "Приложения не найдены.")
            }
            ListView {
                id: list
                objectName: "pickerList"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                clip: true
                visible: !picker.pageState.pickerLoading && !picker.pageState.pickerFailed
                model: picker.pageState.pickerApps
                spacing: 1
                ScrollBar.vertical: ScrollBar {}
                delegate: Row41 {
                    id: appRow
                    required property var modelData
                    objectName: "pickerRow:" + modelData.path
                    width: list.width
                    title: modelData.name
                    leading: Component { AppIcon41 { source: appRow.modelData.icon } }
                    trailing: modelData.listed ? listedMark : null
                    tapAction: modelData.choosable ? () => picker.pageState.choose(appRow.modelData.path) : null
                }
            }
        }
    }

    Component {
        id: listedMark
        Icon41 {
            objectName: "pickerListed"
            name: "check"
            size: 20
            strokeWidth: 2.6
            color: Theme41.pal.accentInk
        }
    }
}
