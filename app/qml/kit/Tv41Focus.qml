import QtQuick
import Mirvo

// Makes its child a keyboard control inside the desktop column: Enter, Numpad Enter or Space
// press it once, the pointer tints it, and focus moved by the keyboard rings it. Outside the
// column it shows the child unchanged.
Tv41FocusArea {
    id: area

    default property alias content: holder.data
    property var action: null
    property real radius: 0
    property bool circle: false
    property real ringGap: 0
    // The part of the child's area below its visible box (a card's bottom margin).
    property real marginBottom: 0

    interactive: typeof action === "function"
    // Runs the action (the property holds a function, which the linter cannot see through).
    function press() {
        if (typeof action === "function") {
            const run = action;
            run();
        }
    }
    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0
    onActivated: press()

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        objectName: "tv41Tint"
        visible: area.hovered
        width: area.width
        height: area.height - area.marginBottom
        radius: area.circle ? Math.min(width, height) / 2 : area.radius
        color: Qt.rgba(Theme41.pal.text.r, Theme41.pal.text.g, Theme41.pal.text.b, 0.06)
    }

    Rectangle {
        objectName: "tv41Ring"
        readonly property real outset: area.ringGap + 2
        visible: area.highlighted
        x: -outset
        y: -outset
        width: area.width + 2 * outset
        height: area.height - area.marginBottom + 2 * outset
        radius: area.circle ? width / 2 : area.radius + area.ringGap
        color: "transparent"
        border.width: 2
        border.color: Theme41.pal.text
    }
}
