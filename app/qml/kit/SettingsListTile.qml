pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// One settings row: the icon badge when an icon is given (a leading area of 30, else 28), the
// title, the subtitle when it is not blank (secondary colour, at most three lines), the trailing
// piece and the tap. Keyboard-focusable as every list tile; a press tints the row over the
// grouped background.
TvListTile {
    id: row

    property string icon: ""
    property color iconColor: Theme41.primary

    objectName: "settingsListTile"
    leadingSize: SettingsKit.leadingSize(icon !== "")
    leading: icon !== "" ? badge : null
    titleColor: SettingsKit.label
    titleFont: SettingsKit.titleFont
    subtitleColor: SettingsKit.secondaryLabel
    subtitleFont: SettingsKit.subtitleFont
    subtitleLineHeight: 1.3
    subtitleMaximumLineCount: 3
    subtitleShown: SettingsKit.subtitleShown(subtitle)
    Accessible.role: typeof tapAction === "function" ? Accessible.Button : Accessible.StaticText
    Accessible.name: title

    Component {
        id: badge
        SettingsIconBadge {
            icon: row.icon
            iconColor: row.iconColor
        }
    }

    Rectangle {
        objectName: "settingsListTileInk"
        anchors.fill: parent
        color: SettingsKit.label
        opacity: row.pressed ? 0.08 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
}
