import QtQuick
import QtQuick.Layouts
import Mirvo

// A settings row with a slider: the badge, the title with the caller's value text at the end of
// its line, the hint when it is not blank, and below them the slider. A value outside the range
// puts the thumb at the nearer end; the value text is the caller's, never formatted here.
Item {
    id: row

    property string icon
    property string title
    property string valueText
    property string hint: ""
    property font hintFont: SettingsKit.hintFont
    property color hintColor: SettingsKit.secondaryLabel
    property real minimum: 0
    property real maximum: 1
    property int divisions: 0
    property real value: 0
    // Called with the slider's value while dragging, and when the drag ends.
    property var changeAction: null
    property var changeEndAction: null

    readonly property alias slider: slider

    implicitHeight: layout.implicitHeight + 10 + 12

    RowLayout {
        id: layout
        x: 16
        y: 10
        width: row.width - 32
        spacing: 10

        SettingsIconBadge {
            Layout.alignment: Qt.AlignTop
            icon: row.icon
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "settingsSliderTitle"
                    Layout.fillWidth: true
                    text: row.title
                    color: SettingsKit.label
                    font: SettingsKit.titleFont
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "settingsSliderValue"
                    text: row.valueText
                    color: SettingsKit.tertiaryLabel
                    font: SettingsKit.valueFont
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: "settingsSliderHint"
                visible: SettingsKit.subtitleShown(row.hint)
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: row.hint
                color: row.hintColor
                font: row.hintFont
                lineHeight: 1.35
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            TvSlider {
                id: slider
                objectName: "settingsSlider"
                Layout.fillWidth: true
                Layout.topMargin: 6
                from: Math.min(row.minimum, row.maximum)
                to: Math.max(row.minimum, row.maximum)
                divisions: row.divisions
                requestedValue: SettingsKit.sliderPosition(row.value, row.minimum, row.maximum)
                changeAction: row.changeAction
                changeEndAction: row.changeEndAction
            }
        }
    }
}
