pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The settings' "About" section: one row with the program's version that opens the about page.
SettingsGroupedSection {
    id: section

    required property ShellSettingsState settings
    property font descriptionFont: SettingsKit.subtitleFont
    readonly property bool ru: Ui41Host.russian

    header: ru ? "О приложении" : "About"

    SettingsListTile {
        objectName: "settingsAboutRow"
        title: section.ru ? "О приложении" : "About"
        icon: "info"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsValueTrailing { value: section.settings.appVersion } }
        tapAction: () => section.settings.openAbout()
    }
}
