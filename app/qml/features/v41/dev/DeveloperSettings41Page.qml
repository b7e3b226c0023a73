pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Developer": the switch of the v4.1 screens, the lamp's tuning page while they show, and the
// core's soft memory limit and GC percentage. A slider's value is stored when its drag ends.
Rectangle {
    id: page
    objectName: "developer41Page"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    // Back was asked for; whoever pushed the page closes it.
    signal backRequested()

    color: SettingsKit.groupedPageBackground

    DeveloperPage41State { id: dev }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Developer", "Разработчик")
            backLabel: page.t("Back", "Назад")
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
                    width: column.width
                    header: page.t("Interface 4.1", "Интерфейс 4.1")
                    SettingsSwitchTile {
                        objectName: "developerUi41"
                        title: page.t("Interface 4.1", "Интерфейс 4.1")
                        icon: "grid"
                        checked: dev.ui41Active
                        toggleAction: on => dev.setUi41Enabled(on)
                    }
                }

                SettingsGroupedSection {
                    objectName: "developerLightSection"
                    visible: dev.ui41Active
                    width: column.width
                    header: page.t("Character light", "Свет персонажа")
                    SettingsListTile {
                        objectName: "developerLamp"
                        title: page.t("Light parameters", "Параметры света")
                        icon: "bolt"
                        trailing: Component { SettingsTrailingChevron {} }
                        tapAction: () => dev.openLampPage()
                    }
                }

                Column {
                    width: column.width
                    spacing: 5

                    SettingsIntSliderSection {
                        objectName: "developerMemoryLimit"
                        width: column.width
                        icon: "memory"
                        title: page.t("Xray memory limit (GOMEMLIMIT)", "Лимит памяти Xray (GOMEMLIMIT)")
                        valueText: dev.memoryLimitMb + page.t(" MB", " МБ")
                        hint: page.t("Soft memory limit for the Xray engine (the v2ray engine that libXray.so starts). Lower values keep the tunnel's memory use down but increase CPU from more GC. Applied on the next connect.",
                                     "Soft-limit потребляемой Xray памяти (движок v2ray, который запускает libXray.so). Меньшее значение снижает расход памяти туннелем, но увеличивает CPU из-за более частых сборок мусора. Применяется при следующем подключении.")
                        minimum: 28
                        maximum: 60
                        divisions: 32
                        value: dev.memorySliderValue
                        changeAction: v => dev.dragMemoryLimit(v)
                        changeEndAction: v => dev.storeMemoryLimit(v)
                    }

                    SettingsIntSliderSection {
                        objectName: "developerGcPercent"
                        width: column.width
                        icon: "refresh"
                        title: page.t("GC frequency (GOGC, %)", "Частота GC (GOGC, %)")
                        valueText: dev.gcPercent + "%"
                        minimum: 10
                        maximum: 100
                        divisions: 18
                        value: dev.gcSliderValue
                        changeAction: v => dev.dragGcPercent(v)
                        changeEndAction: v => dev.storeGcPercent(v)
                    }
                }
            }
        }
    }
}
