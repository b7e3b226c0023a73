import QtQuick
import Mirvo

// A scrolling column padded 16 at top and bottom and 5 % of the width at each side.
Flickable {
    id: dashboard

    default property alias items: column.data

    contentHeight: column.implicitHeight + 32
    clip: true

    Column {
        id: column
        x: dashboard.width * 0.05
        y: 16
        width: dashboard.width * 0.9
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i)
                children[i].width = Qt.binding(() => column.width);
        }
    }
}
