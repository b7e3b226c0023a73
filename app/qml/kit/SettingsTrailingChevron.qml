import QtQuick
import Mirvo

// The forward chevron at the end of a settings row that opens a page.
Icon41 {
    objectName: "settingsChevron"
    name: "chev"
    size: 16
    strokeWidth: 2.4
    color: SettingsKit.tertiaryLabel
}
