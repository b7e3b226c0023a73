pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Mirvo

// The close sheet: a panel at the bottom of the window with the rating chips, the optional
// comment, "Close ticket" and "Cancel". A tap outside the panel, Cancel, Escape or a fast swipe
// down on the handle dismiss it. It closes itself once its state has finished.
Popup {
    id: popup
    objectName: "supportCloseSheet"

    property SupportCloseTicketSheetState sheet: null
    readonly property bool ru: Ui41Host.russian
    function t(en, ruText) { return ru ? ruText : en; }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (sheet !== null) sheet._dismiss()
    background: Item {}
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    Connections {
        target: popup.sheet
        function onFinished() { popup.close(); }
    }

    Item {
        anchors.fill: parent
        // Outside the panel: dismiss.
        MouseArea {
            anchors.fill: parent
            onClicked: popup.sheet._dismiss()
        }

        Rectangle {
            id: panel
            objectName: "supportCloseSheetPanel"
            anchors.bottom: parent.bottom
            width: parent.width
            height: Math.min(parent.height * 0.88, content.implicitHeight + 24)
            color: SettingsKit.groupedBackground
            radius: 14
            // Square bottom corners.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }
            Rectangle {
                width: parent.width
                height: 1
                color: SettingsKit.separator
                opacity: 0.6
            }
            // Taps on the panel stay in it.
            MouseArea {
                anchors.fill: parent
            }

            Flickable {
                anchors.fill: parent
                contentHeight: content.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: content
                    x: 20
                    width: panel.width - 40
                    spacing: 12

                    // The drag handle: a fast swipe down dismisses.
                    Item {
                        width: parent.width
                        height: 20
                        Rectangle {
                            anchors.centerIn: parent
                            width: 36
                            height: 4
                            radius: 2
                            color: SettingsKit.tertiaryLabel
                            opacity: 0.35
                        }
                        MouseArea {
                            anchors.fill: parent
                            property real startY: 0
                            property double startTime: 0
                            preventStealing: true
                            onPressed: (mouse) => { startY = mapToItem(null, mouse.x, mouse.y).y; startTime = Date.now(); }
                            onReleased: (mouse) => {
                                const dy = mapToItem(null, mouse.x, mouse.y).y - startY;
                                const dt = Math.max(1, Date.now() - startTime) / 1000;
                                if (dy > 0 && dy / dt > 250)
                                    popup.sheet._dismiss();
                            }
                        }
                    }

                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: popup.t("Close ticket", "Закрыть обращение")
                        color: SettingsKit.label
                        font: Kit41.font(18, 600)
                        wrapMode: Text.Wrap
                    }
                    Text {
                        text: popup.t("Rating", "Оценка")
                        color: SettingsKit.secondaryLabel
                        font: Kit41.font(13, 400)
                    }
                    Row {
                        id: chips
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: popup.sheet !== null ? popup.sheet.ratingLabels : []
                            delegate: Rectangle {
                                id: chip
                                required property string modelData
                                required property int index
                                readonly property bool selected: popup.sheet !== null && popup.sheet.rating === index
                                objectName: "supportCloseRating:" + index
                                width: (chips.width - 16) / 3
                                height: 40
                                radius: 10
                                color: selected ? Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, 0.12)
                                                : SettingsKit.groupedPageBackground
                                border.width: selected ? 2 : 1
                                border.color: selected ? Theme41.primary : SettingsKit.separator
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData
                                Accessible.checked: selected
                                Text {
                                    anchors.fill: parent
                                    anchors.margins: 4
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    text: chip.modelData
                                    color: SettingsKit.label
                                    font: Kit41.font(13, chip.selected ? 600 : 400)
                                    elide: Text.ElideRight
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: popup.sheet.chooseRating(chip.index)
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "supportCloseError"
                        visible: text !== ""
                        text: popup.sheet !== null ? popup.sheet.error : ""
                        color: Theme41.error
                        font: Kit41.font(13, 400)
                    }
                    ScrollView {
                        width: parent.width
                        height: Math.min(comment.implicitHeight, comment.topPadding + comment.bottomPadding + 4 * comment.font.pixelSize * 1.3)
                        TextArea {
                            id: comment
                            objectName: "supportCloseComment"
                            placeholderText: popup.t("Comment (optional)", "Комментарий (необязательно)")
                            wrapMode: TextArea.Wrap
                            color: SettingsKit.label
                            placeholderTextColor: SettingsKit.tertiaryLabel
                            font: Kit41.font(15, 400)
                            selectByMouse: true
                            Accessible.name: placeholderText
                            // Input past the limit is refused as it is typed.
                            onTextChanged: if (length > 2000) remove(2000, length)
                            background: Rectangle {
                                radius: 12
                                color: SettingsKit.groupedPageBackground
                                border.width: 1
                                border.color: SettingsKit.separator
                            }
                        }
                    }
                    Btn41 {
                        objectName: "supportCloseSubmit"
                        width: parent.width
                        kind: Kit41.Pri
                        label: popup.t("Close ticket", "Закрыть обращение")
                        tapAction: () => popup.sheet._submit(comment.text)
                    }
                    Btn41 {
                        objectName: "supportCloseCancel"
                        width: parent.width
                        kind: Kit41.Out
                        label: popup.t("Cancel", "Отмена")
                        tapAction: () => popup.sheet._dismiss()
                    }
                }
            }
        }
    }
}
