pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Qt.labs.qmlmodels
import Mirvo

// Every stored server, subscription by subscription, as rows, one-line rows or panel cards (the
// layout chosen in the settings): a tap selects one, a long press shows what can be learnt about
// its host (a developer option); each subscription can be pinged or checked for blocking, each
// server pinged alone, and results arrive row by row. The selected server's row stands in the
// middle once the list is shown.
Rectangle {
    id: page
    objectName: "servers41Page"

    // Whoever shows a server's details listens to `rows.infoRequested`.
    readonly property alias rows: serverRows

    color: Theme41.pal.bg

    // The panel grid of the list's width: cards of at least 268 px, 8 px apart.
    readonly property var panelGrid: serverRows.panelGrid(list.width, Screen.width)

    ServerRows41 {
        id: serverRows
        columns: page.panelGrid.columns
    }
    Connections {
        target: serverRows
        function onInfoRequested(subscriptionId, raw) { Ui41Host.openServerInfo(raw); }
    }

    Text {
        objectName: "serversEmpty"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: list.count <= 1
        text: Ui41Host.russian ? "Нет подписок.\nДобавьте подписку, чтобы начать."
                               : "No subscriptions.\nAdd a subscription to get started."
        color: Theme41.pal.text
        font: Kit41.font(16, 700)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // Said above the list while picking a node in AUTO is not possible.
    Text {
        id: pickNote
        objectName: "autoPickNote"
        x: 12
        width: parent.width - 24
        visible: serverRows.pickNote !== ""
        topPadding: 8
        bottomPadding: 4
        text: serverRows.pickNote
        color: Theme41.pal.text2
        font: Kit41.font(12.5, 600)
        wrapMode: Text.Wrap
    }

    // A row of a subscription's card, with the card's background behind it: rounded at the
    // card's top and foot, 10 px apart from the next card.
    component CardRow: Item {
        id: cardRow
        property bool cardTop: false
        property bool cardEnd: false

        Rectangle {
            id: background
            objectName: "cardBackground"
            width: parent.width
            height: parent.height - (cardRow.cardEnd ? 10 : 0)
            radius: cardRow.cardTop || cardRow.cardEnd ? 12 : 0
            color: Theme41.dark ? "#1C1C1E" : "#FFFFFF"
            // Squares the corners that meet the card's other rows: above its foot, below its top.
            // Made only on those rows: the rows between have no corners.
            Repeater {
                model: cardRow.cardTop !== cardRow.cardEnd ? 1 : 0
                Rectangle {
                    y: cardRow.cardTop ? background.height - height : 0
                    width: background.width
                    height: Math.min(12, background.height)
                    color: background.color
                }
            }
        }
    }

    // A server in the list or compact layout, and the connected one under a folded card.
    Component {
        id: serverEntry
        CardRow {
            id: serverItem
            required property int index
            required property var model
            cardEnd: serverItem.model.cardEnd === true
            width: list.width
            height: serverRow.height + (serverItem.cardEnd ? 10 : 0)

            ServerRow {
                id: serverRow
                objectName: "serverRow:" + serverRow.title
                x: 6
                width: parent.width - 12
                height: implicitHeight
                row: serverItem.model
                compact: serverRows.layout === "compact"
                selectAction: () => serverRows.select(serverItem.index)
                infoAction: () => serverRows.requestInfo(serverItem.index)
                pingAction: () => serverRows.pingRow(serverItem.index)
            }
        }
    }

    ListView {
        id: list
        objectName: "serversList"
        anchors.fill: parent
        // The note's implicit height, not a height bound to it: a wrapped text's height bound to
        // its implicit height loops.
        anchors.topMargin: pickNote.visible ? pickNote.implicitHeight : 0
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        clip: true
        model: serverRows.model
        // A row scrolled out is handed the next one's roles instead of being made anew: the rows
        // of a long list cost a fraction to scroll, and memory stays where it was.
        reuseItems: true
        ScrollBar.vertical: ScrollBar {}

        // Each row makes only its own kind: with every kind made and the others hidden, a long
        // list cost several times a plain one to open and to scroll.
        delegate: DelegateChooser {
            role: "kind"

            // ---- A subscription's card: its header, chips, warning and notes ----
            DelegateChoice {
                roleValue: "sub"
                CardRow {
                    id: headerEntry
                    required property int index
                    required property var model
                    cardTop: true
                    cardEnd: headerEntry.model.cardEnd === true
                    width: list.width
                    height: header.height + (headerEntry.cardEnd ? 10 : 0)

                    SubscriptionCardHeader {
                        id: header
                        objectName: "serversHeader:" + (headerEntry.model.title ?? "")
                        width: parent.width
                        height: implicitHeight
                        card: headerEntry.model.card ?? ({})
                        running: headerEntry.model.running === true
                        runningText: headerEntry.model.runningText ?? ""
                        cancelling: headerEntry.model.cancelling === true
                        tapAction: () => serverRows.tapHeader(headerEntry.index)
                        holdAction: () => serverRows.holdHeader(headerEntry.index)
                        refreshAction: () => serverRows.refreshSubscription(headerEntry.index)
                        pingAction: () => serverRows.pingSubscription(headerEntry.index)
                        tspuAction: () => serverRows.tspuSubscription(headerEntry.index)
                        manageAction: () => serverRows.manageSubscription(headerEntry.index)
                        warningAction: () => serverRows.openWarningLink(headerEntry.index)
                        cancelAction: () => serverRows.cancelPing(headerEntry.index)
                        commentsAction: () => serverRows.toggleComments(headerEntry.index)
                    }
                }
            }

            // ---- A comment line of the body past the header's first few, once asked for ----
            DelegateChoice {
                roleValue: "note"
                CardRow {
                    id: noteEntry
                    required property var model
                    required property int index
                    cardEnd: noteEntry.model.cardEnd === true
                    width: list.width
                    height: noteColumn.height + (noteEntry.cardEnd ? 10 : 0)

                    Column {
                        id: noteColumn
                        x: 10
                        width: parent.width - 20
                        spacing: 8
                        bottomPadding: 8
                        TextEdit {
                            objectName: "cardCommentRow"
                            width: parent.width
                            text: noteEntry.model.note ?? ""
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: Theme41.pal.text
                            font: Kit41.font(12, 600)
                        }
                        CommentsToggle {
                            id: noteToggle
                            objectName: "cardCommentsToggleEnd"
                            visible: text !== ""
                            text: noteEntry.model.noteToggle ?? ""
                            tapAction: () => serverRows.toggleComments(noteEntry.index)
                        }
                    }
                }
            }

            // ---- A server, in the list or compact layout ----
            DelegateChoice {
                roleValue: "server"
                delegate: serverEntry
            }
            DelegateChoice {
                roleValue: "pinned"
                delegate: serverEntry
            }

            // ---- A line of panel cards ----
            DelegateChoice {
                roleValue: "panels"
                CardRow {
                    id: panelEntry
                    required property int index
                    required property var model
                    objectName: "panelLine"
                    // Read once: the model makes the line's cards anew at each read.
                    readonly property var cards: panelEntry.model.cards ?? []
                    cardEnd: panelEntry.model.cardEnd === true
                    width: list.width
                    height: cards.height + 8 + (panelEntry.cardEnd ? 10 : 0)

                    Row {
                        id: cards
                        x: 4
                        spacing: 8
                        Repeater {
                            // By count, so that a new result redraws the cards instead of replacing them.
                            model: panelEntry.cards.length
                            ServerPanelCard {
                                required property int index
                                objectName: "serverCard:" + (row.title ?? "")
                                width: page.panelGrid.cardWidth
                                row: panelEntry.cards[index] ?? ({})
                                selectAction: () => serverRows.select(panelEntry.index, index)
                                infoAction: () => serverRows.requestInfo(panelEntry.index, index)
                                pingAction: () => serverRows.pingRow(panelEntry.index, index)
                            }
                        }
                    }
                }
            }

            // ---- The list's end: the add button, right-aligned, and room under it ----
            DelegateChoice {
                roleValue: "add"
                Item {
                    width: list.width
                    height: 26 + 8 + 24
                    Rectangle {
                        objectName: "addSubscription"
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        y: 4
                        width: 26
                        height: 26
                        radius: 13
                        color: Theme41.primary
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: addTip.text
                        Accessible.onPressAction: serverRows.addSubscription()
                        Keys.onReturnPressed: serverRows.addSubscription()
                        Keys.onSpacePressed: serverRows.addSubscription()
                        Icon41 {
                            anchors.centerIn: parent
                            name: "plus"
                            size: 18
                            strokeWidth: 3
                            color: "white"
                        }
                        TapHandler {
                            onTapped: serverRows.addSubscription()
                        }
                        HoverHandler {
                            id: addHover
                        }
                        ToolTip {
                            id: addTip
                            visible: addHover.hovered
                            delay: 500
                            text: Ui41Host.russian ? "Добавить подписку" : "Add subscription"
                        }
                    }
                }
            }
        }

    }

    // The top of the card under the list's upper edge stays there while the card's servers
    // scroll under it, until the card's foot pushes it away. It lies over the list itself (not
    // its content), so a wheel or a drag on it still scrolls the list.
    Item {
        id: pinLayer
        objectName: "pinnedCardLayer"
        parent: list
        anchors.fill: parent

        // Read again as the list scrolls or changes (the delegates come and go with it).
        readonly property int topRow: list.count > 0 ? list.indexAt(list.width / 2, list.contentY + 1) : -1
        readonly property bool tall: page.Window.height >= 560
        readonly property int headerRow: serverRows.revision >= 0 && pinLayer.topRow >= 0
            ? serverRows.pinnedHeader(pinLayer.topRow, pinLayer.tall) : -1
        // Made again when another card's top takes the edge, not at every row that passes.
        readonly property var pin: serverRows.revision >= 0 && pinLayer.headerRow >= 0
            ? serverRows.pinnedCard(pinLayer.headerRow, pinLayer.tall) : ({})
        // The card's own top: above the edge, or gone with its delegate.
        readonly property Item headerItem: pinLayer.headerRow >= 0 && list.contentY > -Infinity
            ? list.itemAtIndex(pinLayer.headerRow) : null
        readonly property bool shown: headerRow >= 0 && (headerItem === null || headerItem.y < list.contentY - 0.5)
        // The card's foot in the view, without the room after the card.
        readonly property Item endItem: pinLayer.headerRow >= 0 && list.contentY > -Infinity
            ? list.itemAtIndex(pinLayer.pin.end) : null
        readonly property real cardFoot: endItem === null ? Infinity : endItem.y + endItem.height - 10 - list.contentY

        // The software renderer repaints only what changed, and skips a node that lies wholly
        // under one it counts as opaque: a row that scrolls from the view's foot to under this
        // card would leave its old pixels where it was (a strip of a row under the last card).
        // Its fills are therefore a hair short of opaque, which looks the same and never counts.
        function fill(colour: color): color { return Qt.rgba(colour.r, colour.g, colour.b, 254 / 255); }

        Rectangle {
            id: pinned
            objectName: "pinnedCard"
            visible: pinLayer.shown
            width: parent.width
            // The header made while the card shows pinned.
            property Item header: null
            height: pinned.header ? pinned.header.height : 0
            y: Math.min(0, pinLayer.cardFoot - height)
            // The page shows beside the round corners, not the rows scrolling under them.
            color: pinLayer.fill(page.color)

            // Taps stay with the header; a wheel goes on to the list.
            MouseArea {
                anchors.fill: parent
                onWheel: (wheel) => { wheel.accepted = false; }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: Theme41.dark ? "#1C1C1E" : "#FFFFFF"
                // Square below while the rows go on under it, round as the card's foot arrives.
                Rectangle {
                    visible: pinned.y >= 0
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: Math.min(12, parent.height)
                    color: pinLayer.fill(parent.color)
                }
            }
            // Made while it shows: a list opens with its first card's own top in place.
            Repeater {
                model: pinLayer.shown ? 1 : 0
                onItemAdded: (index, item) => { pinned.header = item; }
                onItemRemoved: (index, item) => { pinned.header = null; }
                SubscriptionCardHeader {
                    id: pinnedHeader
                    objectName: "pinnedHeader:" + (pinnedHeader.card.title ?? "")
                    width: parent.width
                    height: implicitHeight
                    statusOnly: true
                    card: pinLayer.pin.card ?? ({})
                    running: pinLayer.pin.running === true
                    runningText: pinLayer.pin.runningText ?? ""
                    cancelling: pinLayer.pin.cancelling === true
                    tapAction: () => serverRows.tapHeader(pinLayer.headerRow)
                    holdAction: () => serverRows.holdHeader(pinLayer.headerRow)
                    refreshAction: () => serverRows.refreshSubscription(pinLayer.headerRow)
                    pingAction: () => serverRows.pingSubscription(pinLayer.headerRow)
                    tspuAction: () => serverRows.tspuSubscription(pinLayer.headerRow)
                    manageAction: () => serverRows.manageSubscription(pinLayer.headerRow)
                    warningAction: () => serverRows.openWarningLink(pinLayer.headerRow)
                    cancelAction: () => serverRows.cancelPing(pinLayer.headerRow)
                }
            }
            Rectangle {
                visible: pinned.y >= 0
                anchors.bottom: parent.bottom
                width: parent.width
                height: 0.5
                color: Theme41.pal.line
            }
        }
    }

    ServersCenterCurrent41 {
        list: list
        currentIndex: list.count > 0 ? serverRows.selectedRow() : -1
    }
}
