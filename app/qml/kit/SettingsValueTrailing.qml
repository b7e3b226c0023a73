import QtQuick
import QtQuick.Layouts
import Mirvo

// The end of a settings row that shows a current value: the value on one line (cut with an
// ellipsis when space is short), then the chevron, which always stays.
RowLayout {
    id: trailing
    property string value
    // The widest the value may get; the row gives what it can spare.
    property real maximumValueWidth: 160

    spacing: 6

    Text {
        objectName: "settingsValueText"
        Layout.maximumWidth: trailing.maximumValueWidth
        text: trailing.value
        color: SettingsKit.tertiaryLabel
        font: SettingsKit.valueFont
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
    }
    SettingsTrailingChevron {}
}
