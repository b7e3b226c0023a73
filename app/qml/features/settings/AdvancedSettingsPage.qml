pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "General", the page of the advanced section's row of that name (titled as the row): the core's
// forced GC ticker, the proxy outbound's multiplexing with its own JSON (earlier screens only),
// the way to the tunnel exclusions and whether the tunnel's memory is shown. Each change is
// stored when finished; closing the page stores the mux JSON's text.
Rectangle {
    id: page
    objectName: "advancedSettingsPage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()
    readonly property ShellSettingsState settings: shellSettings
    readonly property bool showMux: !shellSettings.ui41Active

    color: SettingsKit.groupedPageBackground

    ShellSettingsState { id: shellSettings }
    Component.onDestruction: shellSettings.advancedPageClosed()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            objectName: "advancedSettingsBar"
            title: page.t("General", "Основные")
            backLabel: page.t("Settings", "Настройки")
            backAction: () => page.backRequested()
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: column
                width: flick.width
                topPadding: 12
                bottomPadding: 28
                spacing: 22

                SettingsIntSliderSection {
                    objectName: "advancedGcTicker"
                    width: column.width
                    icon: "timer"
                    title: page.t("Forced GC ticker (sec)", "Интервал форс-GC (сек)")
                    valueText: shellSettings.gcTickerText
                    minimum: 5
                    maximum: 120
                    divisions: 115
                    value: shellSettings.gcTicker
                    changeAction: v => shellSettings.dragGcTicker(v)
                    changeEndAction: v => shellSettings.storeGcTicker(v)
                }

                SettingsGroupedSection {
                    objectName: "advancedMux"
                    visible: page.showMux
                    width: column.width
                    Item {
                        implicitHeight: mux.implicitHeight + 24
                        ColumnLayout {
                            id: mux
                            x: 16
                            y: 12
                            width: parent.width - 32
                            spacing: 10
                            RowLayout {
                                spacing: 10
                                SettingsIconBadge { icon: "layers" }
                                Text {
                                    Layout.fillWidth: true
                                    text: "Mux"
                                    color: SettingsKit.label
                                    font: SettingsKit.titleFont
                                    textFormat: Text.PlainText
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: page.t("TCP session multiplexing on the proxy outbound. «From profile» uses subscription settings; Off/On override. Applied on next VPN start.",
                                             "Мультиплексирование TCP-сессий на proxy-outbound. «Из профиля» — как в подписке; «Выкл»/«Вкл» — принудительно. Применяется при следующем старте VPN.")
                                color: SettingsKit.secondaryLabel
                                font: SettingsKit.hintFont
                                lineHeight: 1.35
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            Segmented41 {
                                objectName: "advancedMuxPolicy"
                                Layout.fillWidth: true
                                label: "Mux"
                                value: shellSettings.muxPolicy
                                options: [
                                    { value: 0, label: page.t("From profile", "Из профиля") },
                                    { value: 1, label: page.t("Off", "Выкл") },
                                    { value: 2, label: page.t("On", "Вкл") },
                                ]
                                changeAction: policy => shellSettings.setMuxPolicy(policy)
                            }
                        }
                    }
                }

                SettingsGroupedSection {
                    width: column.width
                    SettingsListTile {
                        objectName: "advancedTunnelExclude"
                        title: page.t("Excluded from VPN", "Исключённые из VPN")
                        icon: "minus-circle"
                        trailing: Component {
                            RowLayout {
                                spacing: 6
                                Text {
                                    objectName: "advancedTunnelExcludeValue"
                                    text: shellSettings.tunnelExcludeEnabled ? page.t("On", "Включено") : page.t("Off", "Выключено")
                                    color: SettingsKit.tertiaryLabel
                                    font: SettingsKit.subtitleFont
                                    textFormat: Text.PlainText
                                }
                                SettingsTrailingChevron {}
                            }
                        }
                        tapAction: () => shellSettings.openTunnelExclude()
                    }
                }

                SettingsGroupedSection {
                    objectName: "advancedMuxJson"
                    visible: page.showMux && shellSettings.muxPolicy === 2
                    width: column.width
                    Item {
                        implicitHeight: jsonColumn.implicitHeight + 24
                        ColumnLayout {
                            id: jsonColumn
                            x: 16
                            y: 12
                            width: parent.width - 32
                            spacing: 8
                            Text {
                                text: page.t("Mux JSON", "JSON mux")
                                color: SettingsKit.label
                                font: SettingsKit.titleFont
                                textFormat: Text.PlainText
                            }
                            ScrollView {
                                Layout.fillWidth: true
                                // At most three lines; longer text scrolls.
                                Layout.preferredHeight: Math.min(jsonField.implicitHeight, jsonField.font.pixelSize * 3 * 1.35 + 16)
                                TextArea {
                                    id: jsonField
                                    objectName: "advancedMuxJsonField"
                                    text: shellSettings.muxJson
                                    placeholderText: "{\"enabled\":true,\"concurrency\":8,\"xudpProxyUDP443\":\"reject\"}"
                                    wrapMode: TextEdit.Wrap
                                    color: SettingsKit.label
                                    placeholderTextColor: SettingsKit.tertiaryLabel
                                    font: SettingsKit.subtitleFont
                                    selectByMouse: true
                                    Accessible.name: page.t("Mux JSON", "JSON mux")
                                    onTextChanged: shellSettings.muxJson = text
                                    onEditingFinished: shellSettings.storeMuxJson()
                                }
                            }
                        }
                    }
                }

                SettingsGroupedSection {
                    width: column.width
                    SettingsSwitchTile {
                        objectName: "advancedShowTunnelRam"
                        title: page.t("Show tunnel memory", "Показывать память туннеля")
                        icon: "bars"
                        checked: shellSettings.showTunnelRam
                        toggleAction: on => shellSettings.setShowTunnelRam(on)
                    }
                }
            }
        }
    }
}
