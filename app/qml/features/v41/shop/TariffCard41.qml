import QtQuick
import Mirvo

// One tariff of the picker: duration or name, price, the monthly price or the traffic, and a
// "Selected" line that keeps its height on every card so that all cards share one layout.
Tv41Focus {
    id: card

    // {id, title, price, perMonth, subtitle, selected}
    property var info: ({})
    property var tapAction: null
    readonly property bool selected: info.selected === true

    action: tapAction
    radius: 16
    ringGap: 3
    implicitHeight: box.implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: (info.title || "") + ", " + (info.price || "")
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: card.press()

    Rectangle {
        id: box
        objectName: "tariffCard41Box"
        width: card.width
        implicitWidth: 150
        implicitHeight: body.implicitHeight + 28
        radius: 16
        color: card.selected ? Theme41.pal.accentSoft : Theme41.pal.card
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme41.pal.accent : Theme41.pal.line
        Behavior on color { ColorAnimation { duration: 200 } }

        Column {
            id: body
            x: 14
            y: 14
            width: box.width - 28
            spacing: 4

            Text {
                width: parent.width
                text: card.info.title || ""
                color: Theme41.pal.text
                font: Kit41.font(15, 800)
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: card.info.price || ""
                color: Theme41.pal.text
                font: Theme41.display(Kit41.font(24, 800))
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: card.info.perMonth || ""
                color: Theme41.pal.text2
                font: Kit41.font(12, 600)
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: card.info.subtitle || ""
                color: Theme41.pal.text2
                font: Kit41.font(12, 600)
                wrapMode: Text.Wrap
            }
            Item {
                width: parent.width
                height: 22
                Row {
                    visible: card.selected
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Icon41 { name: "check"; size: 14; strokeWidth: 2.6; color: Theme41.pal.accent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: Ui41Host.russian ? "Выбрано" : "Selected"
                        color: Theme41.pal.accent
                        font: Kit41.font(12, 800)
                    }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: card.interactive
            cursorShape: Qt.PointingHandCursor
            onClicked: card.press()
        }
    }
}
