pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The cell at the end of a server row or card: the latest latency with its quality dot, "—" for a
// failed ping, the TSPU verdict, a spinner while the server is measured and "…" while a running
// sweep has not come to it yet. As a pill it also pings this one server: a round field behind the
// result, a spinner while the ping runs, the waveform before the first result.
Item {
    id: cell

    // The row's roles (a model entry or a card's map).
    property var row: ({})
    property bool pill: false
    property real minHeight: 0
    // Called for a single ping of this server.
    property var pingAction: null

    // Each role is read once: a model row answers every read anew.
    readonly property string kind: cell.row?.cell ?? "none"
    readonly property bool busy: cell.pill && cell.row?.busy === true && cell.row?.switching !== true
    readonly property bool offersPing: cell.pill && cell.row?.canPing === true && typeof cell.pingAction === "function"

    // Whether a tap at `point` (in `item`'s coordinates) is the cell's own: the row leaves it be.
    function takesTapAt(item, point) {
        return cell.visible && pingPill.tappable && pingPill.contains(item.mapToItem(pingPill, point));
    }

    implicitWidth: 68
    implicitHeight: Math.max(22, minHeight)

    Item {
        id: pingPill
        objectName: "pingCell"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(60, cell.width)
        height: 22

        readonly property bool tappable: cell.offersPing && !cell.busy

        Accessible.role: Accessible.Button
        Accessible.name: Ui41Host.russian ? "Пинг" : "Ping"
        Accessible.focusable: tappable
        Accessible.onPressAction: activate()

        function activate() {
            if (!tappable)
                return;
            const tap = cell.pingAction;
            tap();
        }

        Rectangle {
            objectName: "pingPill"
            visible: cell.offersPing || cell.busy
            anchors.centerIn: parent
            width: Math.min(parent.width, Math.max(28, (cell.busy ? 12 : content.visible ? holder.width : 15) + 14))
            height: 20
            radius: 10
            color: Theme41.pal.fill
        }

        Repeater {
            model: cell.busy ? 1 : 0
            ServerRowSpinner41 {
                anchors.centerIn: parent
                radius: 6
                color: Theme41.pal.text2
            }
        }

        Item {
            id: holder
            anchors.centerIn: parent
            visible: !cell.busy
            width: Math.min(pingPill.width - 8, content.visible ? content.implicitWidth : 0)
            height: pingPill.height

            // The result keeps its own size, scaled down to the pill's width when wider.
            Item {
                id: content
                objectName: "cellContent"
                anchors.centerIn: parent
                visible: cell.kind !== "none"
                implicitWidth: cell.kind === "measuring" ? 22 : kindSlot.implicitWidth
                implicitHeight: 22
                width: visible ? implicitWidth : 0
                height: visible ? implicitHeight : 0
                scale: Math.min(1, (pingPill.width - 8) / Math.max(1, width))

                // Only the kind the cell shows is made: a list has thousands of rows, most of
                // them with an empty cell.
                Slot41 {
                    anchors.centerIn: parent
                    component: cell.kind === "measuring" ? spinnerKind : null
                }
                Slot41 {
                    id: kindSlot
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    component: cell.kind === "pending" ? pendingKind
                             : cell.kind === "tspu" ? chipKind
                             : cell.kind === "ping" ? latencyKind : null
                }
            }
        }
        Icon41 {
            anchors.centerIn: parent
            visible: !cell.busy && !content.visible && cell.offersPing
            name: "ping"
            size: 15
            strokeWidth: 2.2
            color: Theme41.pal.text2
        }

        TapHandler {
            enabled: pingPill.tappable
            onTapped: pingPill.activate()
        }
    }

    Component {
        id: spinnerKind
        ServerRowSpinner41 {
            objectName: "cellSpinner"
            radius: 10
        }
    }
    Component {
        id: pendingKind
        Text {
            objectName: "cellPending"
            text: "…"
            color: Theme41.pal.text2
            opacity: 0.65
            font: Kit41.font(12, 500)
        }
    }
    Component {
        id: chipKind
        Rectangle {
            id: chip
            objectName: "tspuChip"
            readonly property bool plain: cell.row?.tspuColor === undefined || cell.row?.tspuColor.a === 0
            implicitWidth: chipText.implicitWidth + (chip.plain ? 0 : 10)
            implicitHeight: chipText.implicitHeight + (chip.plain ? 0 : 3)
            radius: 5
            color: chip.plain ? "transparent" : Qt.rgba(cell.row?.tspuColor.r, cell.row?.tspuColor.g, cell.row?.tspuColor.b, 0.16)
            // Through a property of the chip's own, which changes only when its value does: a
            // border's colour set again, even to the same colour, redraws the window, and the list
            // hands every row its roles again at each change of the program's state.
            readonly property color edge: chip.plain ? "transparent" : Qt.rgba(cell.row?.tspuColor.r, cell.row?.tspuColor.g, cell.row?.tspuColor.b, 0.55)
            border.width: chip.plain ? 0 : 0.8
            border.color: chip.edge
            Text {
                id: chipText
                anchors.centerIn: parent
                text: cell.row?.tspuText ?? ""
                color: chip.plain ? Theme41.pal.text2 : cell.row?.tspuColor
                font: chip.plain ? Kit41.font(12, 500) : Kit41.font(10.5, 700)
                lineHeight: chip.plain ? 1 : 1.1
            }
            HoverHandler { id: chipHover }
            Tip41 {
                text: cell.row?.tspuTip ?? ""
                shown: chipHover.hovered
                delay: 400
            }
        }
    }
    Component {
        id: latencyKind
        Row {
            objectName: "cellLatency"
            spacing: 3
            Text {
                objectName: "cellMs"
                anchors.verticalCenter: parent.verticalCenter
                text: cell.row?.pingText ?? ""
                color: cell.row?.pingColor ?? Theme41.pal.text2
                font: Kit41.font(12, 500)
            }
            Text {
                objectName: "cellDot"
                anchors.verticalCenter: parent.verticalCenter
                visible: cell.row?.pingFailed !== true && (cell.row?.pingText ?? "") !== ""
                text: "•"
                color: cell.row?.dotColor ?? "transparent"
                font: Kit41.font((12 + 3) * 1.2, 700)
                lineHeight: 1
            }
        }
    }
}
