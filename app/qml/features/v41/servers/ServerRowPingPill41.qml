import QtQuick
import Mirvo

// The ping cell of a server row: the result, or a tappable pill (a spinner while busy, the
// waveform before the first result) when the row offers a ping tap.
Item {
    id: pill

    property var tapAction: null
    property bool busy: false
    property string label: ""
    property string text: ""
    property color textColor: Theme41.pal.text2

    readonly property bool tappable: typeof tapAction === "function" && !busy

    implicitWidth: 60
    implicitHeight: 22

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: tappable
    Accessible.onPressAction: activate()

    function activate() {
        if (!tappable)
            return;
        const tap = tapAction;
        tap();
    }

    Rectangle {
        objectName: "pingPill"
        visible: typeof pill.tapAction === "function" || pill.busy
        anchors.centerIn: parent
        width: Math.min(parent.width, Math.max(28, content.width + 14))
        height: 20
        radius: 10
        color: Theme41.pal.fill
    }

    Item {
        id: content
        anchors.centerIn: parent
        width: pill.busy ? 12 : (pill.text !== "" ? Math.min(valueText.implicitWidth, pill.width - 8) : 15)
        height: 15

        ServerRowSpinner41 {
            anchors.centerIn: parent
            visible: pill.busy
            radius: 6
            color: Theme41.pal.text2
        }
        Text {
            id: valueText
            objectName: "pingValue"
            anchors.centerIn: parent
            visible: !pill.busy && pill.text !== ""
            text: pill.text
            color: pill.textColor
            font: Kit41.font(12.5, 800)
            scale: Math.min(1, (pill.width - 8) / Math.max(1, implicitWidth))
            Accessible.ignored: true
        }
        Icon41 {
            anchors.centerIn: parent
            visible: !pill.busy && pill.text === "" && typeof pill.tapAction === "function"
            name: "ping"
            size: 15
            strokeWidth: 2.2
            color: Theme41.pal.text2
        }
    }

    TapHandler {
        enabled: pill.tappable
        onTapped: pill.activate()
    }
}
