import QtQuick
import Mirvo

// A rounded button of one of five kinds; without an action it is drawn half-transparent and
// does nothing.
Tv41Focus {
    id: btn

    property int kind: Kit41.Out
    property string label
    property var pal: Theme41.pal
    property var tapAction: null
    property string icon: ""
    property real minHeight: 44
    property bool expand: false
    property bool fit: false

    readonly property bool hasAction: typeof tapAction === "function"
    readonly property var look: Kit41.btnLook(kind, pal, hasAction)
    readonly property real iconSpace: icon !== "" ? 26 : 0
    readonly property real labelRoom: width - 28 - iconSpace

    action: tapAction
    radius: 14
    ringGap: 4
    width: expand && parent ? parent.width : implicitWidth
    // The label's unwrapped width (its advance alone can be a fraction short of what the
    // glyphs need, and the label would wrap its last letter).
    implicitWidth: Math.ceil(labelText.implicitWidth) + iconSpace + 28
    implicitHeight: Math.max(minHeight, content.implicitHeight + 4)

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: btn.press()

    Rectangle {
        objectName: "btn41Box"
        anchors.fill: parent
        radius: 14
        border.width: 2
        border.color: btn.look.border
        color: btn.look.fill

        Row {
            id: content
            anchors.centerIn: parent
            spacing: btn.icon !== "" ? 8 : 0

            Icon41 {
                visible: btn.icon !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: btn.icon
                size: btn.icon !== "" ? 18 : 0
                strokeWidth: 2.6
                color: btn.look.label
            }
            Text {
                id: labelText
                objectName: "btn41Label"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(Math.min(Math.ceil(implicitWidth), btn.labelRoom), 0)
                text: btn.label
                color: btn.look.label
                font: Kit41.font(15, 800)
                lineHeight: 1.2
                // The extra line height goes below the glyphs: half of it moves above them, so
                // they sit centred in their line.
                topPadding: Kit41.halfLeading(font, lineHeight)
                bottomPadding: -topPadding
                horizontalAlignment: Text.AlignHCenter
                wrapMode: btn.fit ? Text.NoWrap : Text.Wrap
                maximumLineCount: btn.fit ? 2 : 1000
                fontSizeMode: btn.fit ? Text.HorizontalFit : Text.FixedSize
                minimumPointSize: Kit41.points(8)
                Accessible.ignored: true
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: btn.hasAction
            cursorShape: btn.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: btn.press()
        }
    }
}
