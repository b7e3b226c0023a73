pragma ComponentBehavior: Bound

import QtQuick
import Mirvo

// Six tiles over one hidden text input: the digits with a cursor tile while the user types, a
// check wave from the first tile to the last while the code is checked, then the tiles slide
// together and fade, and a check or a cross takes their place. `verification` drives the stages;
// every edit resets it.
Item {
    id: field

    property TextFieldController controller: null
    property CodeVerification41 verification: null
    property string label: ""
    property bool busy: false
    property bool autofocus: false
    // Run on the keyboard's done action (not while busy), and after every edit with the text.
    property var submitAction: null
    property var changedAction: null

    readonly property int stage: verification ? verification.stage : CodeVerification41.Input
    readonly property bool animate: !Motion41.reduceMotion
    readonly property bool merged: stage >= CodeVerification41.Merging
    readonly property bool showCursor: stage === CodeVerification41.Input && !busy
    readonly property string code: controller ? controller.text : ""
    readonly property real tileWidth: (box.width - 5 * 6) / 6
    readonly property int activeTile: CodeTiles41.activeTile(showCursor, input.cursorPosition, code.length)
    // The check wave (p1) and the merge (p2), 0..1.
    property real p1: 0
    property real p2: 0

    implicitWidth: 352
    implicitHeight: 54

    function takeKeyboard() { input.forceActiveFocus(); }

    // A new cycle starts the wave from the beginning; back in input it jumps to nothing.
    function follow() {
        const checking = stage !== CodeVerification41.Input;
        wave.stop();
        if (checking && animate) {
            p1 = 0;
            wave.start();
        } else {
            p1 = checking ? 1 : 0;
        }
        merge.stop();
        if (merged && animate) {
            merge.from = p2;
            merge.start();
        } else {
            p2 = merged ? 1 : 0;
        }
    }
    Connections {
        target: field.verification
        // Every stage assignment, a new cycle of the same stage included.
        function onStageChanged() { field.follow(); }
        function onKeyboardRequested() {
            if (field.visible && field.stage === CodeVerification41.Input && field.Window.window !== null)
                field.takeKeyboard();
        }
    }
    NumberAnimation { id: wave; target: field; property: "p1"; to: 1; duration: 410 }
    NumberAnimation { id: merge; target: field; property: "p2"; to: 1; duration: 230 }

    Item {
        id: box
        objectName: "codeTiles"
        width: Math.min(352, field.width)
        height: 54
        anchors.centerIn: parent
        Accessible.ignored: true

        readonly property real slide: CodeTiles41.slide(field.p2, field.animate)
        readonly property real fade: CodeTiles41.fade(field.p2)

        Repeater {
            model: 6
            Rectangle {
                id: tile
                required property int index
                readonly property bool active: index === field.activeTile
                readonly property real check: CodeTiles41.checkProgress(field.p1, index)
                objectName: active ? "active-code-cell-" + index : "code-cell-" + index
                x: index * (field.tileWidth + 6) + CodeTiles41.offset(index, field.tileWidth, box.slide)
                width: field.tileWidth
                height: box.height
                radius: 13
                opacity: 1 - box.fade
                color: active ? Theme41.pal.accentSoft : Theme41.pal.fill
                border.width: active ? 3 : 1
                border.color: active ? Theme41.pal.accentInk : Qt.tint(Theme41.pal.line,
                    Qt.rgba(Theme41.pal.accentInk.r, Theme41.pal.accentInk.g, Theme41.pal.accentInk.b, 0.55 * check))
                Text {
                    anchors.centerIn: parent
                    text: field.code.charAt(tile.index)
                    color: Theme41.pal.text
                    font: Kit41.font(24, 600)
                    opacity: 1 - tile.check
                }
                Icon41 {
                    anchors.centerIn: parent
                    visible: tile.check > 0
                    name: "check"
                    size: 22
                    color: Theme41.pal.accentInk
                    opacity: tile.check
                }
            }
        }

        // The verdict, over the merged tiles.
        Rectangle {
            id: badge
            objectName: "codeResult"
            readonly property bool rejected: field.stage === CodeVerification41.Rejected
            readonly property color tone: rejected ? Theme41.pal.danger : Theme41.pal.accentInk
            visible: field.merged
            anchors.centerIn: parent
            width: 62
            height: 54
            radius: 13
            color: Qt.tint(Theme41.pal.card, Qt.rgba(tone.r, tone.g, tone.b, 0.11))
            border.width: 1
            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.5)
            opacity: field.stage === CodeVerification41.Accepted || rejected ? 1 : 0
            Behavior on opacity {
                enabled: field.animate
                NumberAnimation { duration: 160; easing.type: Easing.OutQuint }
            }
            Icon41 {
                anchors.centerIn: parent
                visible: !badge.rejected
                name: "check"
                size: 28
                color: badge.tone
            }
            // A cross: two bars.
            Repeater {
                model: badge.rejected ? [45, -45] : []
                Rectangle {
                    required property int modelData
                    anchors.centerIn: parent
                    width: 22
                    height: 3
                    radius: 1.5
                    rotation: modelData
                    color: badge.tone
                }
            }
        }
    }

    // The real input: invisible, but the keyboard, the screen reader and the clipboard reach it.
    TextInput {
        id: input
        objectName: "codeInput"
        anchors.fill: box
        opacity: 0
        text: field.code
        maximumLength: 6
        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        readOnly: field.busy
        focus: field.autofocus
        cursorVisible: false
        Accessible.name: field.label
        Accessible.role: Accessible.EditableText
        Component.onCompleted: if (field.autofocus) forceActiveFocus()
        onTextEdited: {
            if (field.controller)
                field.controller.text = text;
            if (field.verification)
                field.verification.reset();
            const changed = field.changedAction;
            if (typeof changed === "function")
                changed(text);
        }
        onAccepted: {
            const submit = field.submitAction;
            if (!field.busy && typeof submit === "function")
                submit();
        }
        // A click anywhere on the tiles puts the cursor at the end, as the tiles show it.
        MouseArea {
            anchors.fill: parent
            onClicked: {
                input.forceActiveFocus();
                input.cursorPosition = input.text.length;
            }
        }
    }
}
