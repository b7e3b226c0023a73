pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The body of the "About the subscription" sheet: the title, the link with its three buttons,
// the fact groups, the two wide actions and Close. Every text and action comes from the caller;
// an action that is not given leaves its button disabled (the destructive one absent).
Column {
    id: sheet

    property string title
    property string subtitle
    property string url
    // [{title, rows: [{label, value}], progress (number or undefined), note, body}]
    property var groups: []
    property string linkCaption
    property string copyLabel
    property string openLabel
    property string qrLabel
    property string primaryLabel
    property string dangerLabel
    property string closeLabel
    property var copyAction: null
    property var openAction: null
    property var qrAction: null
    property var primaryAction: null
    property var dangerAction: null
    property var closeAction: null
    // The height the scrolling body may take.
    property real bodyHeight: 400

    readonly property bool hasLink: url.trim() !== ""

    spacing: 10

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 36
        height: 4
        radius: 2
        color: Theme41.pal.line
    }
    Text {
        objectName: "aboutSheetTitle"
        x: 20
        width: parent.width - 40
        text: sheet.title
        color: Theme41.pal.text
        font: Kit41.font(17, 800)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Text {
        objectName: "aboutSheetSubtitle"
        x: 20
        width: parent.width - 40
        visible: sheet.subtitle !== ""
        text: sheet.subtitle
        color: Theme41.pal.text2
        font: Kit41.font(13, 600)
        horizontalAlignment: Text.AlignHCenter
    }

    Flickable {
        id: body
        x: 16
        width: parent.width - 32
        height: Math.min(groupsColumn.implicitHeight, sheet.bodyHeight)
        contentHeight: groupsColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: groupsColumn
            width: body.width
            spacing: 10

            // The link with its buttons.
            Rectangle {
                objectName: "aboutLinkGroup"
                visible: sheet.hasLink
                width: parent.width
                height: visible ? linkColumn.implicitHeight + 24 : 0
                radius: 14
                color: Theme41.pal.fill
                Column {
                    id: linkColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    Text {
                        text: sheet.linkCaption
                        color: Theme41.pal.text2
                        font: Kit41.font(11, 800, 0.6)
                    }
                    Rectangle {
                        width: parent.width
                        height: linkText.implicitHeight + 16
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: Theme41.pal.line
                        TextEdit {
                            id: linkText
                            objectName: "aboutLink"
                            x: 8
                            y: 8
                            width: parent.width - 16
                            text: sheet.url
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            color: Theme41.pal.text
                            font.family: "monospace"
                            font.pixelSize: 12
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: [
                                { name: "copy", label: sheet.copyLabel, act: sheet.copyAction },
                                { name: "open", label: sheet.openLabel, act: sheet.openAction },
                                { name: "qr", label: sheet.qrLabel, act: sheet.qrAction }
                            ]
                            Btn41 {
                                required property var modelData
                                objectName: "aboutButton:" + modelData.name
                                width: (linkColumn.width - 12) / 3
                                minHeight: 36
                                kind: Kit41.Out
                                label: modelData.label
                                tapAction: modelData.act
                            }
                        }
                    }
                }
            }

            Repeater {
                model: sheet.groups
                Rectangle {
                    id: group
                    required property var modelData
                    readonly property bool hasProgress: typeof modelData.progress === "number"
                    readonly property var rows: modelData.rows ?? []
                    objectName: "aboutGroup:" + modelData.title
                    visible: rows.length > 0 || hasProgress || (modelData.body ?? "") !== ""
                    width: groupsColumn.width
                    height: visible ? groupColumn.implicitHeight + 24 : 0
                    radius: 14
                    color: Theme41.pal.fill

                    Column {
                        id: groupColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 6
                        Text {
                            text: group.modelData.title
                            color: Theme41.pal.text2
                            font: Kit41.font(11, 800, 0.6)
                        }
                        Rectangle {
                            visible: group.hasProgress
                            width: parent.width
                            height: 5
                            radius: 2.5
                            color: Theme41.pal.line
                            Rectangle {
                                objectName: "aboutProgress"
                                width: parent.width * Math.max(0, Math.min(1, group.hasProgress ? group.modelData.progress : 0))
                                height: parent.height
                                radius: parent.radius
                                color: Theme41.primary
                            }
                        }
                        Text {
                            objectName: "aboutNote"
                            visible: (group.modelData.note ?? "") !== ""
                            width: parent.width
                            text: group.modelData.note ?? ""
                            color: Theme41.pal.text2
                            font: Kit41.font(12, 700)
                            horizontalAlignment: Text.AlignHCenter
                        }
                        TextEdit {
                            visible: (group.modelData.body ?? "") !== ""
                            width: parent.width
                            text: group.modelData.body ?? ""
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: Theme41.pal.text
                            font: Kit41.font(14, 600)
                        }
                        Repeater {
                            model: group.rows
                            Item {
                                id: factRow
                                required property var modelData
                                required property int index
                                objectName: "aboutRow:" + modelData.label
                                width: groupColumn.width
                                height: Math.max(label.implicitHeight, value.implicitHeight) + 10
                                Rectangle {
                                    visible: factRow.index > 0
                                    width: parent.width
                                    height: 1
                                    color: Theme41.pal.line
                                }
                                Text {
                                    id: label
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: factRow.modelData.label
                                    color: Theme41.pal.text2
                                    font: Kit41.font(14, 600)
                                }
                                Text {
                                    id: value
                                    objectName: "aboutValue"
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.right: parent.right
                                    width: Math.min(implicitWidth, parent.width - label.implicitWidth - 12)
                                    text: factRow.modelData.value
                                    color: Theme41.pal.text
                                    font: Kit41.font(14, 800)
                                    horizontalAlignment: Text.AlignRight
                                    elide: Text.ElideLeft
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Row {
        x: 16
        width: parent.width - 32
        spacing: 8
        Btn41 {
            objectName: "aboutButton:refresh"
            width: sheet.dangerAction ? (parent.width - 8) / 2 : parent.width
            kind: Kit41.Out
            label: sheet.primaryLabel
            tapAction: sheet.primaryAction
        }
        Btn41 {
            objectName: "aboutButton:delete"
            visible: !!sheet.dangerAction
            width: (parent.width - 8) / 2
            kind: Kit41.Dng
            label: sheet.dangerLabel
            tapAction: sheet.dangerAction
        }
    }
    Btn41 {
        objectName: "aboutButton:close"
        x: 16
        width: parent.width - 32
        kind: Kit41.Txt
        label: sheet.closeLabel
        tapAction: sheet.closeAction
    }
}
