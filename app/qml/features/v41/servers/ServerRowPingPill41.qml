import QtQuick
import Mirvo

// The ping cell of a server row: its content (the latest result), or a tappable pill when the row
// offers a ping tap: a spinner while busy, the content, or the waveform before the first result.
Item {
    id: pill

    property var tapAction: null
    property bool busy: false
    property string label: ""
    // A plain result text, for callers without content of their own.
    property string text: ""
    property color textColor: Theme41.pal.text2
    default property alias content: slot.data

    readonly property bool tappable: typeof tapAction === "function" && !busy
    // The one child given as content, while it is visible.
    readonly property Item shown: slot.children.length > 0 && slot.children[0].visible ? slot.children[0] : null
    readonly property bool hasContent: shown !== null || text !== ""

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
        width: Math.min(parent.width, Math.max(28, (pill.busy ? 12 : pill.hasContent ? holder.width : 15) + 14))
        height: 20
        radius: 10
        color: Theme41.pal.fill
    }

    ServerRowSpinner41 {
        anchors.centerIn: parent
        visible: pill.busy
        radius: 6
        color: Theme41.pal.text2
    }

    Item {
        id: holder
        anchors.centerIn: parent
        visible: !pill.busy
        width: Math.min(pill.width - 8, pill.shown ? pill.shown.implicitWidth : valueText.implicitWidth)
        height: pill.height

        // The content keeps its own size, scaled down to the pill's width when wider.
        Item {
            id: slot
            anchors.centerIn: parent
            width: pill.shown ? pill.shown.implicitWidth : 0
            height: pill.shown ? pill.shown.implicitHeight : 0
            scale: Math.min(1, (pill.width - 8) / Math.max(1, width))
        }
        Text {
            id: valueText
            objectName: "pingValue"
            anchors.centerIn: parent
            visible: !pill.shown && pill.text !== ""
            text: pill.text
            color: pill.textColor
            font: Kit41.font(12.5, 800)
            scale: Math.min(1, (pill.width - 8) / Math.max(1, implicitWidth))
            Accessible.ignored: true
        }
    }
    Icon41 {
        anchors.centerIn: parent
        visible: !pill.busy && !pill.hasContent && typeof pill.tapAction === "function"
        name: "ping"
        size: 15
        strokeWidth: 2.2
        color: Theme41.pal.text2
    }

    TapHandler {
        enabled: pill.tappable
        onTapped: pill.activate()
    }
}
