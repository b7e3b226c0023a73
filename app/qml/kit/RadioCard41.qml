import QtQuick
import QtQuick.Layouts
import Mirvo

// One choice of a mutually exclusive group, drawn as a card with a round mark.
Tv41Focus {
    id: radio

    property string title
    property string text
    property bool selected: false
    property var tapAction: null
    property string badge: ""

    action: tapAction
    radius: 16
    ringGap: 3
    // The ring surrounds the card, not its bottom margin.
    marginBottom: 10
    implicitHeight: card.implicitHeight + 10

    Accessible.role: Accessible.RadioButton
    Accessible.name: title + ". " + text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: radio.press()

    Rectangle {
        id: card
        width: radio.width
        height: radio.height - 10
        implicitHeight: Math.max(52, content.implicitHeight + 28)
        color: Theme41.pal.card
        radius: 16
        border.width: 2
        border.color: radio.selected ? Theme41.pal.accent : Theme41.pal.line

        RowLayout {
            id: content
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12

            Rectangle {
                objectName: "radioCard41Mark"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 12
                border.width: 2
                border.color: radio.selected ? Theme41.pal.accent : Theme41.pal.faint
                color: radio.selected ? Theme41.pal.accent : "transparent"
                Icon41 {
                    visible: radio.selected
                    anchors.centerIn: parent
                    name: "check"
                    size: 14
                    strokeWidth: 3.4
                    color: Theme41.pal.onAccent
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 0
                // The title, and the badge just after its end.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(titleText.height, badgeChip.visible ? badgeChip.height : 0)
                    Text {
                        id: titleText
                        objectName: "radioCard41Title"
                        // A long title wraps to two lines and ends in an ellipsis.
                        width: Math.min(implicitWidth, parent.width - (badgeChip.visible ? badgeChip.width + 8 : 0))
                        text: radio.title
                        color: Theme41.pal.text
                        font: Kit41.font(16, 800)
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: badgeChip
                        visible: radio.badge !== ""
                        x: titleText.width + 8
                        y: Math.max(0, (titleText.height - height) / 2)
                        width: badgeText.implicitWidth + 16
                        height: badgeText.implicitHeight + 2
                        radius: height / 2
                        color: Theme41.pal.text
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: radio.badge
                            color: Theme41.pal.bg
                            font: Kit41.font(11, 800, 0.3)
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: radio.text
                    color: Theme41.pal.text2
                    font: Kit41.font(13, 600)
                    lineHeight: 1.3
                    wrapMode: Text.Wrap
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: radio.interactive
            cursorShape: Qt.PointingHandCursor
            onClicked: radio.press()
        }
    }
}
