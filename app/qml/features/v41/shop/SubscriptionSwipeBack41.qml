import QtQuick
import Mirvo

// Turns a swipe of the finger to the right into Back. Mouse, pen and touchpad drags are left
// alone, and taps still reach the content.
Item {
    id: swipe

    default property alias content: holder.data
    property var backAction: null
    // How far the current drag has gone to the right (negative: to the left).
    property real _dragDx: 0

    Item {
        id: holder
        anchors.fill: parent
    }

    DragHandler {
        id: drag
        objectName: "swipeBack41Drag"
        enabled: typeof swipe.backAction === "function"
        target: null
        acceptedDevices: PointerDevice.TouchScreen
        yAxis.enabled: false
        onActiveChanged: {
            if (active) {
                swipe._dragDx = 0;
            } else if (Shop41Rules.swipeGoesBack(swipe._dragDx) && typeof swipe.backAction === "function") {
                const back = swipe.backAction;
                back();
            }
        }
        onTranslationChanged: if (active) swipe._dragDx = translation.x
    }
}
