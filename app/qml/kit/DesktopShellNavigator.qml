import QtQuick
import QtQuick.Controls
import Mirvo

// The navigator inside the window frame: pages are pushed above the home page here, and the
// owner hears whether one is (subRouteOpen).
Item {
    id: nav
    property Component homePage
    readonly property int depth: stack.depth
    readonly property Item currentItem: stack.currentItem
    signal subRouteOpen(bool open)

    function push(page, properties) {
        const before = stack.depth
        const item = stack.push(page, properties || {})
        navState.didPush(before)
        return item
    }
    function pop() {
        const before = stack.depth
        const item = stack.pop()
        if (item)
            navState.didPop(before)
        return item
    }
    function replace(page, properties) {
        const item = stack.replace(page, properties || {})
        navState.didReplace()
        return item
    }

    DesktopShellNavigatorState {
        id: navState
        depth: stack.depth
        onSubRouteOpen: open => nav.subRouteOpen(open)
    }

    StackView {
        id: stack
        objectName: "desktopStack"
        anchors.fill: parent
        initialItem: nav.homePage
        // Focus moves by arrow keys stay on the page on top.
        focus: true
    }

    // Once the first frame is through.
    Timer {
        interval: 0
        running: true
        onTriggered: navState.firstFrame()
    }
}
