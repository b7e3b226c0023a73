import QtQuick
import Mirvo

// A rounded card holding rows stretched to its width, with a 1 px divider between each two.
Rectangle {
    id: card

    default property alias rows: column.data
    property real padding: 0
    readonly property int dividerCount: Math.max(column.visibleChildren.length - 1, 0)

    implicitWidth: column.implicitWidth + 2 * padding + 2
    implicitHeight: column.implicitHeight + 2 * padding + 2
    color: Theme41.pal.card
    radius: 16
    border.width: 1
    border.color: Theme41.pal.line
    // Rows paint nothing of their own but a pressed tint, which the rounded corners may cut short
    // of: no mask layer, so the card draws the same with or without a GPU.

    Column {
        id: column
        x: card.padding + 1
        y: card.padding + 1
        width: card.width - 2 * card.padding - 2
        spacing: 1
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i)
                children[i].width = Qt.binding(() => column.width);
        }
    }

    Repeater {
        model: card.dividerCount
        Rectangle {
            objectName: "listCard41Divider"
            readonly property Item above: column.visibleChildren[index]
            x: column.x
            y: column.y + (above ? above.y + above.height : 0)
            width: column.width
            height: 1
            color: Theme41.pal.line
        }
    }
}
