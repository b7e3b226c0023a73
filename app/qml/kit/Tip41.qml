import QtQuick
import QtQuick.Controls
import Mirvo

// A hover hint in the kit's look: a rounded box in the theme's text colour with the kit's small
// type in the page's colour, so it reads over pages and cards alike in both themes. It goes inside
// the item it explains and shows while `shown` holds: `Tip41 { text: …; shown: hovered }`.
ToolTip {
    id: tip
    objectName: "tip41"

    property bool shown: false

    visible: shown && text !== ""
    delay: 600
    topPadding: 6
    bottomPadding: 6
    leftPadding: 10
    rightPadding: 10
    font: Kit41.font(12, 700)

    contentItem: Text {
        objectName: "tip41Text"
        text: tip.text
        font: tip.font
        color: Theme41.pal.bg
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        objectName: "tip41Box"
        color: Theme41.pal.text
        radius: 8
    }
}
