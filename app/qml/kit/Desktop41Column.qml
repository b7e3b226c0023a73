import QtQuick
import Mirvo

// The narrow v4.1 layout centred in the window on the page background; its content counts as
// desktop layout (Desktop41Scope). In an unbounded area the content is shown as it is.
Rectangle {
    id: column
    default property alias content: scope.data
    readonly property bool bounded: Desktop41Layout.bounded(width, height)

    color: Theme41.pal.bg

    Desktop41Scope {
        id: scope
        objectName: "desktop41Scope"
        width: Desktop41Layout.columnWidth(column.width, column.height)
        height: column.height
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
