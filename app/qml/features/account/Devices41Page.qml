pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The account's devices: the total, "Refresh list", and one row per device with its dates and an
// "Unlink" button. It shows `devices` (built by the shell) and calls the shell's actions; while a
// load or an unlink runs every button waits, and the row being unlinked shows a spinner.
ScrollPage41 {
    id: page
    objectName: "devices41Page"

    property var devices: Ui41Host.devices
    readonly property bool busy: devices.busy === true
    readonly property bool failed: typeof devices.errorText === "string" && devices.errorText !== ""

    Item { height: 16 }
    Text {
        objectName: "devicesTotal"
        visible: text !== ""
        text: typeof page.devices.totalText === "string" ? page.devices.totalText : ""
        color: Theme41.pal.text
        font: Kit41.font(16, 800)
        wrapMode: Text.Wrap
        bottomPadding: 12
    }
    Btn41 {
        objectName: "devicesRefresh"
        expand: true
        kind: Kit41.Out
        icon: "refresh"
        label: page.t("Refresh list", "Обновить список")
        tapAction: page.busy ? null : page.act("onDevicesRefresh")
    }
    Item { height: 12 }
    BusyIndicator {
        objectName: "devicesLoading"
        visible: page.devices.loading === true
        running: visible
        height: visible ? implicitHeight : 0
    }

    Caption41 {
        objectName: "devicesEmpty"
        visible: !page.failed && page.devices.showEmpty === true
        center: true
        text: page.t("No registered devices.", "Нет зарегистрированных устройств.")
    }

    ListCard41 {
        objectName: "devicesError"
        visible: page.failed
        padding: 14
        Column {
            spacing: 12
            Text {
                objectName: "devicesErrorText"
                width: parent.width
                text: page.failed ? page.devices.errorText : ""
                color: Theme41.pal.danger
                font: Kit41.font(14, 700)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Btn41 {
                objectName: "devicesRetry"
                width: parent.width
                kind: Kit41.Out
                label: page.t("Retry", "Повторить")
                tapAction: page.busy ? null : page.act("onDevicesRefresh")
            }
        }
    }

    ListCard41 {
        objectName: "devicesList"
        visible: !page.failed && (page.devices.rows || []).length > 0
        // Hidden itself (its rows are not): the card would count it as a row and draw a divider
        // under the last device.
        Repeater {
            visible: false
            model: page.failed ? [] : (page.devices.rows || [])
            delegate: Row41 {
                id: deviceRow
                required property int index
                required property var modelData
                objectName: "deviceRow" + index
                icon: "device"
                title: modelData.title
                subtitle: [modelData.current === true ? page.t("This device", "Это устройство") : "",
                           modelData.lastActive, modelData.registered].filter(line => line !== "").join("\n")
                trailing: Component {
                    Item {
                        implicitWidth: 100
                        implicitHeight: 44
                        BusyIndicator {
                            objectName: "deviceUnlinking" + deviceRow.index
                            visible: deviceRow.modelData.deleting === true
                            running: visible
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            Accessible.name: page.t("Unlink", "Отвязать")
                            Accessible.role: Accessible.Indicator
                        }
                        Btn41 {
                            objectName: "deviceUnlink" + deviceRow.index
                            visible: deviceRow.modelData.deleting !== true
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, parent.width)
                            kind: Kit41.Dng
                            label: page.t("Unlink", "Отвязать")
                            tapAction: page.busy ? null : page.act("onDeviceUnlink", deviceRow.modelData.hwid)
                        }
                    }
                }
            }
        }
    }
}
