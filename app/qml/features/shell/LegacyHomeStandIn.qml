import QtQuick
import Mirvo

// The earlier Home tab until its own screen exists: the connection's state with the power
// button, over the subscription cards of the servers page.
Rectangle {
    id: home
    objectName: "legacyHome"

    readonly property var model: Ui41Host.model
    readonly property bool off: model.state === "off" || model.state === "error"

    color: Theme41.pal.bg

    Item {
        id: status
        width: parent.width
        height: 64

        Column {
            x: 16
            width: parent.width - power.width - 40
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: (home.model.copy.label ?? "").toUpperCase()
                color: Theme41.pal.text2
                font: Kit41.font(11, 800)
                elide: Text.ElideRight
            }
            Text {
                objectName: "legacyHomeStatus"
                width: parent.width
                text: home.model.copy.main
                color: Theme41.pal.text
                font: Kit41.font(16, 800)
                elide: Text.ElideRight
            }
        }
        Btn41 {
            id: power
            objectName: "legacyHomePower"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            kind: home.off ? Kit41.Pri : Kit41.Out
            minHeight: 40
            label: home.off ? (Ui41Host.russian ? "Подключить" : "Connect")
                            : (Ui41Host.russian ? "Отключить" : "Disconnect")
            tapAction: () => Ui41Host.actions.onPower()
        }
    }

    Servers41Page {
        anchors.top: status.bottom
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
