import QtQuick
import Mirvo

// The settings' "Logs" section: one row that opens the diagnostics page.
SettingsGroupedSection {
    id: section

    readonly property bool ru: Ui41Host.russian
    // The row's subtitle style, as the settings tab gives it.
    property font subtitleFont: SettingsKit.subtitleFont

    header: ru ? "Логи" : "Logs"
    startMargin: 20
    endMargin: 20

    SettingsListTile {
        objectName: "vpnLogsRow"
        title: section.ru ? "Диагностика VPN" : "VPN diagnostics"
        icon: "doc"
        subtitleFont: section.subtitleFont
        trailing: Component { SettingsTrailingChevron {} }
        tapAction: () => Ui41Host.actions.onDiagnostics()
    }
}
