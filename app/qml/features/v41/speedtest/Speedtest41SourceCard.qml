import QtQuick
import Mirvo

// One choice of the source: a round mark and the label; the selected card is tinted and framed
// in the accent colour.
Rectangle {
    id: card

    property string label
    property bool selected: false
    property var tapAction: null
    readonly property bool hasAction: typeof tapAction === "function"
    // The property holds a function, which the linter cannot see through.
    function press() {
        if (hasAction) {
            const run = tapAction;
            run();
        }
    }

    opacity: selected || hasAction ? 1 : 0.6
    implicitHeight: Math.max(44, row.implicitHeight + 20)
    radius: 12
    color: selected ? Qt.rgba(Theme41.pal.accent.r, Theme41.pal.accent.g, Theme41.pal.accent.b, 0.08) : "transparent"
    border.width: selected ? 2 : 1
    border.color: selected ? Theme41.pal.accent : Theme41.pal.line
    Behavior on color { ColorAnimation { duration: 200 } }
    Behavior on border.color { ColorAnimation { duration: 200 } }

    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: card.press()

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        spacing: 10
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            radius: 9
            color: "transparent"
            border.width: 2
            border.color: card.selected ? Theme41.pal.accent : Theme41.pal.text2
            Rectangle {
                anchors.centerIn: parent
                visible: card.selected
                width: 8
                height: 8
                radius: 4
                color: Theme41.pal.accent
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: card.label
            color: card.selected ? Theme41.pal.text : Theme41.pal.text2
            font: Kit41.font(15, card.selected ? 700 : 600)
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: card.hasAction
        cursorShape: Qt.PointingHandCursor
        onClicked: card.press()
    }
}
