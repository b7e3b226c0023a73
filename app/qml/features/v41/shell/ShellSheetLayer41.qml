pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// Answers the shell's sheets, one at a time in the order they came: a list of actions (add a
// subscription, manage one), the about view of a subscription and its QR code. Each slides up
// from the bottom, at most 88 % of the window high, and answers one word ("" when dismissed).
Item {
    id: layer
    objectName: "shellSheetLayer41"
    anchors.fill: parent

    property var queue: []
    property var current: null
    readonly property var sheet: current ? current.sheet : ({})

    Component.onCompleted: Ui41Host.registerSheetLayer()

    Connections {
        target: Ui41Host
        function onSheetRequested(id, sheet) {
            layer.queue = layer.queue.concat([{ id: id, sheet: sheet }]);
            layer.showNext();
        }
    }

    function showNext() {
        if (current || queue.length === 0)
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
        onClosed: if (layer.current) layer.answer("")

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
            implicitHeight: layer.sheet.kind === "about" ? about.implicitHeight
                          : layer.sheet.kind === "qr" ? qr.implicitHeight : actions.implicitHeight

            // ---- A list of actions ----
            Column {
                id: actions
                objectName: "sheetActions"
                visible: layer.sheet.kind === "actions"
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
                    text: layer.sheet.title ?? ""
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
                        model: actions.visible ? layer.sheet.actions ?? [] : []
                        Row41 {
                            required property var modelData
                            objectName: "sheetAction:" + modelData.word
                            title: modelData.label
                            danger: modelData.destructive === true
                            tapAction: () => layer.answer(modelData.word)
                        }
                    }
                }
                Btn41 {
                    objectName: "sheetCancel"
                    x: 16
                    width: parent.width - 32
                    kind: Kit41.Txt
                    label: layer.sheet.cancelLabel ?? ""
                    tapAction: () => layer.answer("")
                }
            }

            // ---- The about view ----
            SubscriptionAboutSheet {
                id: about
                objectName: "aboutSheet"
                visible: layer.sheet.kind === "about"
                width: parent.width
                bodyHeight: (drawer.parent ? drawer.parent.height * 0.88 : 600) - 260
                readonly property var words: (layer.sheet.actions ?? []).map(a => a.word)
                function label(word) {
                    const found = (layer.sheet.actions ?? []).find(a => a.word === word);
                    return found ? found.label : "";
                }
                function offer(word) {
                    return words.indexOf(word) >= 0 ? () => layer.answer(word) : null;
                }
                title: layer.sheet.title ?? ""
                subtitle: layer.sheet.subtitle ?? ""
                url: layer.sheet.url ?? ""
                groups: visible ? layer.sheet.groups ?? [] : []
                linkCaption: layer.sheet.linkCaption ?? ""
                copyLabel: label("copy")
                openLabel: label("open")
                qrLabel: label("qr")
                primaryLabel: label("refresh")
                dangerLabel: label("delete")
                closeLabel: layer.sheet.cancelLabel ?? ""
                copyAction: offer("copy")
                openAction: offer("open")
                qrAction: offer("qr")
                primaryAction: offer("refresh")
                dangerAction: offer("delete")
                closeAction: () => layer.answer("")
            }

            // ---- The QR code of a link ----
            Column {
                id: qr
                visible: layer.sheet.kind === "qr"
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
                    text: layer.sheet.title ?? ""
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
                    text: qr.visible ? layer.sheet.qrText ?? "" : ""
                }
                Btn41 {
                    objectName: "sheetClose"
                    x: 16
                    width: parent.width - 32
                    kind: Kit41.Pri
                    label: layer.sheet.cancelLabel ?? ""
                    tapAction: () => layer.answer("")
                }
            }
        }
    }
}
