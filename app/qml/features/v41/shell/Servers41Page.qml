pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Every stored server, subscription by subscription; a tap selects one, a long press shows what
// can be learnt about its host (a developer option).
Rectangle {
    id: page
    objectName: "servers41Page"

    readonly property var rows: Ui41Host.revision >= 0 ? Ui41Host.serverRows() : []

    color: Theme41.pal.bg

    Text {
        objectName: "serversEmpty"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: page.rows.length === 0
        text: Ui41Host.russian ? "Нет подписок.\nДобавьте подписку, чтобы начать."
                               : "No subscriptions.\nAdd a subscription to get started."
        color: Theme41.pal.text
        font: Kit41.font(16, 700)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    ListView {
        id: list
        objectName: "serversList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        model: page.rows
        section.property: "section"
        section.delegate: Section41 {
            required property string section
            label: section
        }
        ScrollBar.vertical: ScrollBar {}
        delegate: Row41 {
            id: serverRow
            required property var modelData
            objectName: "serverRow:" + modelData.name
            width: list.width
            title: modelData.name
            trailing: modelData.selected ? selectedMark : null
            tapAction: modelData.locked || modelData.selected ? null : () => Ui41Host.selectServer(serverRow.modelData.raw)
            longPressAction: () => Ui41Host.openServerInfo(serverRow.modelData.raw)
            Accessible.selected: modelData.selected
        }
    }

    // The selected server's row stands in the middle once the list is shown.
    ServersCenterCurrent41 {
        list: list
        currentIndex: page.rows.findIndex(row => row.selected)
    }

    Component {
        id: selectedMark
        Icon41 {
            name: "check"
            size: 20
            strokeWidth: 2.6
            color: Theme41.pal.accentInk
        }
    }
}
