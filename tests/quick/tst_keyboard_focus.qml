import QtQuick
import QtTest
import Mirvo

// The kit's controls driven from the keyboard only, as the desktop column wires them.
Desktop41Scope {
    id: scope
    width: 420
    height: 640

    property int presses: 0
    property var picked: []
    property var chosen: []
    // Key events no control took, as the rest of the app would see them.
    property var passedOn: []

    Keys.onPressed: (event) => passedOn.push("press " + event.key + (event.isAutoRepeat ? " repeat" : ""))
    Keys.onReleased: (event) => passedOn.push("release " + event.key)

    Column {
        width: parent.width
        Btn41 { id: first; label: "First"; kind: Kit41.Pri; tapAction: () => scope.presses++ }
        Btn41 { id: inert; label: "No action" }
        Btn41 { id: kept; label: "Kept"; keepFocusable: true }
        Segmented41 {
            id: segmented
            width: 300
            options: [{ value: 1, label: "One" }, { value: 2, label: "Two" }]
            value: 1
            changeAction: (v) => scope.picked.push(v)
        }
        RadioCard41 { id: radioA; width: 300; title: "A"; text: "first"; selected: true; tapAction: () => scope.chosen.push("a") }
        RadioCard41 { id: radioB; width: 300; title: "B"; text: "second"; tapAction: () => scope.chosen.push("b") }
    }

    TestCase {
        name: "KeyboardFocus"
        when: windowShown

        function segment(index) {
            let found = [];
            const walk = (item) => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i];
                    if (child.objectName === "segmented41Segment")
                        found.push(child);
                    walk(child);
                }
            };
            walk(segmented);
            return found[index];
        }

        function init() {
            scope.presses = 0;
            scope.picked = [];
            scope.chosen = [];
            scope.passedOn = [];
            first.forceActiveFocus(Qt.TabFocusReason);
        }

        function test_tabSkipsAButtonWithoutActionUnlessKeptFocusable() {
            const order = [kept, segment(0), segment(1), radioA, radioB, first];
            for (let i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab);
                verify(order[i].activeFocus, "stop " + i);
                verify(order[i].highlighted, "ring at stop " + i);
                verify(!inert.activeFocus);
            }
            keyClick(Qt.Key_Backtab);
            verify(radioB.activeFocus);

            // The kept button takes the focus and rings, but Enter does nothing.
            first.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Tab);
            verify(kept.activeFocus && kept.highlighted);
            keyClick(Qt.Key_Return);
            compare(scope.presses, 0);
        }

        function test_enterPressesAndCtrlEnterIsIgnored() {
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Enter, Qt.KeypadModifier);
            keyClick(Qt.Key_Space);
            compare(scope.presses, 3);
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            compare(scope.presses, 3);
            // The shortcut goes on to the rest of the app.
            verify(scope.passedOn.indexOf("press " + Qt.Key_Return) >= 0, scope.passedOn.join());
        }

        function test_holdingSpaceOnASegmentChangesItOnce() {
            const two = segment(1);
            two.forceActiveFocus(Qt.TabFocusReason);
            keyPress(Qt.Key_Space);
            for (let i = 0; i < 3; ++i)
                verify(testKeys.repeat(two, Qt.Key_Space), "repeat " + i + " swallowed");
            keyRelease(Qt.Key_Space);
            compare(scope.picked, [2]);
            // Neither the press nor its repeats went further; the release did.
            compare(scope.passedOn, ["release " + Qt.Key_Space]);
        }

        function test_enterAndSpacePressRadioCards() {
            radioB.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Space);
            radioA.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Enter, Qt.KeypadModifier);
            keyClick(Qt.Key_Return, Qt.ControlModifier);
            compare(scope.chosen, ["b", "b", "a"]);
            // The ring surrounds the card, not the card's bottom margin.
            const ring = findChild(radioA, "tv41Ring");
            verify(ring.visible);
            compare(ring.height, radioA.height - 10 + 2 * (3 + 2));
        }
    }
}
