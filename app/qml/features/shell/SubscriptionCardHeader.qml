pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// The top of a subscription card: the fold chevron (or AUTO's mark), the title and the four
// actions; under a hairline the chips, the expiry warning with its button, the panel's
// announcement, the first few comment lines (the rest, on demand, are rows of the list) and, for
// a card without servers, what the panel said instead.
Column {
    id: header

    // What the model gives for the card (ServerRows41Model's `card` role).
    property var card: ({})
    property bool running: false
    property string runningText
    property bool cancelling: false
    property var tapAction: null
    property var holdAction: null
    property var refreshAction: null
    property var pingAction: null
    property var tspuAction: null
    property var manageAction: null
    property var warningAction: null
    property var cancelAction: null
    // Shows the body's other comment lines as rows under the header, or hides them again.
    property var commentsAction: null
    // Only the header and the status (chips, warning): the part that stays over the list while
    // the card's announcement, notes and servers scroll under it.
    property bool statusOnly: false

    // The lists the card shows, kept while they stay equal: the list hands its rows again at
    // every change of the program's state (every few seconds while connected), each time as new
    // arrays, and a Repeater handed a new array makes its items again: a frame of the window, and
    // the countdowns' seconds restarted, for nothing that changed.
    property var chips: []
    property var comments: []
    property var emptyNotes: []
    function keep(name, given) {
        if (JSON.stringify(given) !== JSON.stringify(header[name]))
            header[name] = given;
    }
    function keepLists() {
        keep("chips", card.chips ?? []);
        keep("comments", card.comments ?? []);
        keep("emptyNotes", card.emptyNotes ?? []);
    }
    onCardChanged: keepLists()
    Component.onCompleted: keepLists()
    readonly property bool hasStatus: chips.length > 0 || (card.warning ?? "") !== ""
    readonly property bool hasDetails: !statusOnly && ((card.announce ?? "") !== "" || (card.announceRaw ?? "") !== ""
        || comments.length > 0 || emptyNotes.length > 0)

    spacing: 0

    function call(act) {
        if (typeof act !== "function")
            return;
        const run = act;
        run();
    }

    Item {
        id: top
        width: parent.width
        height: Math.max(44, titleRow.implicitHeight + 20)

        Item {
            id: titleArea
            objectName: "cardHeaderTap"
            anchors.left: parent.left
            anchors.right: actionRow.left
            anchors.rightMargin: 8
            height: parent.height
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: header.card.title ?? ""
            Accessible.onPressAction: header.call(header.tapAction)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    header.call(header.tapAction);
                    event.accepted = true;
                } else if (event.key === Qt.Key_Menu) {
                    header.call(header.holdAction);
                    event.accepted = true;
                }
            }
            TapHandler {
                onTapped: header.call(header.tapAction)
                onLongPressed: header.call(header.holdAction)
            }

            Row {
                id: titleRow
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 12
                spacing: 0
                Icon41 {
                    objectName: "cardChevron"
                    visible: (header.card.chevron ?? "") !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chev"
                    size: 18
                    strokeWidth: 2.4
                    rotation: header.card.chevron === "up" ? -90 : header.card.chevron === "down" ? 90 : 0
                    color: header.card.autoCurrent === true ? Theme41.pal.good : Theme41.pal.text2
                }
                Item { width: (header.card.chevron ?? "") === "" ? 0 : 8; height: 1 }
                Text {
                    objectName: "cardStar"
                    visible: header.card.original === true
                    anchors.verticalCenter: parent.verticalCenter
                    text: "★"
                    color: "#007AFF"
                    font.pixelSize: 14
                }
                Item { width: header.card.original === true ? 4 : 0; height: 1 }
                Text {
                    objectName: "cardTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: titleRow.width - x
                    text: header.card.title ?? ""
                    color: Theme41.pal.text
                    font: Kit41.font(15, 600)
                    elide: Text.ElideRight
                }
            }
        }

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
            SubscriptionHeaderAction {
                objectName: "refreshSubscription"
                icon: "refresh"
                tip: header.card.refreshTip ?? ""
                disabled: header.card.refreshBusy === true
                alwaysTappable: true
                tapAction: header.refreshAction
            }
            SubscriptionHeaderAction {
                objectName: "pingSubscription"
                icon: "ping"
                tip: header.card.pingTip ?? ""
                disabled: header.card.pingBlocked === true
                tapAction: header.pingAction
            }
            SubscriptionHeaderAction {
                objectName: "tspuSubscription"
                visible: header.card.tspuShown === true
                icon: "shield"
                tip: header.card.tspuTip ?? ""
                disabled: header.card.tspuDimmed === true
                alwaysTappable: header.card.tspuBlocked !== true
                tapAction: header.tspuAction
            }
            SubscriptionHeaderAction {
                objectName: "manageSubscription"
                icon: "more"
                tip: header.card.manageTip ?? ""
                disabled: header.card.manageBlocked === true
                tapAction: header.manageAction
            }
        }
    }

    // A sweep of this subscription: its elapsed time, and a way to stop it.
    Item {
        visible: header.running
        width: parent.width
        height: visible ? 34 : 0
        Text {
            objectName: "sweepElapsed"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: header.runningText
            color: Theme41.pal.accentInk
            font: Kit41.font(12.5, 800)
        }
        Btn41 {
            objectName: "cancelPing"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            kind: Kit41.Warn
            minHeight: 28
            label: Ui41Host.russian ? "Отмена" : "Cancel"
            tapAction: header.cancelling ? null : header.cancelAction
        }
    }

    Rectangle {
        visible: header.hasStatus || header.hasDetails
        width: parent.width
        height: 0.5
        color: Theme41.pal.line
    }

    Column {
        id: body
        x: 10
        width: parent.width - 20
        topPadding: visible ? 8 : 0
        bottomPadding: visible ? 8 : 0
        spacing: 8
        visible: header.hasStatus || header.hasDetails

        Row {
            objectName: "cardChips"
            visible: header.chips.length > 0
            width: parent.width
            spacing: 5
            Repeater {
                model: header.chips
                Item {
                    id: chipSlot
                    required property var modelData
                    width: (body.width - 5 * (header.chips.length - 1)) / Math.max(1, header.chips.length)
                    height: countdown.visible ? countdown.implicitHeight : fact.implicitHeight
                    SubscriptionChip {
                        id: fact
                        objectName: "cardChip:" + chipSlot.modelData.label
                        visible: chipSlot.modelData.countdown !== true
                        width: parent.width
                        label: chipSlot.modelData.label
                        value: chipSlot.modelData.value
                        dimmed: chipSlot.modelData.dimmed === true
                        remaining: chipSlot.modelData.remaining ?? undefined
                    }
                    SubscriptionRotationChip {
                        id: countdown
                        objectName: "cardCountdown:" + chipSlot.modelData.label
                        visible: chipSlot.modelData.countdown === true
                        width: parent.width
                        label: chipSlot.modelData.label
                        periodMs: chipSlot.modelData.periodMs ?? 0
                        fallback: chipSlot.modelData.value
                        anchor: visible ? chipSlot.modelData.anchor ?? null : null
                        deadline: visible ? chipSlot.modelData.deadline ?? null : null
                    }
                }
            }
        }

        Row {
            visible: (header.card.warning ?? "") !== ""
            width: parent.width
            spacing: 6
            Icon41 {
                anchors.verticalCenter: parent.verticalCenter
                name: "warn"
                size: 16
                strokeWidth: 2.4
                color: Theme41.error
            }
            Text {
                objectName: "cardWarning"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22
                text: header.card.warning ?? ""
                color: Theme41.error
                font: Kit41.font(12.5, 700)
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            objectName: "cardWarningButton"
            visible: (header.card.warning ?? "") !== "" && (header.card.warningButton ?? "") !== ""
            width: parent.width
            height: 38
            radius: 10
            color: Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, 0.12)
            Text {
                anchors.centerIn: parent
                width: parent.width - 16
                text: header.card.warningButton ?? ""
                color: Theme41.primary
                font: Kit41.font(14, 600)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            TapHandler {
                onTapped: header.call(header.warningAction)
            }
        }

        TextEdit {
            objectName: "cardAnnounce"
            visible: !header.statusOnly && (header.card.announce ?? "") !== ""
            width: parent.width
            text: header.card.announce ?? ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme41.pal.text
            font: Kit41.font(14 / 1.5 * 1.35, 600)
        }
        Text {
            visible: !header.statusOnly && (header.card.announceRaw ?? "") !== ""
            width: parent.width
            text: header.card.announceRawCaption ?? ""
            color: Theme41.pal.text2
            font: Kit41.font(12 / 1.5, 700)
            wrapMode: Text.Wrap
        }
        TextEdit {
            visible: !header.statusOnly && (header.card.announceRaw ?? "") !== ""
            width: parent.width
            text: header.card.announceRaw ?? ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme41.pal.text
            font.family: "monospace"
            font.pixelSize: 12 / 1.5
        }
        // At most a few lines, whatever the body holds.
        Repeater {
            model: header.statusOnly ? [] : header.comments
            TextEdit {
                required property string modelData
                objectName: "cardComment"
                width: body.width
                text: modelData
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme41.pal.text
                font: Kit41.font(12, 600)
            }
        }
        CommentsToggle {
            objectName: "cardCommentsToggle"
            visible: !header.statusOnly && text !== ""
            text: header.card.commentsToggle ?? ""
            tapAction: header.commentsAction
        }
        Repeater {
            model: header.statusOnly ? [] : header.emptyNotes
            TextEdit {
                required property string modelData
                objectName: "cardEmptyNote"
                width: body.width
                text: modelData
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme41.pal.text2
                font: Kit41.font(14, 600)
            }
        }
    }
}
