pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The cell at the end of a server row or card: the latest latency with its quality dot, "—" for a
// failed ping, the TSPU verdict, a spinner while the server is measured and "…" while a running
// sweep has not come to it yet. As a pill it also pings this one server.
Item {
    id: cell

    // The row's roles (a model entry or a card's map).
    property var row: ({})
    property bool pill: false
    property real minHeight: 0
    // Called for a single ping of this server.
    property var pingAction: null

    readonly property string kind: cell.row?.cell ?? "none"

    // Whether a tap at `point` (in `item`'s coordinates) is the cell's own: the row leaves it be.
    function takesTapAt(item, point) {
        return cell.visible && pingPill.tappable && pingPill.contains(item.mapToItem(pingPill, point));
    }

    implicitWidth: 68
    implicitHeight: Math.max(22, minHeight)

    ServerRowPingPill41 {
        id: pingPill
        objectName: "pingCell"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(60, cell.width)
        busy: cell.pill && cell.row?.busy === true && cell.row?.switching !== true
        tapAction: cell.pill && cell.row?.canPing === true ? cell.pingAction : null
        label: Ui41Host.russian ? "Пинг" : "Ping"

        Item {
            id: content
            objectName: "cellContent"
            visible: cell.kind !== "none"
            implicitWidth: cell.kind === "measuring" ? 22
                         : cell.kind === "pending" ? pendingSlot.implicitWidth
                         : cell.kind === "tspu" ? chipSlot.implicitWidth
                         : latencySlot.implicitWidth
            implicitHeight: 22

            // Only the kind the cell shows is made: a list has thousands of rows, most of
            // them with an empty cell.
            Slot41 {
                anchors.centerIn: parent
                component: cell.kind === "measuring" ? spinnerKind : null
            }
            Slot41 {
                id: pendingSlot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                component: cell.kind === "pending" ? pendingKind : null
            }
            Slot41 {
                id: chipSlot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                component: cell.kind === "tspu" ? chipKind : null
            }
            Slot41 {
                id: latencySlot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                component: cell.kind === "ping" ? latencyKind : null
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
                    border.width: chip.plain ? 0 : 0.8
                    border.color: chip.plain ? "transparent" : Qt.rgba(cell.row?.tspuColor.r, cell.row?.tspuColor.g, cell.row?.tspuColor.b, 0.55)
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
    }
}
