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
        if (current || queue.length === 0 || drawer.visible)
            return;
        current = queue[0];
        queue = queue.slice(1);
        drawer.open();
    }
    function answer(word) {
        const asked = current;
        current = null;
        if (drawer.opened || drawer.visible)
            drawer.close();
        if (asked)
            Ui41Host.answerSheet(asked.id, word);
        Qt.callLater(showNext);
    }

    Drawer {
        id: drawer
        objectName: "shellSheet41"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: Math.min(content.implicitHeight + 28, parent ? parent.height * 0.88 : 600)
        modal: true
        onClosed: sheetLayer.current ? sheetLayer.answer("") : sheetLayer.showNext()

        background: Rectangle {
            color: Theme41.pal.card
            radius: 16
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 16
                color: parent.color
            }
        }

        Item {
            id: content
            y: 10
            width: drawer.width
            implicitHeight: sheetLayer.sheet.kind === "about" ? about.implicitHeight
                          : sheetLayer.sheet.kind === "qr" ? qr.implicitHeight : actions.implicitHeight

            // ---- A list of actions ----
            Column {
                id: actions
                objectName: "sheetActions"
                visible: sheetLayer.sheet.kind === "actions"
                width: parent.width
                spacing: 10
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 4
                    radius: 2
                    color: Theme41.pal.line
                }
                Text {
                    objectName: "sheetTitle"
                    x: 20
                    width: parent.width - 40
                    text: sheetLayer.sheet.title ?? ""
                    color: Theme41.pal.text
                    font: Kit41.font(17, 800)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                ListCard41 {
                    x: 16
                    width: parent.width - 32
                    Repeater {
                        model: actions.visible ? sheetLayer.sheet.actions ?? [] : []
                        Row41 {
                            required property var modelData
                            objectName: "sheetAction:" + modelData.word
                            title: modelData.label
                            danger: modelData.destructive === true
                            tapAction: () => sheetLayer.answer(modelData.word)
                        }
                    }
                }
                Btn41 {
                    objectName: "sheetCancel"
                    x: 16
                    width: parent.width - 32
                    kind: Kit41.Txt
                    label: sheetLayer.sheet.cancelLabel ?? ""
                    tapAction: () => sheetLayer.answer("")
                }
            }

            // ---- The about view ----
            SubscriptionAboutSheet {
                id: about
                objectName: "aboutSheet"
                visible: sheetLayer.sheet.kind === "about"
                width: parent.width
                bodyHeight: (drawer.parent ? drawer.parent.height * 0.88 : 600) - 260
                readonly property var words: (sheetLayer.sheet.actions ?? []).map(a => a.word)
                function label(word) {
                    const found = (sheetLayer.sheet.actions ?? []).find(a => a.word === word);
                    return found ? found.label : "";
                }
                function offer(word) {
                    return words.indexOf(word) >= 0 ? () => sheetLayer.answer(word) : null;
                }
                title: sheetLayer.sheet.title ?? ""
                subtitle: sheetLayer.sheet.subtitle ?? ""
                url: sheetLayer.sheet.url ?? ""
                groups: visible ? sheetLayer.sheet.groups ?? [] : []
                linkCaption: sheetLayer.sheet.linkCaption ?? ""
                copyLabel: label("copy")
                openLabel: label("open")
                qrLabel: label("qr")
                primaryLabel: label("refresh")
                dangerLabel: label("delete")
                closeLabel: sheetLayer.sheet.cancelLabel ?? ""
                copyAction: offer("copy")
                openAction: offer("open")
                qrAction: offer("qr")
                primaryAction: offer("refresh")
                dangerAction: offer("delete")
                closeAction: () => sheetLayer.answer("")
            }

            // ---- The QR code of a link ----
            Column {
                id: qr
                visible: sheetLayer.sheet.kind === "qr"
                width: parent.width
                spacing: 14
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 4
                    radius: 2
                    color: Theme41.pal.line
                }
                Text {
                    x: 20
                    width: parent.width - 40
                    text: sheetLayer.sheet.title ?? ""
                    color: Theme41.pal.text
                    font: Kit41.font(17, 700)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                SubscriptionQrView {
                    objectName: "sheetQr"
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 240
                    text: qr.visible ? sheetLayer.sheet.qrText ?? "" : ""
                }
                Btn41 {
                    objectName: "sheetClose"
                    x: 16
                    width: parent.width - 32
                    kind: Kit41.Pri
                    label: sheetLayer.sheet.cancelLabel ?? ""
                    tapAction: () => sheetLayer.answer("")
                }
            }
        }
    }
}
