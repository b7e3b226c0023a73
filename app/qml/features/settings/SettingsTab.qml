import QtQuick
import QtQuick.Controls
import Mirvo

// The Settings tab of the earlier screens in one scrolling list on the grouped background:
// general, appearance, advanced, about, logs and reset. The v4.1 parameters page shows the same
// list without appearance, about and logs. Every section gets the one description style.
Rectangle {
    id: tab
    objectName: "settingsTab"

    // Only the general, advanced and reset sections (the v4.1 parameters page).
    property bool parametersOnly: false
    readonly property ShellSettingsState settings: shellSettings
    readonly property alias flickable: flick

    color: SettingsKit.groupedPageBackground

    ShellSettingsState { id: shellSettings }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: flick.width
            topPadding: 16
            // The list ends with 28 of free space.
            bottomPadding: 28
            spacing: 22

            SettingsGeneralSection {
                objectName: "settingsGeneralSection"
                width: column.width
                settings: shellSettings
                descriptionFont: SettingsKit.descriptionFont
            }
            SettingsAppearanceSection {
                objectName: "settingsAppearanceSection"
                visible: !tab.parametersOnly
                width: column.width
                settings: shellSettings
                descriptionFont: SettingsKit.descriptionFont
            }
            SettingsAdvancedSection {
                objectName: "settingsAdvancedSection"
                width: column.width
                settings: shellSettings
                descriptionFont: SettingsKit.descriptionFont
            }
            SettingsAboutSection {
                objectName: "settingsAboutSection"
                visible: !tab.parametersOnly
                width: column.width
                settings: shellSettings
                descriptionFont: SettingsKit.descriptionFont
            }
            VpnLogsSection {
                objectName: "settingsLogsSection"
                visible: !tab.parametersOnly
                width: column.width
                subtitleFont: SettingsKit.descriptionFont
            }
            SettingsResetSection {
                objectName: "settingsResetSection"
                width: column.width
                descriptionFont: SettingsKit.descriptionFont
            }
        }
    }
}
