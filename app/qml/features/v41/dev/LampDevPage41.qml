pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Character light": sliders over the lamp's most telling values, live on the lamp from its next
// flicker; a reset to the defaults and a copy of the configuration as demo JSON.
Rectangle {
    id: page
    objectName: "lampDev41Page"

    readonly property bool ru: Ui41Host.russian
    // The working configuration, key → value.
    readonly property var cfg: lamp.config
    function t(en, ruText) { return ru ? ruText : en; }
    // The row's title: its label and the configuration's value (not the slider's position).
    function titled(label, key) { return label + ": " + Math.round(page.cfg[key]); }
    signal backRequested()

    color: Theme41.pal.bg

    LampDevPage41State { id: lamp }

    component Block: Column {
        id: blockRoot
        property string name
        property string title
        property string help
        spacing: 4
        Text {
            objectName: "lampTitle:" + blockRoot.name
            width: blockRoot.width
            text: blockRoot.title
            color: Theme41.pal.text
            font: Kit41.font(16, 600)
            wrapMode: Text.Wrap
        }
        Text {
            width: blockRoot.width
            text: blockRoot.help
            color: Theme41.pal.text2
            font: Kit41.font(13, 500)
            wrapMode: Text.Wrap
        }
    }

    component LampSlider: Block {
        id: block
        required property string row
        required property string label
        property string key: row
        name: row
        property real from
        property real to
        property real step
        title: page.titled(label, key)
        TvSlider {
            objectName: "lampSlider:" + block.row
            width: parent.width
            from: block.from
            to: block.to
            divisions: Math.round((block.to - block.from) / block.step)
            requestedValue: page.cfg[block.key]
            changeAction: v => lamp.move(block.row, v)
            changeEndAction: () => lamp.save()
            Accessible.name: block.label
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Character light", "Свет персонажа")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.backRequested()
        }

        ScrollPage41 {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                spacing: 18
                topPadding: 8

                Caption41 {
                    width: parent.width
                    text: page.t("Applied at the next connection or server change.",
                                 "Применяется при следующем подключении или смене сервера.")
                }
                LampSlider {
                    width: parent.width
                    row: "attMax"
                    label: page.t("How many flickers", "Сколько раз моргнёт")
                    help: page.t("How many light dips in a row in one series (up to this number).",
                                 "Сколько провалов света подряд в одной серии (до этого числа).")
                    from: 1; to: 10; step: 1
                }
                LampSlider {
                    width: parent.width
                    row: "dipMax"
                    label: page.t("How deep, %", "Насколько глубоко, %")
                    help: page.t("How many percent the light sags in the deepest flicker.",
                                 "На сколько процентов проседает свет в самом глубоком моргании.")
                    from: 5; to: 100; step: 1
                }
                LampSlider {
                    width: parent.width
                    row: "durMax"
                    label: page.t("How sharp, ms", "Как резко, мс")
                    help: page.t("Length of one flicker: fewer milliseconds, sharper.",
                                 "Длительность одного моргания: чем меньше миллисекунд, тем резче.")
                    from: 10; to: 300; step: 5
                }
                Block {
                    width: parent.width
                    name: "pause"
                    title: page.t("Pauses between flickers, ms (from — to)", "Паузы между морганиями, мс (от — до)")
                           + ": " + Math.round(page.cfg.pauseMin) + " — " + Math.round(page.cfg.pauseMax)
                    help: page.t("How long the light stays steady between flickers.", "Сколько свет горит ровно между морганиями.")
                    RangeSlider {
                        id: pauseSlider
                        objectName: "lampPauseRange"
                        width: parent.width
                        palette.highlight: Theme41.pal.accent
                        palette.dark: Theme41.pal.accent
                        from: 20
                        to: 3000
                        stepSize: (to - from) / 298
                        snapMode: RangeSlider.SnapAlways
                        first.value: Math.min(Math.max(page.cfg.pauseMin, from), to)
                        second.value: Math.min(Math.max(page.cfg.pauseMax, from), to)
                        first.onMoved: lamp.movePause(first.value, second.value)
                        second.onMoved: lamp.movePause(first.value, second.value)
                        first.onPressedChanged: if (!first.pressed) lamp.save()
                        second.onPressedChanged: if (!second.pressed) lamp.save()
                        Accessible.name: page.t("Pauses between flickers, ms (from — to)", "Паузы между морганиями, мс (от — до)")
                    }
                }
                LampSlider {
                    width: parent.width
                    row: "riseMs"
                    label: page.t("How fast it lights up, ms", "Как быстро разгорается, мс")
                    help: page.t("How long the light takes to reach almost full brightness.",
                                 "За сколько свет выходит почти на полную яркость при включении.")
                    from: 20; to: 800; step: 5
                }
                LampSlider {
                    width: parent.width
                    row: "noise"
                    label: page.t("Randomness, %", "Случайность, %")
                    help: page.t("0 — everything in the middle of the ranges, 100 — full spread.",
                                 "0 — всё ровно посередине диапазонов, 100 — полный разброс.")
                    from: 0; to: 100; step: 5
                }
                LampSlider {
                    width: parent.width
                    row: "dim"
                    label: page.t("Character dimming, %", "Затемнение персонажа, %")
                    help: page.t("How much darker the character is when there is no light.",
                                 "Насколько темнее персонаж, когда света нет.")
                    from: 0; to: 80; step: 1
                }
                RowLayout {
                    width: parent.width
                    spacing: 10
                    Btn41 {
                        objectName: "lampReset"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: Kit41.Out
                        label: page.t("Reset", "Сбросить")
                        tapAction: () => lamp.reset()
                    }
                    Btn41 {
                        objectName: "lampCopy"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: Kit41.Pri
                        label: lamp.copied ? page.t("Copied", "Скопировано") : page.t("Copy JSON", "Скопировать JSON")
                        tapAction: () => lamp.copy()
                    }
                }
            }
        }
    }
}
