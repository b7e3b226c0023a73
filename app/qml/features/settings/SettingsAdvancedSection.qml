import QtQuick
import Mirvo

// The settings' "Advanced" section: the advanced page and the developer page.
SettingsGroupedSection {
    id: section

    required property ShellSettingsState settings
    property font descriptionFont: SettingsKit.subtitleFont
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    header: t("Advanced", "Расширенные")

    SettingsListTile {
        objectName: "settingsAdvancedGeneral"
        title: section.t("General", "Основные")
        icon: "sliders"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsTrailingChevron {} }
        tapAction: () => section.settings.openAdvanced()
    }
    SettingsListTile {
        objectName: "settingsDeveloper"
        title: section.t("Developer", "Разработчик")
        icon: "hammer"
        subtitleFont: section.descriptionFont
        trailing: Component { SettingsTrailingChevron {} }
        tapAction: () => section.settings.openDeveloper()
    }
}
