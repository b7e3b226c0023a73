pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The settings' "Appearance" section: the server list's layout, the theme, the window kept on
// top, the language, what closing the window does, and the start at sign-in.
SettingsGroupedSection {
    id: section

    required property ShellSettingsState settings
    property font descriptionFont: SettingsKit.subtitleFont
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    header: t("Appearance", "Оформление")

    SettingsListTile {
        objectName: "settingsServersDisplay"
        title: section.t("Servers display", "Отображение серверов")
        icon: "grid"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsValueTrailing { value: section.settings.serverLayoutLabel } }
        tapAction: () => section.settings.pickServerLayout()
    }
    SettingsListTile {
        objectName: "settingsThemeRow"
        title: section.t("Theme", "Тема")
        icon: "brush"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsValueTrailing { value: section.settings.themeLabel } }
        tapAction: () => section.settings.pickTheme()
    }
    SettingsListTile {
        objectName: "settingsAlwaysOnTopRow"
        title: section.t("Always on top", "Всегда сверху")
        icon: "pin-top"
        subtitleFont: section.descriptionFont
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: section.settings.alwaysOnTop
        tapAction: () => section.settings.setAlwaysOnTop(!section.settings.alwaysOnTop)
        trailing: Component {
            Switch41 {
                value: section.settings.alwaysOnTop
                changeAction: on => section.settings.setAlwaysOnTop(on)
            }
        }
    }
    SettingsListTile {
        objectName: "settingsLanguageRow"
        title: section.t("Language", "Язык")
        icon: "globe"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsValueTrailing { value: section.settings.languageLabel } }
        tapAction: () => section.settings.pickLanguage()
    }
    SettingsListTile {
        objectName: "settingsExitOnCloseRow"
        title: section.t("Exit when closing window", "Выходить при закрытии окна")
        icon: "power"
        subtitleFont: section.descriptionFont
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: section.settings.exitOnClose
        tapAction: () => section.settings.setExitOnClose(!section.settings.exitOnClose)
        trailing: Component {
            Switch41 {
                value: section.settings.exitOnClose
                changeAction: on => section.settings.setExitOnClose(on)
            }
        }
    }
    SettingsListTile {
        objectName: "settingsAutostartRow"
        title: section.t("Autostart", "Автозапуск")
        icon: "play"
        subtitleFont: section.descriptionFont
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: section.settings.autostart
        tapAction: section.settings.autostartBusy ? null : () => section.settings.setAutostart(!section.settings.autostart)
        trailing: Component {
            // While a change runs the switch shows the value and takes no taps.
            Switch41 {
                objectName: "settingsAutostartSwitch"
                value: section.settings.autostart
                changeAction: section.settings.autostartBusy ? null : on => section.settings.setAutostart(on)
            }
        }
    }
}
