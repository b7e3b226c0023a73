import QtQuick
import Mirvo

// The settings' reset section: the user's preferences, the cache, and everything; each asks
// first.
SettingsGroupedSection {
    id: section

    property font descriptionFont: SettingsKit.subtitleFont
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    readonly property color danger: Theme41.error

    header: t("Reset", "Сброс")

    SettingsListTile {
        objectName: "settingsResetPreferences"
        title: section.t("User preferences", "Пользовательские настройки")
        icon: "gear"
        subtitleFont: section.descriptionFont
        tapAction: () => Ui41Host.resetUserPreferences()
    }
    SettingsListTile {
        objectName: "settingsResetCache"
        title: section.t("Clear cache", "Сбросить кэш")
        icon: "refresh"
        subtitleFont: section.descriptionFont
        tapAction: () => Ui41Host.clearCache()
    }
    SettingsListTile {
        objectName: "settingsResetFull"
        title: section.t("Full reset", "Полный сброс")
        icon: "trash"
        iconColor: section.danger
        titleColor: section.danger
        subtitleFont: section.descriptionFont
        tapAction: () => Ui41Host.fullReset()
    }
}
