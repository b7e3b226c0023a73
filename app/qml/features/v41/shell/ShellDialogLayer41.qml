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
        const dialog = dialogLoader.item as ShellDialog41;
        if (current || queue.length === 0 || (dialog && dialog.visible))
            return;
        current = queue[0];
        queue = queue.slice(1);
        remember = false;
        if (fullPage)
            return;
        // The dialog is built for the first question it shows, and kept. By file: this Qt's
        // Loader cannot make a component bound to this file.
        if (!dialogLoader.item)
            dialogLoader.setSource("ShellDialog41.qml", {host: dialogLayer});
        (dialogLoader.item as ShellDialog41).open();
    }
    function answer(action) {
        const asked = current;
        current = null;
        const dialog = dialogLoader.item as ShellDialog41;
        if (dialog && dialog.opened)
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

    Loader {
        id: dialogLoader
    }
}
