pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Which programs bypass the VPN, or the only ones that use it: one list per mode, stored at once,
// applied at the next connect. The picker of installed programs opens as a page of its own.
ScrollPage41 {
    id: page
    objectName: "windowsVpnApps41Page"

    // Where the picker is pushed (the window's navigator); without one it covers this page.
    property var navigator: null
    readonly property WindowsVpnApps41State pageState: WindowsVpnApps41State {
        objectName: "windowsVpnApps41State"
    }
    property Item pickerPage: null

    Component.onCompleted: Ui41Host.attachApps(pageState)

    // The picker: a page pushed on the window's navigator, or without one a layer over this page.
    Connections {
        target: page.pageState
        function onChanged() {
            if (!page.navigator)
                return;
            if (page.pageState.pickerOpen && !page.pickerPage) {
                page.pickerPage = page.navigator.push(Qt.resolvedUrl("InstalledAppsPicker41.qml"),
                                                      { pageState: page.pageState });
            } else if (!page.pageState.pickerOpen && page.pickerPage) {
                // Still on top unless the window's back request already took it off.
                const onTop = page.navigator.depth > 1;
                page.pickerPage = null;
                if (onTop)
                    page.navigator.pop();
            }
        }
    }
    Loader {
        objectName: "appsPickerLayer"
        parent: page
        z: 1
        width: page.width
        height: page.height
        active: !page.navigator && page.pageState.pickerOpen
        // Loaded by file: this Qt's Loader cannot make a component bound to this file.
        source: "InstalledAppsPicker41.qml"
        onLoaded: page.bindPicker(item)
    }
    function bindPicker(picker) {
        picker.pageState = Qt.binding(() => page.pageState);
    }

    // Until the first load: a spinner, or Retry after a failure.
    Item {
        visible: !page.pageState.loaded
        height: page.height - 24
        BusyIndicator {
            anchors.centerIn: parent
            visible: page.pageState.busy
            running: visible
        }
        Btn41 {
            objectName: "appsRetry"
            anchors.centerIn: parent
            visible: !page.pageState.busy
            kind: Kit41.Out
            label: page.t("Retry", "Повторить")
            tapAction: () => page.pageState.load()
        }
    }

    Item { visible: page.pageState.loaded; height: 12 }
    // The core here cannot tell programs apart: the list is kept, and connecting leaves it out.
    Banner41 {
        objectName: "appsNotApplied"
        visible: page.pageState.loaded && !page.pageState.rulesApplied
        kind: Kit41.WarnBanner
        title: page.t("This program's VPN core does not apply these rules",
                      "Ядро VPN этой программы не применяет эти правила")
        body: page.t("The core cannot tell apps apart. The list below is kept, and every app uses the VPN by the usual routing rules.",
                     "Ядро не различает приложения. Список ниже сохраняется, а все приложения работают через VPN по обычным правилам маршрутизации.")
    }
    Item { visible: page.pageState.loaded && !page.pageState.rulesApplied; height: 12 }
    ListCard41 {
        visible: page.pageState.loaded
        Repeater {
            model: [
                { mode: WindowsVpnApps41State.ExcludeSelectedFromVpn, en: "Exclude selected apps", ru: "Исключить выбранные приложения" },
                { mode: WindowsVpnApps41State.VpnOnlyForSelected, en: "VPN only for selected apps", ru: "VPN только для выбранных приложений" },
            ]
            Row41 {
                required property var modelData
                readonly property bool current: page.pageState.mode === modelData.mode
                objectName: "appsMode:" + modelData.mode
                title: page.t(modelData.en, modelData.ru)
                trailing: current ? checkMark : null
                tapAction: current || page.pageState.busy ? null : () => page.pageState.selectMode(modelData.mode)
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: current
            }
        }
    }
    Caption41 {
        objectName: "appsRulesNote"
        visible: page.pageState.loaded && page.pageState.rulesApplied
        text: page.t("Rules apply to IPv4 after reconnecting. The system's DNS resolver uses shared routing rules.",
                     "Правила применяются к IPv4 после переподключения VPN. Системный DNS-резолвер работает по общим правилам.")
    }
    Item {
        visible: page.pageState.loaded && page.pageState.busy
        height: 10
        ProgressBar {
            objectName: "appsProgress"
            width: parent.width
            anchors.bottom: parent.bottom
            indeterminate: true
        }
    }
    Text {
        objectName: "appsFailed"
        visible: page.pageState.loaded && page.pageState.failed
        topPadding: 8
        leftPadding: 4
        text: page.t("Unable to update the app list.", "Не удалось обновить список приложений.")
        color: Theme41.pal.danger
        font: Kit41.font(13, 700)
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    Section41 {
        visible: page.pageState.loaded
        label: page.t("Apps", "Приложения")
    }
    Caption41 {
        objectName: "appsEmpty"
        visible: page.pageState.loaded && page.pageState.rows.length === 0
        topPadding: 0
        text: page.t("The list is empty. VPN uses the usual routing rules for all apps.",
                     "Список пуст. VPN работает по обычным правилам для всех приложений.")
    }
    ListCard41 {
        visible: page.pageState.loaded && page.pageState.rows.length > 0
        Repeater {
            model: page.pageState.rows
            Row41 {
                id: appRow
                required property var modelData
                objectName: "appsRow:" + modelData.path
                title: modelData.name
                leading: Component { AppIcon41 { source: appRow.modelData.icon } }
                trailing: Component {
                    ToolButton {
                        objectName: "appsDelete"
                        enabled: !page.pageState.busy
                        icon.name: ""
                        ToolTip.visible: hovered
                        ToolTip.text: page.t("Delete", "Удалить")
                        Accessible.name: ToolTip.text
                        implicitWidth: 40
                        implicitHeight: 40
                        contentItem: Icon41 {
                            name: "trash"
                            size: 20
                            strokeWidth: 2.2
                            color: enabled ? Theme41.pal.danger : Theme41.pal.faint
                        }
                        onClicked: page.pageState.remove(appRow.modelData.path)
                    }
                }
            }
        }
    }
    Item { visible: page.pageState.loaded; height: 12 }
    Btn41 {
        objectName: "appsAdd"
        visible: page.pageState.loaded
        kind: Kit41.Out
        icon: "plus"
        expand: true
        label: page.t("Choose an installed app", "Выбрать из установленных")
        tapAction: page.pageState.busy || page.pageState.atLimit ? null : () => page.pageState.openPicker()
    }
    Caption41 {
        objectName: "appsLimit"
        visible: page.pageState.loaded && page.pageState.atLimit
        text: page.t("At most 48 packages.", "Не более 48 пакетов.")
    }

    Component {
        id: checkMark
        Icon41 {
            objectName: "appsModeCheck"
            name: "check"
            size: 20
            strokeWidth: 2.6
            color: Theme41.pal.accentInk
        }
    }
}
