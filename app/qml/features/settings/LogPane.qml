import QtQuick
import QtQuick.Controls
import Mirvo

// One log of the diagnostics page: its lines in a read-only, selectable, monospaced text that
// scrolls both ways and never wraps, following the end while lines arrive until the user drags
// the view away from it; the search filters and marks the lines. LogPaneModel decides; this
// file scrolls where it is told, after the next frame, and reports the user's drags.
Item {
    id: pane

    property string text
    property string emptyHint
    property string searchText
    property bool colourCoding: false
    property bool russian: false
    // The viewer's handle: matchCount, matchPosition and the search navigation.
    readonly property LogPaneModel model: paneModel

    // What waits for the next frame.
    property int initialAttempt: -1
    property bool followPending: false
    property real matchOffset: -1

    function maxY() { return Math.max(0, flick.contentHeight - flick.height); }
    function nextFrame() {
        if (pane.Window.window)
            pane.Window.window.update();
    }
    function afterFrame() {
        if (initialAttempt >= 0) {
            if (!paneModel.initialScrollWanted()) {
                initialAttempt = -1;
            } else if (flick.visible && maxY() > 0) {
                flick.contentY = maxY();
                paneModel.initialScrollDone();
                initialAttempt = -1;
            } else if (paneModel.retryInitialScroll(initialAttempt)) {
                ++initialAttempt;
                nextFrame();
            } else {
                initialAttempt = -1;
            }
        }
        if (followPending) {
            followPending = false;
            if (paneModel.followEndWanted())
                flick.contentY = maxY();
        }
        if (matchOffset >= 0) {
            toMatch.to = Math.min(matchOffset, maxY());
            matchOffset = -1;
            toMatch.restart();
        }
    }

    LogPaneModel {
        id: paneModel
        text: pane.text
        searchText: pane.searchText
        colourCoding: pane.colourCoding
        document: edit.textDocument
        onInitialScrollRequested: { pane.initialAttempt = 0; pane.nextFrame(); }
        onFollowEndRequested: { pane.followPending = true; pane.nextFrame(); }
        onScrollToOffsetRequested: offset => { pane.matchOffset = offset; pane.nextFrame(); }
    }

    Connections {
        target: pane.Window.window
        enabled: pane.initialAttempt >= 0 || pane.followPending || pane.matchOffset >= 0
        function onFrameSwapped() { pane.afterFrame(); }
    }

    // The empty hint, or "No matches".
    Flickable {
        id: note
        visible: paneModel.display !== 2
        anchors.fill: parent
        contentHeight: noteText.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        TextEdit {
            id: noteText
            objectName: "logPaneNote"
            width: note.width
            leftPadding: 8
            rightPadding: 8
            topPadding: 8
            readOnly: true
            selectByMouse: true
            text: paneModel.display === 0 ? pane.emptyHint : (pane.russian ? "Нет совпадений" : "No matches")
            font: paneModel.font
            color: Theme41.pal.text2
            selectionColor: Theme41.pal.accent
            selectedTextColor: Theme41.pal.onAccent
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
        }
    }

    Flickable {
        id: flick
        objectName: "logPaneFlick"
        visible: paneModel.display === 2
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, edit.width + 16)
        // The sideways bar lies over the bottom edge: the last line scrolls clear of it.
        contentHeight: Math.max(height, edit.height + (hbar.policy === ScrollBar.AlwaysOn ? hbar.height : 0))
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { id: vbar; objectName: "logPaneVerticalBar" }
        // Lines run past the right edge unwrapped and a drag selects text: the bar stays in sight
        // whenever there is more to the right.
        ScrollBar.horizontal: ScrollBar {
            id: hbar
            objectName: "logPaneHorizontalBar"
            policy: flick.contentWidth > flick.width ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        // Scrolling by a drag of the user (the view or a scroll bar), not a jump, an animation
        // or the wheel.
        onContentYChanged: if (dragging || vbar.pressed) paneModel.userDragged(contentHeight - height - contentY)
        onContentXChanged: if (dragging || hbar.pressed) paneModel.userDragged(contentWidth - width - contentX)

        NumberAnimation {
            id: toMatch
            target: flick
            property: "contentY"
            duration: 200
            easing.type: Easing.OutCubic
        }

        Rectangle {
            objectName: "logPaneCurrentMatch"
            visible: paneModel.currentMatchRow >= 0
            y: paneModel.currentMatchRow * paneModel.rowPitch
            width: flick.contentWidth
            height: paneModel.rowPitch
            color: Qt.rgba(Theme41.primary.r, Theme41.primary.g, Theme41.primary.b, 0.12)
        }
        TextEdit {
            id: edit
            objectName: "logPaneText"
            x: 8
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.NoWrap
            textMargin: 0
            font: paneModel.font
            color: Theme41.pal.text
            selectionColor: Theme41.pal.accent
            selectedTextColor: Theme41.pal.onAccent
        }
        // The selection's copy menu.
        MouseArea {
            width: flick.contentWidth
            height: flick.contentHeight
            acceptedButtons: Qt.RightButton
            onClicked: mouse => copyMenu.popup()
        }
        Menu {
            id: copyMenu
            MenuItem {
                text: pane.russian ? "Копировать" : "Copy"
                enabled: edit.selectedText !== ""
                onTriggered: edit.copy()
            }
            MenuItem {
                text: pane.russian ? "Выделить всё" : "Select all"
                onTriggered: edit.selectAll()
            }
        }
    }
}
