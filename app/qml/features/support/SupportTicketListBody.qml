pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The active tickets: the page's title when it has one and "New" at the right, then the spinner,
// the error with "Retry", the empty text, or one inset-grouped section of rows. Pulling the list down past its top (also when it is
// short) reloads it without the spinner.
Flickable {
    id: body
    objectName: "supportTicketListBody"

    property SupportTicketListBodyState list: null
    property string emptyText
    property string newLabel
    property string retryLabel
    property string archiveLabel
    property string cancelLabel
    // The large title at the top, as the other tabs have it; none under a bar that names the page.
    property string title: ""
    // Room kept free under the rows for what floats over the list's bottom.
    property real bottomInset: 72

    readonly property bool loading: list !== null && list.loading
    readonly property bool failed: list !== null && list.errorText !== ""
    readonly property var rows: list !== null ? list.rows : []
    readonly property real pullThreshold: 64

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight)
    boundsBehavior: Flickable.DragAndOvershootBounds
    flickableDirection: Flickable.VerticalFlick
    clip: true

    onDragEnded: if (verticalOvershoot < -pullThreshold && list !== null) list.pullRefresh()

    BusyIndicator {
        objectName: "supportTicketPullIndicator"
        x: (body.width - width) / 2
        y: -body.verticalOvershoot - height - 4
        width: 28
        height: 28
        visible: body.verticalOvershoot < -8
        running: visible
        opacity: Math.min(1, -body.verticalOvershoot / body.pullThreshold)
    }

    Column {
        id: column
        width: body.width

        Item {
            id: top
            width: column.width
            height: Math.max(48, pageTitle.visible ? pageTitle.implicitHeight : 0)
            LargeTitle41 {
                id: pageTitle
                objectName: "supportTitle"
                visible: body.title !== ""
                x: 16
                width: parent.width - x - newTicket.width - 24
                anchors.verticalCenter: parent.verticalCenter
                text: body.title
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Btn41 {
                id: newTicket
                objectName: "supportTicketNew"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                kind: Kit41.Txt
                label: body.newLabel
                tapAction: () => { if (body.list !== null) body.list.newTicket(); }
            }
        }

        // The rest of the height: what stands there is centred in it.
        Item {
            id: rest
            width: column.width
            readonly property real room: Math.max(0, body.height - top.height)
            height: body.loading || body.failed || body.rows.length === 0 ? room : rowsSection.implicitHeight + body.bottomInset

            BusyIndicator {
                objectName: "supportTicketLoading"
                anchors.centerIn: parent
                visible: body.loading
                running: visible
            }

            Column {
                objectName: "supportTicketError"
                visible: !body.loading && body.failed
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                Text {
                    objectName: "supportTicketErrorText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: body.failed ? body.list.errorText : ""
                    color: Theme41.error
                    font: Kit41.font(15, 400)
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Btn41 {
                    objectName: "supportTicketRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: Kit41.Pri
                    label: body.retryLabel
                    tapAction: () => { if (body.list !== null) body.list.retry(); }
                }
            }

            Text {
                objectName: "supportTicketEmpty"
                visible: !body.loading && !body.failed && body.rows.length === 0
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                text: body.emptyText
                color: SettingsKit.secondaryLabel
                font: Kit41.font(15, 400)
                wrapMode: Text.Wrap
            }

            SettingsGroupedSection {
                id: rowsSection
                objectName: "supportTicketRows"
                visible: !body.loading && !body.failed && body.rows.length > 0
                width: parent.width
                startMargin: 16
                endMargin: 16

                Repeater {
                    model: body.rows
                    delegate: SwipeArchiveTicketTile {
                        required property var modelData
                        ticket: modelData
                        list: body.list
                        archiveLabel: body.archiveLabel
                        cancelLabel: body.cancelLabel
                    }
                }
            }
        }
    }
}
