import QtQuick
import Mirvo

// A single row on its own card.
Rectangle {
    default property alias row: holder.data

    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight + 2 : 0
    color: Theme41.pal.card
    border.width: 1
    border.color: Theme41.pal.line
    radius: 16

    Item {
        id: holder
        x: 1
        y: 1
        width: parent.width - 2
        height: parent.height - 2
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i)
                children[i].width = Qt.binding(() => holder.width);
        }
    }
}
