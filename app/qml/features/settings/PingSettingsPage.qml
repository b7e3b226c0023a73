import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Ping": how many servers are measured at once, how many probes go to each, and the longest
// wait for an answer (which also bounds the connection check). Each slider stores its value at
// the end of the drag; closing the page stores the probe address the shell holds.
Rectangle {
    id: page
    objectName: "pingSettingsPage"

    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    signal backRequested()
    readonly property ShellSettingsState settings: shellSettings

    color: SettingsKit.groupedPageBackground

    ShellSettingsState { id: shellSettings }
    Component.onDestruction: shellSettings.pingPageClosed()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Ping", "Пинг")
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

                SettingsGroupedSection {
                    width: column.width
                    SettingsSliderRow {
                        objectName: "pingParallel"
                        icon: "layers"
                        title: page.t("Parallel (3–20)", "Параллельно (3–20)")
                        valueText: String(shellSettings.pingMaxConcurrency)
                        minimum: 3
                        maximum: 20
                        divisions: 17
                        value: shellSettings.pingMaxConcurrency
                        changeAction: v => shellSettings.dragPing(0, SettingsKit.sliderInt(v))
                        changeEndAction: v => shellSettings.storePing(0, SettingsKit.sliderInt(v))
                    }
                    SettingsSliderRow {
                        objectName: "pingProbes"
                        icon: "swap"
                        title: page.t("Probes per server (1–5)", "Запросов на сервер (1–5)")
                        valueText: String(shellSettings.pingProbesPerServer)
                        hint: page.t("Simultaneous probes per node; the list shows the minimum. AUTO takes at most 2.",
                                     "Одновременно на один узел; в списке — минимум. В режиме «АВТО» не больше 2.")
                        minimum: 1
                        maximum: 5
                        divisions: 4
                        value: shellSettings.pingProbesPerServer
                        changeAction: v => shellSettings.dragPing(1, SettingsKit.sliderInt(v))
                        changeEndAction: v => shellSettings.storePing(1, SettingsKit.sliderInt(v))
                    }
                    SettingsSliderRow {
                        objectName: "pingTimeout"
                        icon: "timer"
                        title: page.t("Max response wait (1–15 s)", "Макс. ожидание ответа (1–15 с)")
                        valueText: shellSettings.pingTimeoutText
                        minimum: 1
                        maximum: 15
                        divisions: 14
                        value: shellSettings.pingTimeoutSec
                        changeAction: v => shellSettings.dragPing(2, SettingsKit.sliderInt(v))
                        changeEndAction: v => shellSettings.storePing(2, SettingsKit.sliderInt(v))
                    }
                }
            }
        }
    }
}
