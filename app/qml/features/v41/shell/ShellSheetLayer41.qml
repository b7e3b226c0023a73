pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Answers the shell's sheets, one at a time in the order they came: a list of actions (add a
// subscription, manage one), the about view of a subscription and its QR code. Each slides up
// from the bottom, at most 88 % of the window high, and answers one word ("" when dismissed).
Item {
    id: sheetLayer
    objectName: "shellSheetLayer41"
    anchors.fill: parent

    property var queue: []
    property var current: null
    readonly property var sheet: current ? current.sheet : ({})

    Component.onCompleted: Ui41Host.registerSheetLayer()

    Connections {
        target: Ui41Host
        function onSheetRequested(id, sheet) {
            sheetLayer.queue = sheetLayer.queue.concat([{ id: id, sheet: sheet }]);
            sheetLayer.showNext();
        }
    }

    // A sheet still closing opens the next one when it has closed: opened meanwhile, the end of
    // the closing would dismiss it.
    function showNext() {
        const drawer = sheetLoader.item as ShellSheet41;
        if (current || queue.length === 0 || (drawer && drawer.visible))
            return;
        current = queue[0];
        queue = queue.slice(1);
        // The sheet is built for the first one asked for, and kept. By file: this Qt's Loader
        // cannot make a component bound to this file.
        if (!sheetLoader.item)
            sheetLoader.setSource("ShellSheet41.qml", {host: sheetLayer});
        (sheetLoader.item as ShellSheet41).open();
    }
    function answer(word) {
        const asked = current;
        current = null;
        const drawer = sheetLoader.item as ShellSheet41;
        if (drawer && (drawer.opened || drawer.visible))
            drawer.close();
        if (asked)
            Ui41Host.answerSheet(asked.id, word);
        Qt.callLater(showNext);
    }

    Loader {
        id: sheetLoader
    }
}
