import QtQuick
import QtQuick.Layouts
import Mirvo

// One list row: optional icon box, title and subtitle, value, switch, trailing item and chevron.
Item {
    id: row

    property string title
    property string subtitle: ""
    property string icon: ""
    property string value: ""
    property var tapAction: null
    // A long press (press and hold) of the row; none: the row has none.
    property var longPressAction: null
    property Component trailing: null
    // In place of the icon box: a picture of the caller's own (a program's icon).
    property Component leading: null
    // A switch row shows `switchValue`; `switchAction` gets the negated value.
    property var switchValue: undefined
    property var switchAction: null
    property var expanded: undefined
    property bool chevron: false
    property bool danger: false
    property bool warn: false
    property bool accent: false

    readonly property bool isSwitchRow: switchValue !== undefined && switchValue !== null
    readonly property bool hasTap: isSwitchRow ? typeof switchAction === "function" : typeof tapAction === "function"
    readonly property var look: Kit41.rowLook(Theme41.pal, danger, warn, accent)

    implicitWidth: layout.implicitWidth + 28
    implicitHeight: Math.max(52, layout.implicitHeight + 16)

    Accessible.role: isSwitchRow ? Accessible.CheckBox : (hasTap ? Accessible.Button : Accessible.StaticText)
    Accessible.name: Kit41.rowLabel(title, subtitle, value)
    Accessible.checkable: isSwitchRow
    Accessible.checked: isSwitchRow && switchValue === true
    Accessible.focusable: hasTap
    Accessible.onPressAction: activate()

    function activate() {
        // The callbacks are read into locals: the linter cannot tell a property holds a function.
        if (isSwitchRow) {
            if (typeof switchAction === "function") {
                const change = switchAction;
                change(!switchValue);
            }
        } else if (typeof tapAction === "function") {
            const tap = tapAction;
            tap();
        }
    }

    // The card a row sits in rounds these corners of it: the pressed tint keeps to them.
    property real inkTopRadius: 0
    property real inkBottomRadius: 0

    Item {
        anchors.fill: parent
        clip: row.inkTopRadius > 0 || row.inkBottomRadius > 0

        // Rounded where the card is; a corner it must keep square lies outside, clipped off.
        Rectangle {
            objectName: "row41Ink"
            readonly property real round: Math.max(row.inkTopRadius, row.inkBottomRadius)
            readonly property real above: row.inkTopRadius > 0 ? 0 : round
            width: parent.width
            y: -above
            height: parent.height + above + (row.inkBottomRadius > 0 ? 0 : round)
            radius: round
            color: Theme41.pal.text
            opacity: mouse.pressed ? 0.08 : 0
        }
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 0

        Slot41 {
            Layout.rightMargin: 12
            component: row.leading
        }

        Rectangle {
            objectName: "row41IconBox"
            visible: row.icon !== ""
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Layout.rightMargin: 12
            radius: 10
            color: row.look.boxFilled ? Theme41.pal.fill : "transparent"
            border.width: row.look.boxBordered ? 2 : 0
            border.color: Theme41.pal.warnLine

            Icon41 {
                anchors.centerIn: parent
                name: row.icon
                size: 18
                strokeWidth: 2.2
                color: row.look.iconColor
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Text {
                objectName: "row41Title"
                Layout.fillWidth: true
                text: row.title
                color: row.look.titleColor
                font: Kit41.font(15, 800)
                lineHeight: 1.25
                // The extra line height goes below the glyphs: half of it moves above them, so
                // they sit centred in their line.
                topPadding: Kit41.halfLeading(font, lineHeight)
                bottomPadding: -topPadding
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            Text {
                visible: row.subtitle !== ""
                Layout.fillWidth: true
                text: row.subtitle
                color: Theme41.pal.text2
                font: Kit41.font(12.5, 700)
                lineHeight: 1.3
                // The extra line height goes below the glyphs: half of it moves above them, so
                // they sit centred in their line.
                topPadding: Kit41.halfLeading(font, lineHeight)
                bottomPadding: -topPadding
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }

        Text {
            visible: row.value !== ""
            Layout.leftMargin: 8
            // Capped against the column the row lives in, not the whole window.
            Layout.maximumWidth: (row.Window.window ? Desktop41Layout.columnWidth(row.Window.width, row.Window.height)
                                                    : row.width) * 0.4
            text: row.value
            color: Theme41.pal.text2
            font: Kit41.font(14, 700)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            Accessible.ignored: true
        }

        Switch41 {
            visible: row.isSwitchRow
            Layout.leftMargin: 8
            value: row.switchValue === true
            changeAction: row.switchAction
        }

        Slot41 {
            component: row.trailing
        }

        Icon41 {
            visible: row.chevron
            Layout.leftMargin: 8
            name: "chev"
            size: 16
            strokeWidth: 2.6
            color: Theme41.pal.text2
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: row.hasTap || typeof row.longPressAction === "function"
        cursorShape: row.hasTap ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.activate()
        // A handled long press is not also a click.
        onPressAndHold: {
            if (typeof row.longPressAction === "function") {
                const hold = row.longPressAction;
                hold();
            }
        }
    }
}
