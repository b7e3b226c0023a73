pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "About": the program's and the core's versions with the manual update check (or, in a build
// that offers no update, the words saying so), the publisher, the device (where the version
// information names one) and the product's links.
Rectangle {
    id: page
    objectName: "aboutAppPage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    signal backRequested()
    readonly property ShellSettingsState settings: shellSettings

    color: SettingsKit.groupedPageBackground

    ShellSettingsState { id: shellSettings }

    // A label on the left and its value on the right: monospaced, right-aligned, wrapped between
    // words (inside one only when it is wider than the value's room), cut with an ellipsis after
    // `lines` lines and `valueWidth` points.
    component InfoValueRow: SettingsListTile {
        id: infoRow
        property string value
        property int lines: 3
        property real valueWidth: 200
        property color valueColor: SettingsKit.secondaryLabel
        property Component extra: null
        trailing: Component {
            RowLayout {
                spacing: 2
                Text {
                    objectName: "aboutValue"
                    Layout.maximumWidth: infoRow.valueWidth
                    text: infoRow.value
                    color: infoRow.valueColor
                    font.family: "monospace"
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignRight
                    maximumLineCount: infoRow.lines
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Slot41 { component: infoRow.extra }
            }
        }
    }
    // A row that opens an address: the title, the address under it in the primary colour.
    component ExternalLinkTile: SettingsListTile {
        id: linkRow
        property string link
        subtitle: link
        subtitleColor: Theme41.primary
        trailing: Component { SettingsTrailingChevron {} }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("About", "О приложении")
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

                SettingsGroupedSection {
                    objectName: "aboutInformation"
                    width: column.width
                    header: page.t("Information", "Информация")
                    InfoValueRow {
                        objectName: "aboutAppVersion"
                        title: page.t("App version", "Версия приложения")
                        subtitle: shellSettings.updatesConfigured ? ""
                            : page.t("Updates are not configured in this build", "Обновления в этой сборке не настроены")
                        value: shellSettings.appVersion
                        lines: 2
                        valueWidth: 140
                        valueColor: Theme41.primary
                        extra: Component {
                            ToolButton {
                                id: checkUpdates
                                objectName: "aboutCheckUpdates"
                                visible: shellSettings.updatesConfigured
                                implicitWidth: 28
                                implicitHeight: 28
                                padding: 0
                                enabled: !shellSettings.checkingUpdates
                                Tip41 {
                                    text: page.t("Check for updates", "Проверить обновления")
                                    shown: checkUpdates.hovered
                                }
                                Accessible.name: page.t("Check for updates", "Проверить обновления")
                                onClicked: shellSettings.checkUpdates()
                                background: Item {}
                                contentItem: Item {
                                    Icon41 {
                                        anchors.centerIn: parent
                                        visible: !shellSettings.checkingUpdates
                                        name: "refresh"
                                        size: 18
                                        strokeWidth: 2.2
                                        color: Theme41.primary
                                    }
                                    BusyIndicator {
                                        objectName: "aboutUpdateSpinner"
                                        anchors.centerIn: parent
                                        visible: shellSettings.checkingUpdates
                                        running: visible
                                        implicitWidth: 18
                                        implicitHeight: 18
                                        padding: 0
                                    }
                                }
                            }
                        }
                    }
                    InfoValueRow {
                        objectName: "aboutDeveloper"
                        title: page.t("Developer", "Разработчик")
                        value: "MIRVO"
                    }
                    InfoValueRow {
                        objectName: "aboutCore"
                        title: "Xray Core"
                        value: shellSettings.coreVersion
                    }
                }

                SettingsGroupedSection {
                    objectName: "aboutDevice"
                    visible: shellSettings.deviceRows.length > 0
                    width: column.width
                    header: page.t("Device", "Устройство")
                    Repeater {
                        model: shellSettings.deviceRows
                        InfoValueRow {
                            required property var modelData
                            title: modelData.label
                            value: modelData.value
                        }
                    }
                }

                SettingsGroupedSection {
                    objectName: "aboutLinks"
                    width: column.width
                    header: page.t("Links", "Ссылки")
                    ExternalLinkTile {
                        objectName: "aboutWebsite"
                        title: page.t("Website", "Сайт")
                        icon: "globe"
                        link: shellSettings.websiteLink
                        tapAction: () => shellSettings.openLink(shellSettings.websiteLink)
                    }
                    ExternalLinkTile {
                        objectName: "aboutSupport"
                        title: page.t("Support", "Поддержка")
                        icon: "support"
                        link: shellSettings.supportLink
                        tapAction: () => shellSettings.openLink(shellSettings.supportLink)
                    }
                    ExternalLinkTile {
                        objectName: "aboutChannel"
                        title: page.t("Official channel", "Официальный канал")
                        icon: "send"
                        link: shellSettings.channelLink
                        tapAction: () => shellSettings.openLink(shellSettings.channelLink)
                    }
                    SettingsListTile {
                        objectName: "aboutPrivacy"
                        title: page.t("Privacy policy", "Политика конфиденциальности")
                        icon: "doc"
                        trailing: Component { SettingsTrailingChevron {} }
                        tapAction: () => shellSettings.openPrivacyPolicy()
                    }
                    SettingsListTile {
                        objectName: "aboutVpnNotice"
                        title: page.t("VPN feature notice", "Уведомление о функции VPN")
                        icon: "shield-half"
                        trailing: Component { SettingsTrailingChevron {} }
                        tapAction: () => shellSettings.openVpnNotice()
                    }
                }
            }
        }
    }
}
