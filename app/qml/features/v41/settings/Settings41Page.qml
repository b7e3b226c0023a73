pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The Settings tab: appearance, window, about, contact, diagnostics and the way into the
// advanced page. Shows the model and calls the actions; decides nothing.
ScrollPage41 {
    id: page
    objectName: "settings41Page"

    LargeTitle41 { text: page.t("Settings", "Настройки") }

    Section41 { label: page.t("Appearance", "Оформление") }
    ListCard41 {
        padding: 6
        Segmented41 {
            objectName: "settingsTheme"
            label: page.t("Theme", "Тема")
            value: page.model.themeMode
            options: [
                { value: "system", label: page.t("Auto", "Авто") },
                { value: "light", label: page.t("Light", "Светлое") },
                { value: "dark", label: page.t("Dark", "Тёмное") },
            ]
            changeAction: (mode) => page.call("onThemeMode", mode)
        }
    }
    Item { width: 1; height: 12 }
    ListCard41 {
        Row41 {
            objectName: "settingsLanguage"
            title: page.t("Language", "Язык")
            icon: "globe"
            value: page.model.languageLabel || ""
            chevron: true
            tapAction: page.act("onPickLanguage")
        }
        Row41 {
            objectName: "settingsServerLayout"
            title: page.t("Servers display", "Отображение серверов")
            icon: "list"
            value: page.model.serverLayoutLabel || ""
            chevron: true
            tapAction: page.act("onPickServerLayout")
        }
    }

    Section41 { label: page.t("Window", "Окно") }
    ListCard41 {
        Row41 {
            objectName: "settingsAlwaysOnTop"
            title: page.t("Always on top", "Всегда сверху")
            subtitle: page.t("Keep the app window above other windows.",
                             "Окно приложения поверх других окон.")
            icon: "up"
            switchValue: page.model.alwaysOnTop === true
            switchAction: (on) => page.call("onAlwaysOnTop", on)
        }
        Row41 {
            objectName: "settingsAutostart"
            title: page.t("Autostart", "Автозапуск")
            subtitle: page.t("Start MirvoVPN when you log in", "Запускать MirvoVPN при входе в систему")
            icon: "power"
            switchValue: page.model.autostart === true
            // While a change is under way the switch shows the value and takes no taps.
            switchAction: page.model.autostartBusy === true ? null
                : (on) => page.call("onAutostart", on)
        }
        Row41 {
            objectName: "settingsExitOnClose"
            title: page.t("Exit when closing window", "Выходить при закрытии окна")
            subtitle: page.t("When off, the close button minimizes to the tray. Use the window's minimize button for normal minimize (not the tray).",
                             "Если выключено, при нажатии на крестик окно сворачивается в трей. Обычное сворачивание — кнопкой «Свернуть» окна, не в трей.")
            icon: "logout"
            switchValue: page.model.exitOnClose === true
            switchAction: (on) => page.call("onExitOnClose", on)
        }
    }

    Section41 { label: page.t("About", "О приложении") }
    ListCard41 {
        Row41 {
            objectName: "settingsVersion"
            title: page.t("Version", "Версия")
            icon: "info"
            value: page.model.version || "—"
        }
        Row41 {
            objectName: "settingsCheckUpdates"
            readonly property bool checking: page.model.checkingUpdates === true
            title: page.t("Check for updates", "Проверить обновления")
            icon: "refresh"
            chevron: !checking
            tapAction: checking ? null : page.act("onCheckUpdates")
            trailing: checking ? spinner : null
        }
        Row41 {
            objectName: "settingsAbout"
            title: page.t("About", "О приложении")
            icon: "doc"
            chevron: true
            tapAction: page.act("onAbout")
        }
    }

    Section41 { label: page.t("Contact", "Связь") }
    ListCard41 {
        Row41 {
            objectName: "settingsSupportBot"
            title: page.t("Support on Telegram", "Поддержка в Telegram")
            icon: "support"
            chevron: true
            tapAction: () => Ui41Host.openLink(Ui41Host.supportLink)
        }
        Row41 {
            objectName: "settingsChannel"
            title: page.t("Telegram channel", "Канал в Telegram")
            icon: "info"
            chevron: true
            tapAction: () => Ui41Host.openLink(Ui41Host.channelLink)
        }
    }

    Section41 { label: page.t("Debug", "Отладка") }
    ListCard41 {
        Row41 {
            objectName: "settingsDiagnostics"
            title: page.t("VPN diagnostics", "Диагностика VPN")
            subtitle: page.t("System events and tunnel / Xray diagnostic logs", "События приложения и журналы туннеля / Xray")
            icon: "doc"
            chevron: true
            tapAction: page.act("onDiagnostics")
        }
    }

    Section41 { label: page.t("Extra features", "Дополнительные возможности") }
    ListCard41 {
        Row41 {
            objectName: "settingsAdvanced"
            title: page.t("For advanced users", "Для опытных")
            subtitle: page.t("Subscription import, server list, connection settings",
                             "Импорт подписок, список серверов, параметры соединения")
            icon: "term"
            warn: true
            chevron: true
            tapAction: () => page.open(Shell41Nav.Advanced)
        }
    }

    Component {
        id: spinner
        BusyIndicator {
            objectName: "settingsUpdateSpinner"
            implicitWidth: 18
            implicitHeight: 18
            padding: 0
            running: true
        }
    }
}
