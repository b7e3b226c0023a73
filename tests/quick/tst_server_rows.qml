import QtQuick
import QtTest
import Mirvo

// The server rows, panel cards and countdown chip over fixture rows, driven by mouse and keys.
Item {
    id: root
    width: 420
    height: 600

    property var calls: []
    readonly property var measured: fixture({ selected: true, cell: "ping", pingText: "87 ms", dotColor: "#34c759" })

    function fixture(changes) {
        const base = { title: "Berlin", iso: "DE", flagEmoji: "", selected: false, locked: false, active: false,
                       live: false, switching: false, busy: false, dimmed: false, highlighted: false,
                       subLine: "VLESS/ws", subLineColor: "#8e8e93", cell: "none", pingText: "",
                       pingFailed: false, canPing: true, pingColor: "#007aff", dotColor: "transparent",
                       tspuText: "", tspuColor: "transparent", tspuTip: "", tickColor: "#007aff",
                       fillColor: "#1e767680", spinnerLabel: "" };
        for (const key in changes)
            base[key] = changes[key];
        return base;
    }

    Column {
        width: root.width
        ServerRow {
            id: listRow
            width: parent.width
            row: root.measured
            selectAction: () => root.calls.push("select")
            infoAction: () => root.calls.push("info")
            pingAction: () => root.calls.push("ping")
        }
        ServerRow {
            id: lockedRow
            width: parent.width
            row: root.fixture({ title: "Notice: pay until Friday, or the servers stop", iso: "", locked: true,
                                subLine: "", canPing: false })
            selectAction: () => root.calls.push("selectLocked")
        }
        ServerRow {
            id: compactRow
            width: parent.width
            compact: true
            row: root.fixture({ subLine: "", cell: "pending" })
        }
        ServerPanelCard {
            id: card
            width: 268
            row: root.fixture({ cell: "tspu", tspuText: "TSPU BAN", tspuColor: "#ff3b30", tspuTip: "attempts: silent" })
            selectAction: () => root.calls.push("selectCard")
        }
        SubscriptionRotationChip {
            id: rotation
            width: 140
            label: "Rotation"
            periodMs: 300000
            fallback: "5 min"
        }
    }

    TestCase {
        name: "ServerRows"
        when: windowShown
        // How long a wait for what will happen may take: ten times its time beside a full load.
        readonly property int patience: 60000

        function init() {
            root.calls = [];
            listRow.row = root.measured;
        }

        function test_tapSelectsAndThePillPingsAlone() {
            mouseClick(findChild(listRow, "serverTitle"));
            compare(root.calls, ["select"]);
            root.calls = [];
            mouseClick(findChild(listRow, "pingCell"));
            compare(root.calls, ["ping"], "a tap on the cell pings without selecting");
        }

        function test_latencyCellShowsTheDot() {
            compare(findChild(listRow, "cellMs").text, "87 ms");
            verify(findChild(listRow, "cellDot").visible);
            compare(findChild(listRow, "cellDot").color, Qt.color("#34c759"));
            verify(findChild(listRow, "selectionTick").visible);
        }

        function test_failedPingHasNoDotAndStaysTappable() {
            listRow.row = root.fixture({ cell: "ping", pingText: "—", pingFailed: true });
            verify(!findChild(listRow, "cellDot").visible);
            mouseClick(findChild(listRow, "pingCell"));
            compare(root.calls, ["ping"]);
        }

        function test_lockedRowIsOneLineWithoutCellAndIgnoresTaps() {
            verify(!findChild(lockedRow, "pingCell").visible);
            const title = findChild(lockedRow, "serverTitle");
            compare(title.lineCount, 1);
            verify(title.truncated || title.implicitWidth <= title.width);
            mouseClick(title);
            compare(root.calls, []);
        }

        function test_compactRowIsSlimmerAndShowsPending() {
            verify(compactRow.height < listRow.height);
            verify(!findChild(compactRow, "serverSubLine").visible);
            verify(findChild(compactRow, "cellPending").visible);
        }

        function test_keysActivateAndLongPressAsksForInfo() {
            listRow.forceActiveFocus();
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Space);
            compare(root.calls, ["select", "select"]);
            root.calls = [];
            mousePress(findChild(listRow, "serverTitle"));
            wait(1200);
            mouseRelease(findChild(listRow, "serverTitle"));
            verify(root.calls.indexOf("info") >= 0);
        }

        function test_cardShowsTheVerdictChip() {
            const chip = findChild(card, "tspuChip");
            verify(chip.visible);
            compare(chip.border.width, 0.8);
            mouseClick(findChild(card, "serverTitle"));
            compare(root.calls, ["selectCard"]);
        }

        function test_chipFallsBackThenCountsDown() {
            compare(rotation.value, "5 min");
            verify(!rotation.hasBar);
            rotation.anchor = new Date(Date.now() - 152000);
            compare(rotation.value.length, 5);
            verify(rotation.hasBar);
            const first = rotation.value;
            tryVerify(() => rotation.value !== first, patience, "the chip ticks by itself");
            rotation.anchor = null;
            rotation.deadline = new Date(Date.now() - 5000);
            compare(rotation.value, "00:00");
            compare(rotation.fraction, 0);
        }
    }
}
