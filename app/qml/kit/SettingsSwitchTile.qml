pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// A settings row that is a switch: a tap on the row or on the switch calls `toggleAction` with the
// value wanted. While `toggleAction` is null (a change still running) neither takes taps and the
// switch keeps showing `checked`.
SettingsListTile {
    id: row

    property bool checked: false
    property var toggleAction: null

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    tapAction: toggleAction ? () => row.toggleAction(!row.checked) : null
    trailing: Component {
        Switch41 {
            value: row.checked
            changeAction: row.toggleAction ? on => row.toggleAction(on) : null
        }
    }
}
