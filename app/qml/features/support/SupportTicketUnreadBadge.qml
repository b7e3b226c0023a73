import QtQuick
import Mirvo

// A ticket's unread count as a pill: bold digits on the primary colour (white, and dark on the
// dark theme's bright green, where white would not read), never narrower than it is
// high; nothing at all when `text` is empty ("99+" above 99 comes from the list).
Rectangle {
    id: badge
    objectName: "supportTicketUnreadBadge"

    property string text: ""

    visible: text !== ""
    implicitHeight: 20
    implicitWidth: visible ? Math.max(implicitHeight, digits.implicitWidth + 12) : 0
    radius: height / 2
    color: Theme41.primary
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: digits
        anchors.centerIn: parent
        text: badge.text
        color: Theme41.pal.onAccent
        font: Kit41.font(12, 700)
    }
}
