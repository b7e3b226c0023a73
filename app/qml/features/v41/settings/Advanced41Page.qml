import QtQuick
import QtQuick.Layouts
import Mirvo

// "For advanced users": adding subscriptions, the server list in manual mode, the connection
// settings and the speed test.
ScrollPage41 {
    id: page
    objectName: "advanced41Page"

    readonly property bool locked: model.subLocked === true
    readonly property bool manual: model.serverMode === "manual"

    Banner41 {
        kind: Kit41.WarnBanner
        title: page.t("Change settings only if you know what you are doing",
                      "Меняйте настройки, только если понимаете, что делаете")
        body: page.t("The app works without this section. Here are the previous tools: import, servers, connection settings.",
                     "Приложение работает и без этого раздела. Здесь — прежние инструменты: импорт, серверы, параметры соединения.")
    }

    Section41 { label: page.t("Subscriptions", "Подписки") }
    ListCard41 {
        padding: 12
        Column {
            spacing: 10
            Btn41 {
                objectName: "advancedAdd"
                width: parent.width
                kind: Kit41.Pri
                icon: "plus"
                minHeight: 48
                label: page.t("Add subscription", "Добавить подписку")
                tapAction: page.locked ? null : page.act("onAddSubscription")
            }
            RowLayout {
                width: parent.width
                spacing: 10
                Btn41 {
                    objectName: "advancedFromClipboard"
                    Layout.fillWidth: true
                    // Half the row at the narrowest window: the label shrinks rather than wraps.
                    fit: true
                    Layout.preferredWidth: 1
                    kind: Kit41.Out
                    icon: "clip"
                    minHeight: 44
                    label: page.t("From clipboard", "Из буфера")
                    tapAction: page.locked ? null : page.act("onAddFromClipboard")
                }
                Btn41 {
                    objectName: "advancedFromQr"
                    Layout.fillWidth: true
                    fit: true
                    Layout.preferredWidth: 1
                    kind: Kit41.Out
                    icon: "qr"
                    minHeight: 44
                    label: page.t("QR code", "QR-код")
                    tapAction: page.locked ? null : page.act("onAddFromQr")
                }
            }
        }
    }

    Section41 {
        objectName: "advancedServersSection"
        visible: page.manual
        label: page.t("Servers", "Серверы")
    }
    ListCard41 {
        visible: page.manual
        Row41 {
            objectName: "advancedServers"
            title: page.t("Subscriptions and servers", "Подписки и серверы")
            subtitle: page.t("Server list, ping, manual choice", "Список серверов, пинг, выбор вручную")
            icon: "server"
            chevron: true
            tapAction: page.locked ? null : () => page.open(Shell41Nav.Servers)
        }
    }

    Section41 { label: page.t("Connection settings", "Параметры соединения") }
    ListCard41 {
        Row41 {
            objectName: "advancedParams"
            title: page.t("Settings and core", "Параметры и ядро")
            subtitle: page.t("Connection check, ping, apps, core and exclusions, developer, reset",
                             "Проверка соединения, пинг, приложения, ядро и исключения, разработчик, сброс")
            icon: "sliders"
            chevron: true
            tapAction: () => page.open(Shell41Nav.Params)
        }
        Row41 {
            objectName: "advancedSpeedtest"
            title: page.t("Speed test through the tunnel", "Спидтест через туннель")
            subtitle: page.t("Download, upload and ping of the current host", "Скачивание, отдача и пинг текущего хоста")
            icon: "sliders"
            chevron: true
            tapAction: () => page.open(Shell41Nav.Speedtest)
        }
    }
}
