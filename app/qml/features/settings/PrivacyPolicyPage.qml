pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// One of the legal documents (the privacy policy, or the lawful-use terms), in the language in
// force; a change of language while it shows reloads it.
Rectangle {
    id: page
    objectName: "privacyPolicyPage"

    property bool lawfulUse: false
    signal backRequested()

    color: Theme41.pal.bg

    PrivacyPolicyPageState {
        id: legal
        lawfulUse: page.lawfulUse
        languageCode: Ui41Host.russian ? "ru" : "en"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavBar41 {
            Layout.fillWidth: true
            title: legal.title
            backLabel: Ui41Host.russian ? "Назад" : "Back"
            backAction: () => page.backRequested()
        }
        Text {
            objectName: "legalLoadError"
            visible: !legal.loaded
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            text: legal.errorText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme41.pal.text
            font: Kit41.font(14, 400)
            wrapMode: Text.Wrap
        }
        Flickable {
            id: flick
            objectName: "legalDocument"
            visible: legal.loaded
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + 12 + 28
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            Column {
                id: column
                x: 20
                y: 12
                width: flick.width - 40

                Repeater {
                    model: legal.blocks
                    Item {
                        id: block
                        required property var modelData
                        readonly property string kind: modelData.kind
                        width: column.width
                        height: kind === "divider" || kind === "gap"
                            ? modelData.height
                            : modelData.above + body.implicitHeight + modelData.below
                        Rectangle {
                            visible: block.kind === "divider"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            height: 1
                            color: Theme41.outlineVariant
                        }
                        TextEdit {
                            id: body
                            objectName: "legalBlock_" + block.kind
                            visible: block.kind !== "divider" && block.kind !== "gap"
                            y: block.modelData.above
                            width: parent.width
                            readOnly: true
                            selectByMouse: block.kind === "p"
                            textFormat: block.kind === "p" ? TextEdit.RichText : TextEdit.PlainText
                            text: visible ? (block.kind === "p" ? block.modelData.html : block.modelData.text) : ""
                            color: Theme41.pal.text
                            selectionColor: Theme41.pal.accentSoft
                            selectedTextColor: Theme41.pal.text
                            wrapMode: TextEdit.Wrap
                            font: block.kind === "h1" ? Kit41.font(22, 700)
                                : block.kind === "h2" ? Kit41.font(16, 700) : Kit41.font(14, 400)
                        }
                    }
                }
            }
        }
    }
}
