pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// Answers the shell's questions (the resets' confirmations and the like) in a modal dialog, one
// at a time in the order they came.
Item {
    id: dialogLayer
    objectName: "shellDialogLayer41"
    anchors.fill: parent

    property var queue: []
    property var current: null
    property bool remember: false
    // The window's caption band above the pages: a whole-page question sits below it, so the
    // window can still be moved, minimised or closed while it shows.
    property real topInset: 0
    // A question that is a whole page rather than a dialog (the VPN notice).
    readonly property bool fullPage: current !== null && current.question.page === "disclosure"
    // The choices of a pick-one question. A list handed over from C++ is a sequence, not a
    // JavaScript array, so it is taken as it is.
    readonly property var options: current !== null && current.question.options ? current.question.options : []

    Component.onCompleted: Ui41Host.registerDialogLayer()

    Connections {
        target: Ui41Host
        function onDialogRequested(id, question) {
            dialogLayer.queue = dialogLayer.queue.concat([{ id: id, question: question }]);
            dialogLayer.showNext();
        }
        function onDialogsWithdrawn(tag) {
            const gone = dialogLayer.queue.filter(q => q.question.tag === tag);
            dialogLayer.queue = dialogLayer.queue.filter(q => q.question.tag !== tag);
            for (const q of gone)
                Ui41Host.answerDialog(q.id, -1, false);
            if (dialogLayer.current && dialogLayer.current.question.tag === tag)
                dialogLayer.answer(-1);
        }
    }

    // A dialog still closing opens the next question when it has closed: opened meanwhile, the
    // end of the closing would dismiss it.
    function showNext() {
        if (current || queue.length === 0 || dialog.visible)
            return;
        current = queue[0];
        queue = queue.slice(1);
        remember = false;
        if (!fullPage)
            dialog.open();
    }
    function answer(action) {
        const asked = current;
        current = null;
        if (dialog.opened)
            dialog.close();
        if (asked)
            Ui41Host.answerDialog(asked.id, action, remember);
        Qt.callLater(showNext);
    }

    // The window's back request while the notice shows: it leaves the notice without an answer.
    function back() {
        if (!fullPage || !page.item)
            return false;
        return page.item.back();
    }

    Loader {
        id: page
        objectName: "shellDialogPage"
        anchors.fill: parent
        anchors.topMargin: dialogLayer.topInset
        active: dialogLayer.fullPage
        // Loaded by file: this Qt's Loader cannot make a component bound to this file.
        source: "../../legal/VpnProminentDisclosurePage.qml"
        onLoaded: dialogLayer.bindDisclosure(item)
    }
    function bindDisclosure(disclosure) {
        disclosure.requireConsent = true;
        disclosure.answered.connect((action) => dialogLayer.answer(action));
    }

    Popup {
        id: dialog
        objectName: "shellDialog41"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(380, dialogLayer.width - 32)
        modal: true
        focus: true
        padding: 20
        closePolicy: dialogLayer.current && dialogLayer.current.question.modal === true
                     ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: dialogLayer.current ? dialogLayer.answer(-1) : dialogLayer.showNext()

        background: Rectangle {
            objectName: "shellDialogCard"
            color: Theme41.pal.card
            radius: 20
            border.width: 1
            border.color: Theme41.pal.line
        }

        // Declared in place: a content item that already has a parent stays with it and is drawn
        // there, outside the card.
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                objectName: "shellDialogTitle"
                Layout.fillWidth: true
                text: dialogLayer.current ? dialogLayer.current.question.title ?? "" : ""
                color: Theme41.pal.text
                font: Kit41.font(18, 800)
                wrapMode: Text.Wrap
            }
            ScrollView {
                visible: dialogLayer.current !== null && (dialogLayer.current.question.text ?? "") !== ""
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 320)
                Text {
                    objectName: "shellDialogText"
                    width: dialog.availableWidth
                    text: dialogLayer.current ? dialogLayer.current.question.text ?? "" : ""
                    color: Theme41.pal.text2
                    font: Kit41.font(14, 700)
                    wrapMode: Text.Wrap
                }
            }
            Row41 {
                objectName: "shellDialogRemember"
                visible: dialogLayer.current !== null && (dialogLayer.current.question.remember || "") !== ""
                Layout.fillWidth: true
                title: dialogLayer.current ? dialogLayer.current.question.remember || "" : ""
                icon: dialogLayer.remember ? "check" : ""
                switchValue: dialogLayer.remember
                switchAction: (on) => dialogLayer.remember = on
            }
            // A list to choose one from: a row per option, the current one checked.
            ListCard41 {
                objectName: "shellDialogOptions"
                Layout.fillWidth: true
                visible: dialogLayer.options.length > 0
                Repeater {
                    model: dialogLayer.options
                    Row41 {
                        required property int index
                        required property string modelData
                        readonly property bool chosen: dialogLayer.current !== null && index === dialogLayer.current.question.selected
                        objectName: "shellDialogOption:" + index
                        title: modelData
                        icon: chosen ? "check" : ""
                        accent: chosen
                        tapAction: () => dialogLayer.answer(index)
                    }
                }
            }
            RowLayout {
                visible: dialogLayer.current !== null && (dialogLayer.current.question.actions ?? []).length > 0
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                Repeater {
                    model: dialogLayer.current ? dialogLayer.current.question.actions ?? [] : []
                    Btn41 {
                        required property int index
                        required property string modelData
                        objectName: "shellDialogAction:" + index
                        kind: dialogLayer.current !== null && index === dialogLayer.current.question.defaultAction
                              ? (dialogLayer.current.question.destructive ? Kit41.Dng : Kit41.Pri) : Kit41.Txt
                        label: modelData
                        tapAction: () => dialogLayer.answer(index)
                    }
                }
            }
        }
    }
}
