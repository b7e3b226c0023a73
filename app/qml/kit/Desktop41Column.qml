import QtQuick
import Mirvo

// The narrow v4.1 layout centred in the window on the page background; its content counts as
// desktop layout (Desktop41Scope) and fills the column.
Rectangle {
    id: column
    default property alias content: scope.data

    color: Theme41.pal.bg

    Desktop41Scope {
        id: scope
        objectName: "desktop41Scope"
        width: Desktop41Layout.columnWidth(column.width, column.height)
        height: column.height
        anchors.horizontalCenter: parent.horizontalCenter
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                children[i].width = Qt.binding(() => scope.width);
                children[i].height = Qt.binding(() => scope.height);
            }
        }
    }
}
