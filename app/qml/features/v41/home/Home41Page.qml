import QtQuick
import Mirvo

// Home until the real page arrives: the state and the power button.
Rectangle {
    id: page
    objectName: "home41Page"

    property var model: ({})
    property var actions: null
    property var nav: null

    color: Theme41.pal.bg

    Column {
        anchors.centerIn: parent
        spacing: 24

        Text {
            objectName: "homeState"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.model.state || ""
            color: Theme41.pal.text
            font: Kit41.font(20, 800)
        }
        Tv41Focus {
            id: power
            objectName: "homePower"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 120
            circle: true
            action: () => { if (page.actions && typeof page.actions.onPower === "function") page.actions.onPower(); }
            Accessible.role: Accessible.Button
            Accessible.name: Ui41Host.russian ? "Питание" : "Power"

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme41.pal.card
                border.width: 3
                border.color: Theme41.pal.accent

                Icon41 {
                    anchors.centerIn: parent
                    name: "power"
                    size: 48
                    strokeWidth: 2.6
                    color: Theme41.pal.accentInk
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: power.press()
                }
            }
        }
    }
}
