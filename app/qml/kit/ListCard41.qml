pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// A rounded card holding rows stretched to its width, with a 1 px divider between each two.
Rectangle {
    id: card

    default property alias rows: column.data
    property real padding: 0
    // Inside the 1 px border; rows touch the corners only without padding.
    readonly property real innerRadius: padding > 0 ? 0 : radius - 1
    // The rows shown, in order: a Repeater that makes rows sits among them, visible but empty.
    readonly property var shownRows: {
        const rows = [];
        for (let i = 0; i < column.visibleChildren.length; ++i) {
            const child = column.visibleChildren[i];
            if (child.height > 0)
                rows.push(child);
        }
        return rows;
    }
    readonly property int dividerCount: Math.max(shownRows.length - 1, 0)

    implicitWidth: column.implicitWidth + 2 * padding + 2
    implicitHeight: column.implicitHeight + 2 * padding + 2
    color: Theme41.pal.card
    radius: 16
    border.width: 1
    border.color: Theme41.pal.line
    // Rows paint nothing of their own but a pressed tint; the first and the last shown row round
    // theirs to the card's inner corners (no mask layer: the card draws the same without a GPU).

    Column {
        id: column
        x: card.padding + 1
        y: card.padding + 1
        width: card.width - 2 * card.padding - 2
        spacing: 1
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                const child = children[i];
                child.width = Qt.binding(() => column.width);
                if (child.inkTopRadius !== undefined) {
                    child.inkTopRadius = Qt.binding(() => {
                        const rows = card.shownRows ?? [];
                        return rows[0] === child ? card.innerRadius : 0;
                    });
                    child.inkBottomRadius = Qt.binding(() => {
                        const rows = card.shownRows ?? [];
                        return rows[rows.length - 1] === child ? card.innerRadius : 0;
                    });
                }
            }
        }
    }

    Repeater {
        model: card.dividerCount
        Rectangle {
            required property int index
            objectName: "listCard41Divider"
            readonly property Item above: card.shownRows[index] ?? null
            x: column.x
            y: column.y + (above ? above.y + above.height : 0)
            width: column.width
            height: 1
            color: Theme41.pal.line
        }
    }
}
