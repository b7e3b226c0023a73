pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvo

// The shell's dialog: the question its layer shows now, with its text, choices and actions.
Popup {
    id: dialog
    objectName: "shellDialog41"

    // The layer that asks, answers and holds what is shown.
    required property ShellDialogLayer41 host

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(380, dialog.host.width - 32)
    modal: true
    focus: true
    padding: 20
    closePolicy: dialog.host.current && dialog.host.current.question.modal === true
                 ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: dialog.host.current ? dialog.host.answer(-1) : dialog.host.showNext()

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
            text: dialog.host.current ? dialog.host.current.question.title ?? "" : ""
            color: Theme41.pal.text
            font: Kit41.font(18, 800)
            wrapMode: Text.Wrap
        }
        ScrollView {
            visible: dialog.host.current !== null && (dialog.host.current.question.text ?? "") !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 320)
            Text {
                objectName: "shellDialogText"
                width: dialog.availableWidth
                text: dialog.host.current ? dialog.host.current.question.text ?? "" : ""
                color: Theme41.pal.text2
                font: Kit41.font(14, 700)
                wrapMode: Text.Wrap
            }
        }
        Row41 {
            objectName: "shellDialogRemember"
            visible: dialog.host.current !== null && (dialog.host.current.question.remember || "") !== ""
            Layout.fillWidth: true
            title: dialog.host.current ? dialog.host.current.question.remember || "" : ""
            icon: dialog.host.remember ? "check" : ""
            switchValue: dialog.host.remember
            switchAction: (on) => dialog.host.remember = on
        }
        // A list to choose one from: a row per option, the current one checked.
        ListCard41 {
            objectName: "shellDialogOptions"
            Layout.fillWidth: true
            visible: dialog.host.options.length > 0
            Repeater {
                model: dialog.host.options
                Row41 {
                    required property int index
                    required property string modelData
                    readonly property bool chosen: dialog.host.current !== null && index === dialog.host.current.question.selected
                    objectName: "shellDialogOption:" + index
                    title: modelData
                    icon: chosen ? "check" : ""
                    accent: chosen
                    tapAction: () => dialog.host.answer(index)
                }
            }
        }
        // A pick is left without a choice by its Cancel as by Escape or a tap outside.
        Btn41 {
            objectName: "shellDialogCancel"
            visible: dialog.host.options.length > 0
            Layout.alignment: Qt.AlignRight
            kind: Kit41.Txt
            label: Ui41Host.russian ? "Отмена" : "Cancel"
            tapAction: () => dialog.host.answer(-1)
        }
        RowLayout {
            visible: dialog.host.current !== null && (dialog.host.current.question.actions ?? []).length > 0
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            Repeater {
                model: dialog.host.current ? dialog.host.current.question.actions ?? [] : []
                Btn41 {
                    required property int index
                    required property string modelData
                    objectName: "shellDialogAction:" + index
                    kind: dialog.host.current !== null && index === dialog.host.current.question.defaultAction
                          ? (dialog.host.current.question.destructive ? Kit41.Dng : Kit41.Pri) : Kit41.Txt
                    label: modelData
                    tapAction: () => dialog.host.answer(index)
                }
            }
        }
    }
}
