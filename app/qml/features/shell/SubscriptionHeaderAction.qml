import QtQuick
import QtQuick.Controls
import Mirvo

// An action of a subscription card's header: an icon in the primary colour; disabled, it is
// faded with a slash over it, and does nothing unless `alwaysTappable` (a tap then explains why).
Item {
    id: action

    property string icon
    property string tip
    property bool disabled: false
    property bool alwaysTappable: false
    property var tapAction: null
    readonly property color ink: Theme41.primary
    readonly property bool tappable: (!disabled || alwaysTappable) && typeof tapAction === "function"

    implicitWidth: 30
    implicitHeight: 30
    activeFocusOnTab: tappable

    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: action.tap()
    Keys.onReturnPressed: action.tap()
    Keys.onSpacePressed: action.tap()

    function tap() {
        if (!tappable)
            return;
        const act = tapAction;
        act();
    }

    Icon41 {
        anchors.centerIn: parent
        name: action.icon
        size: 24.2
        strokeWidth: 2.2
        color: action.disabled ? Qt.rgba(action.ink.r, action.ink.g, action.ink.b, 0.38) : action.ink
    }
    Rectangle {
        objectName: "actionSlash"
        visible: action.disabled
        anchors.centerIn: parent
        width: 24.2
        height: 1.8
        radius: 0.9
        rotation: -0.75 * 180 / Math.PI
        color: Qt.rgba(action.ink.r, action.ink.g, action.ink.b, 0.72)
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: action.activeFocus ? 2 : 0
        border.color: Theme41.pal.line
    }
    TapHandler {
        onTapped: action.tap()
    }
    HoverHandler {
        id: hover
    }
    Tip41 {
        text: action.tip
        shown: hover.hovered
        delay: 500
    }
}
