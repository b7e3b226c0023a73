pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// An inset-grouped section of settings rows on the grouped background, clipped to its rounded
// box, with thin dividers that begin after the rows' badges. The header is shown upper-cased,
// and not at all when it is blank. Rows go in as children and are stretched to the width.
Column {
    id: section

    property string header: ""
    default property alias rows: box.data
    // The outer margin: 20 at the start and the end, none above and below.
    property real startMargin: 20
    property real endMargin: 20
    property real topMargin: 0
    property real bottomMargin: 0

    readonly property string headerText: SettingsKit.headerText(header)

    topPadding: topMargin
    bottomPadding: bottomMargin
    spacing: 0

    Text {
        objectName: "settingsSectionHeader"
        visible: section.headerText !== ""
        x: section.startMargin + 4
        width: section.width - section.startMargin - section.endMargin - 4
        bottomPadding: 6
        text: section.headerText
        color: SettingsKit.secondaryLabel
        font: SettingsKit.headerFont
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    Rectangle {
        objectName: "settingsSectionBox"
        x: section.startMargin
        width: section.width - section.startMargin - section.endMargin
        height: box.implicitHeight
        radius: 10
        color: SettingsKit.groupedBackground
        clip: true

        Column {
            id: box
            width: parent.width
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i) {
                    const child = children[i];
                    child.width = Qt.binding(() => box.width);
                }
            }
        }

        // A divider under every shown row but the last (a Repeater among the rows takes no
        // room and gets none).
        Repeater {
            id: dividers
            readonly property var shownRows: {
                const rows = [];
                for (let i = 0; i < box.visibleChildren.length; ++i) {
                    const child = box.visibleChildren[i];
                    if (child.height > 0)
                        rows.push(child);
                }
                return rows;
            }
            model: shownRows.length > 1 ? shownRows.length - 1 : 0
            delegate: Rectangle {
                required property int index
                readonly property Item above: dividers.shownRows[index] ?? null
                x: 56
                y: above ? above.y + above.height - height : 0
                width: parent.width - x
                height: 1
                color: SettingsKit.separator
            }
        }
    }
}
