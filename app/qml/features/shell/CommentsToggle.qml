import QtQuick
import Mirvo

// The link under a card's comment lines that shows the rest of them, or only the first few again.
Text {
    id: toggle

    property var tapAction: null

    width: parent ? Math.min(implicitWidth, parent.width) : implicitWidth
    color: Theme41.primary
    font: Kit41.font(12.5, 700)
    elide: Text.ElideRight
    activeFocusOnTab: visible

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: toggle.tap()
    Keys.onReturnPressed: toggle.tap()
    Keys.onSpacePressed: toggle.tap()

    function tap() {
        if (typeof tapAction !== "function")
            return;
        const act = tapAction;
        act();
    }

    TapHandler {
        onTapped: toggle.tap()
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 4
        color: "transparent"
        border.width: toggle.activeFocus ? 2 : 0
        border.color: Theme41.pal.line
    }
}
