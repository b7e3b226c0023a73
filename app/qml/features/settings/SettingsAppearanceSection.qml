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
    SettingsSwitchTile {
        objectName: "settingsAlwaysOnTopRow"
        title: section.t("Always on top", "Всегда сверху")
        icon: "pin-top"
        subtitleFont: section.descriptionFont
        checked: section.settings.alwaysOnTop
        toggleAction: on => section.settings.setAlwaysOnTop(on)
    }
    SettingsListTile {
        objectName: "settingsLanguageRow"
        title: section.t("Language", "Язык")
        icon: "globe"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsValueTrailing { value: section.settings.languageLabel } }
        tapAction: () => section.settings.pickLanguage()
    }
    SettingsSwitchTile {
        objectName: "settingsExitOnCloseRow"
        title: section.t("Exit when closing window", "Выходить при закрытии окна")
        icon: "power"
        subtitleFont: section.descriptionFont
        checked: section.settings.exitOnClose
        toggleAction: on => section.settings.setExitOnClose(on)
    }
    SettingsSwitchTile {
        objectName: "settingsAutostartRow"
        title: section.t("Autostart", "Автозапуск")
        icon: "play"
        subtitleFont: section.descriptionFont
        checked: section.settings.autostart
        toggleAction: section.settings.autostartBusy ? null : on => section.settings.setAutostart(on)
    }
}
