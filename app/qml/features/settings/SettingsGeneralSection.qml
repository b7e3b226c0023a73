pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Mirvo

// The settings' general section: the "Connection" group (the power button's mode on the earlier
// screens only, the connection check's interval, the ping page) and the "Tunnel" group (the
// per-application page).
Column {
    id: section

    required property ShellSettingsState settings
    // The descriptions' style, as the settings tab gives it.
    property font descriptionFont: SettingsKit.subtitleFont
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    spacing: 22

    SettingsGroupedSection {
        width: section.width
        header: section.t("Connection", "Подключение")

        Item {
            objectName: "settingsSmartButton"
            visible: !section.settings.ui41Active
            implicitHeight: visible ? smart.implicitHeight + 24 : 0

            ColumnLayout {
                id: smart
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 10

                RowLayout {
                    spacing: 10
                    SettingsIconBadge { icon: "bolt" }
                    Text {
                        Layout.fillWidth: true
                        text: section.t("Smart button", "Умная кнопка")
                        color: SettingsKit.label
                        font: SettingsKit.titleFont
                        textFormat: Text.PlainText
                    }
                }
                Segmented41 {
                    objectName: "settingsSmartButtonMode"
                    Layout.fillWidth: true
                    label: section.t("Smart button", "Умная кнопка")
                    value: section.settings.smartButtonMode
                    options: [
                        { value: 0, label: section.t("Regular", "Обычная") },
                        { value: 1, label: section.t("Semi", "Полуавто") },
                        { value: 2, label: section.t("Auto", "Автомат") },
                    ]
                    changeAction: mode => section.settings.setSmartButtonMode(mode)
                }
                Text {
                    objectName: "settingsSmartButtonDescription"
                    Layout.fillWidth: true
                    text: [
                        section.t("Blue button, server list visible, connects to the selected server.",
                                  "Синяя кнопка, список виден, подключение к выбранному серверу."),
                        section.t("Green button, list visible. Turning on finds the fastest node; with VPN ON, tapping a server switches to it.",
                                  "Зелёная кнопка, список виден. Включение ищет лучший узел; при VPN ON тап по серверу меняет его."),
                        section.t("Green button, list hidden. Turning on finds the fastest node.",
                                  "Зелёная кнопка, список скрыт. Включение ищет лучший узел."),
                    ][section.settings.smartButtonMode] ?? ""
                    color: SettingsKit.secondaryLabel
                    font: section.descriptionFont
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
        }
        SettingsSliderRow {
            objectName: "settingsConnCheck"
            icon: "wifi"
            title: section.t("Current connection check", "Проверка текущего соединения")
            valueText: section.settings.connCheckLabel
            minimum: 0
            maximum: 60
            divisions: 60
            value: section.settings.connCheckInterval
            changeAction: v => section.settings.dragConnCheck(SettingsKit.sliderInt(v))
            changeEndAction: v => section.settings.storeConnCheck(SettingsKit.sliderInt(v))
        }
        SettingsListTile {
            objectName: "settingsPing"
            title: section.t("Ping", "Пинг")
            icon: "gauge"
            subtitleFont: section.descriptionFont
            trailing: Component { SettingsTrailingChevron {} }
            tapAction: () => section.settings.openPing()
        }
    }

    SettingsGroupedSection {
        width: section.width
        header: section.t("Tunnel", "Туннель")

        SettingsListTile {
            objectName: "settingsApps"
            title: section.t("Apps", "Приложения")
            icon: "stack"
            subtitleFont: section.descriptionFont
            trailing: Component { SettingsTrailingChevron {} }
            tapAction: () => section.settings.openApps()
        }
    }
}
