pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The shell's sheet: the actions, the about view or the QR code its layer shows now.
Drawer {
    id: drawer
    objectName: "shellSheet41"

    // The layer that asks, answers and holds what is shown.
    required property ShellSheetLayer41 host

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(content.implicitHeight + 28, parent ? parent.height * 0.88 : 600)
    modal: true
    onClosed: drawer.host.current ? drawer.host.answer("") : drawer.host.showNext()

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
        implicitHeight: drawer.host.sheet.kind === "about" ? about.implicitHeight
                      : drawer.host.sheet.kind === "qr" ? qr.implicitHeight : actions.implicitHeight

        // ---- A list of actions ----
        Column {
            id: actions
            objectName: "sheetActions"
            visible: drawer.host.sheet.kind === "actions"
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
                text: drawer.host.sheet.title ?? ""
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
                    model: actions.visible ? drawer.host.sheet.actions ?? [] : []
                    Row41 {
                        required property var modelData
                        objectName: "sheetAction:" + modelData.word
                        title: modelData.label
                        danger: modelData.destructive === true
                        tapAction: () => drawer.host.answer(modelData.word)
                    }
                }
            }
            Btn41 {
                objectName: "sheetCancel"
                x: 16
                width: parent.width - 32
                kind: Kit41.Txt
                label: drawer.host.sheet.cancelLabel ?? ""
                tapAction: () => drawer.host.answer("")
            }
        }

        // ---- The about view ----
        SubscriptionAboutSheet {
            id: about
            objectName: "aboutSheet"
            visible: drawer.host.sheet.kind === "about"
            width: parent.width
            bodyHeight: (drawer.parent ? drawer.parent.height * 0.88 : 600) - 260
            readonly property var words: (drawer.host.sheet.actions ?? []).map(a => a.word)
            function label(word) {
                const found = (drawer.host.sheet.actions ?? []).find(a => a.word === word);
                return found ? found.label : "";
            }
            function offer(word) {
                return words.indexOf(word) >= 0 ? () => drawer.host.answer(word) : null;
            }
            title: drawer.host.sheet.title ?? ""
            subtitle: drawer.host.sheet.subtitle ?? ""
            url: drawer.host.sheet.url ?? ""
            groups: visible ? drawer.host.sheet.groups ?? [] : []
            linkCaption: drawer.host.sheet.linkCaption ?? ""
            copyLabel: label("copy")
            openLabel: label("open")
            qrLabel: label("qr")
            primaryLabel: label("refresh")
            dangerLabel: label("delete")
            closeLabel: drawer.host.sheet.cancelLabel ?? ""
            copyAction: offer("copy")
            openAction: offer("open")
            qrAction: offer("qr")
            primaryAction: offer("refresh")
            dangerAction: offer("delete")
            closeAction: () => drawer.host.answer("")
        }

        // ---- The QR code of a link ----
        Column {
            id: qr
            visible: drawer.host.sheet.kind === "qr"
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
                text: drawer.host.sheet.title ?? ""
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
                text: qr.visible ? drawer.host.sheet.qrText ?? "" : ""
            }
            Btn41 {
                objectName: "sheetClose"
                x: 16
                width: parent.width - 32
                kind: Kit41.Pri
                label: drawer.host.sheet.cancelLabel ?? ""
                tapAction: () => drawer.host.answer("")
            }
        }
    }
}
