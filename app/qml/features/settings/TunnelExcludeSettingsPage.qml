pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Excluded from VPN": the exclusion switch, the seven built-in ranges and the user's own IPv4
// prefixes. TunnelExcludeSettingsState stores each change and rewrites the exclusion file.
Rectangle {
    id: page
    objectName: "tunnelExcludePage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()
    readonly property alias excludeState: exclude

    color: SettingsKit.groupedPageBackground

    TunnelExcludeSettingsState {
        id: exclude
        russian: page.ru
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Excluded from VPN", "Исключённые из VPN")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "tunnelExcludeLoading"
                anchors.centerIn: parent
                running: exclude.loading
                visible: exclude.loading
            }

            Flickable {
                id: flick
                anchors.fill: parent
                visible: !exclude.loading
                contentHeight: column.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Column {
                    id: column
                    width: flick.width
                    topPadding: 12
                    spacing: 0

                    SettingsGroupedSection {
                        width: column.width
                        SettingsSwitchTile {
                            objectName: "tunnelExcludeEnabled"
                            title: page.t("Exclude addresses from TUN", "Исключить адреса из TUN")
                            checked: exclude.enabled
                            toggleAction: on => exclude.setEnabled(on)
                        }
                    }

                    Text {
                        visible: exclude.enabled
                        x: 24
                        width: column.width - 48
                        topPadding: 24
                        bottomPadding: 6
                        text: page.t("Presets", "Пресеты")
                        color: SettingsKit.secondaryLabel
                        font: Kit41.font(13, 600)
                        textFormat: Text.PlainText
                    }
                    SettingsGroupedSection {
                        visible: exclude.enabled
                        width: column.width
                        Repeater {
                            model: exclude.presets
                            delegate: SettingsSwitchTile {
                                id: preset
                                required property var modelData
                                objectName: "tunnelExcludePreset:" + modelData.id
                                title: modelData.label
                                checked: preset.modelData.on
                                toggleAction: on => exclude.setPreset(preset.modelData.id, on)
                            }
                        }
                    }

                    Text {
                        visible: exclude.enabled
                        x: 24
                        width: column.width - 48
                        topPadding: 24
                        text: page.t("Custom CIDR (IPv4)", "Свои CIDR (IPv4)")
                        color: SettingsKit.secondaryLabel
                        font: Kit41.font(13, 600)
                        textFormat: Text.PlainText
                    }
                    Text {
                        visible: exclude.enabled
                        x: 24
                        width: column.width - 48
                        topPadding: 2
                        bottomPadding: 6
                        text: page.t("Up to 64 prefixes, format 192.168.1.0/24. Tap Add.",
                                     "До 64 префиксов, формат 192.168.1.0/24. Нажмите «Добавить».")
                        color: SettingsKit.secondaryLabel
                        font: SettingsKit.hintFont
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                    SettingsGroupedSection {
                        visible: exclude.enabled
                        width: column.width

                        Item {
                            implicitHeight: entryRow.implicitHeight + 16
                            RowLayout {
                                id: entryRow
                                x: 16
                                width: parent.width - 32
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8

                                TextField41 {
                                    id: entry
                                    objectName: "tunnelExcludeEntry"
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 80
                                    placeholderText: "192.168.0.0/16"
                                    text: exclude.entry
                                    inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoPredictiveText
                                    onTextEdited: exclude.entry = text
                                    onAccepted: exclude.addCustom()
                                }
                                Btn41 {
                                    objectName: "tunnelExcludeAdd"
                                    kind: Kit41.Pri
                                    minHeight: 40
                                    label: page.t("Add", "Добавить")
                                    tapAction: () => exclude.addCustom()
                                }
                            }
                        }
                        Repeater {
                            model: exclude.customs
                            delegate: SettingsListTile {
                                id: custom
                                required property string modelData
                                objectName: "tunnelExcludeCustom:" + modelData
                                title: modelData
                                trailing: Component {
                                    AbstractButton {
                                        objectName: "tunnelExcludeRemove:" + custom.modelData
                                        implicitWidth: 36
                                        implicitHeight: 36
                                        Accessible.name: page.t("Remove ", "Удалить ") + custom.modelData
                                        onClicked: exclude.removeCustom(custom.modelData)
                                        contentItem: Icon41 {
                                            name: "minus-circle"
                                            size: 22
                                            strokeWidth: 2
                                            color: Theme41.error
                                        }
                                        background: Item {}
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
