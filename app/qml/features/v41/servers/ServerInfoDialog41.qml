pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// "Server information": nine rows that fill in as the probes answer, and one "Close". Closing it
// tells the content, which stops its probe series.
Item {
    id: infoLayer
    objectName: "serverInfoLayer41"

    property ServerInfoDialogContent content: null
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }
    function open() { dialog.open(); }

    component Label41: Text {
        required property string label
        Layout.preferredWidth: 104
        Layout.alignment: Qt.AlignTop
        text: label + ":"
        color: Theme41.pal.text
        font: Kit41.font(13, 600)
        wrapMode: Text.Wrap
    }
    component Value41: Text {
        Layout.fillWidth: true
        color: Theme41.pal.text
        font: Kit41.font(13, 500)
        wrapMode: Text.WrapAnywhere
        textFormat: Text.PlainText
    }
    // A check: the spinner while it runs, a red cross when it failed, a green mark and its time.
    component Check41: Item {
        id: check
        property var result: undefined
        readonly property bool running: result === undefined
        Layout.fillWidth: true
        implicitHeight: 20
        InlineSpinner { anchors.fill: parent; visible: check.running }
        Text {
            objectName: "checkFailed"
            visible: !check.running && !check.result.ok
            text: "✕"
            color: Theme41.pal.danger
            font: Kit41.font(15, 800)
        }
        Row {
            visible: !check.running && check.result.ok === true
            spacing: 6
            Icon41 {
                objectName: "checkOk"
                name: "check"
                size: 16
                strokeWidth: 2.6
                color: Theme41.pal.good
            }
            Text {
                text: check.running ? "" : check.result.text
                color: Theme41.pal.text
                font: Kit41.font(13, 500)
            }
        }
    }

    Dialog {
        id: dialog
        objectName: "serverInfoDialog41"

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, (parent ? parent.width : 400) - 32)
        modal: true
        focus: true
        padding: 20
        title: infoLayer.t("Server information", "Информация о сервере")
        closePolicy: Popup.CloseOnEscape
        onClosed: if (infoLayer.content) infoLayer.content.close()

        background: Rectangle {
            color: Theme41.pal.card
            radius: 20
            border.width: 1
            border.color: Theme41.pal.line
        }
        header: Text {
            objectName: "serverInfoTitle"
            leftPadding: 20
            rightPadding: 20
            topPadding: 20
            text: dialog.title
            color: Theme41.pal.text
            font: Kit41.font(18, 800)
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 0
            Item { Layout.fillWidth: true }
            Btn41 {
                objectName: "serverInfoClose"
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
                kind: Kit41.Pri
                fit: true
                focus: true
                label: infoLayer.t("Close", "Закрыть")
                tapAction: () => dialog.close()
            }
        }

        // The dialog's body: its one child, whose implicit size the dialog takes.
        ScrollView {
            anchors.fill: parent
            implicitWidth: dialog.availableWidth
            implicitHeight: Math.min(grid.implicitHeight, 420)
            contentWidth: availableWidth

            GridLayout {
                id: grid
                objectName: "serverInfoGrid"
                width: parent.width
                columns: 3
                columnSpacing: 8
                rowSpacing: 10

                Label41 { label: infoLayer.content ? infoLayer.content.nameLabel : "" }
                Value41 { objectName: "serverInfoName"; text: infoLayer.content ? infoLayer.content.nameText : "" }
                Item {
                    implicitWidth: 24
                    implicitHeight: 20
                    visible: infoLayer.content !== null && infoLayer.content.canCopy
                    Tv41Focus {
                        id: copyButton
                        objectName: "serverInfoCopy"
                        anchors.fill: parent
                        radius: 6
                        Accessible.role: Accessible.Button
                        Accessible.name: infoLayer.content ? infoLayer.content.copyLabel : ""
                        action: () => infoLayer.content.copyShareLink()
                        Icon41 {
                            name: infoLayer.content && infoLayer.content.copied ? "check" : "copy"
                            size: 18
                            strokeWidth: 2.2
                            color: infoLayer.content && infoLayer.content.copied ? Theme41.pal.good : Theme41.pal.accent
                        }
                        // The focus wrapper answers only the keyboard: the pointer's click is this area's.
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: copyButton.press()
                        }
                    }
                }

                Label41 { label: "IP" }
                Item {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    implicitHeight: ipValue.visible ? ipValue.implicitHeight : 20
                    InlineSpinner { anchors.fill: parent; visible: infoLayer.content !== null && infoLayer.content.ipText === undefined }
                    Value41 {
                        id: ipValue
                        objectName: "serverInfoIp"
                        width: parent.width
                        visible: infoLayer.content !== null && infoLayer.content.ipText !== undefined
                        text: visible ? infoLayer.content.ipText : ""
                    }
                }

                Label41 { label: "DOMAIN" }
                Value41 { objectName: "serverInfoDomain"; Layout.columnSpan: 2; text: infoLayer.content ? infoLayer.content.domainText : "" }

                Label41 { label: "ICMP" }
                Check41 { objectName: "serverInfoIcmp"; Layout.columnSpan: 2; result: infoLayer.content ? infoLayer.content.icmp : undefined }

                Label41 { label: "SSH" }
                Check41 { objectName: "serverInfoSsh"; Layout.columnSpan: 2; result: infoLayer.content ? infoLayer.content.ssh : undefined }

                Label41 { objectName: "serverInfoPortLabel"; label: infoLayer.content ? infoLayer.content.portLabel : "" }
                Check41 { objectName: "serverInfoPort"; Layout.columnSpan: 2; result: infoLayer.content ? infoLayer.content.tcp : undefined }

                Label41 { label: "SNI" }
                Value41 { objectName: "serverInfoSni"; Layout.columnSpan: 2; text: infoLayer.content ? infoLayer.content.sniText : "" }

                Label41 { label: "PROTOCOL" }
                Value41 { objectName: "serverInfoProtocol"; Layout.columnSpan: 2; text: infoLayer.content ? infoLayer.content.protocolText : "" }

                Label41 { label: "PROXY PING" }
                Item {
                    id: proxyCell
                    objectName: "serverInfoProxy"
                    readonly property var value: infoLayer.content ? infoLayer.content.proxy : undefined
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    implicitHeight: 22
                    InlineSpinner { anchors.fill: parent; visible: proxyCell.value === undefined }
                    Row {
                        visible: proxyCell.value !== undefined
                        spacing: 6
                        Text {
                            objectName: "serverInfoProxyDot"
                            text: "•"
                            font: Kit41.font(18, 800)
                            color: proxyCell.value === undefined ? "transparent"
                                 : proxyCell.value.level === "good" ? Theme41.pal.good
                                 : proxyCell.value.level === "warn" ? Theme41.pal.warn : Theme41.pal.danger
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: proxyCell.value === undefined ? "" : proxyCell.value.text
                            color: Theme41.pal.text
                            font: Kit41.font(13, 500)
                        }
                    }
                }
            }
        }
    }
}
