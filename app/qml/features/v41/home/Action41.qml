pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The action buttonRow under the status: the buttons the state offers.
Item {
    id: actionRow
    property string homeState
    property var copy: ({})
    property var model: ({})
    property bool switching: false
    property bool compact: false
    readonly property var buttons: Home41.actions(String(actionRow.copy.act || "none"), actionRow.homeState,
                                                  actionRow.switching, !!actionRow.model.switchSearching)
    // A button of the buttonRow was pressed; `kind` names the action ("power", "change", "servers", …).
    signal tapped(string kind)

    implicitHeight: Math.max(compact ? 44 : 54, buttonRow.height) + (compact ? 4 : 10)

    Row {
        id: buttonRow
        x: 20
        y: actionRow.compact ? 4 : 10
        width: actionRow.width - 40
        spacing: 8
        Repeater {
            model: actionRow.buttons
            Item {
                id: slot
                required property var modelData
                width: (buttonRow.width - (actionRow.buttons.length - 1) * 8) / actionRow.buttons.length
                height: btn.height
                Btn41 {
                    id: btn
                    objectName: "homeAction_" + slot.modelData.tap
                    kind: slot.modelData.kind
                    label: slot.modelData.label
                    icon: slot.modelData.icon
                    fit: slot.modelData.fit
                    expand: true
                    minHeight: 44
                    keepFocusable: slot.modelData.keepFocusable
                    Desktop41Order.order: 2
                    tapAction: () => actionRow.tapped(slot.modelData.tap)
                }
            }
        }
    }
}
