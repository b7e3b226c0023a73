import QtQuick
import QtTest
import Mirvo

// The exclusion page and the diagnostics page's search, driven by mouse and keyboard, and a log
// pane stepping through its matches.
Item {
    id: root
    width: 384
    // Tall enough for every row of the exclusion page.
    height: 1100

    Loader {
        id: loader
        anchors.fill: parent
    }

    Component { id: excludePage; TunnelExcludeSettingsPage {} }
    Component { id: logsPage; VpnLogsPage {} }
    Component {
        id: pane
        LogPane {
            text: "ok\nan error here\nok\nERROR twice\nfine\nError"
            searchText: "error"
        }
    }

    TestCase {
        name: "SettingsPages"
        when: windowShown
        // How long a wait for what will happen may take: ten times its time beside a full load.
        readonly property int patience: 60000

        function item(name) { return findChild(loader.item, name); }
        function show(component) {
            loader.sourceComponent = null;
            loader.sourceComponent = component;
            waitForRendering(loader.item);
        }
        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function test_exclusionPageAddsACanonicalPrefixAndKeepsBadText() {
            show(excludePage);
            const state = loader.item.excludeState;
            tryCompare(state, "loading", false, patience);
            // Earlier runs may have left settings behind.
            for (const prefix of state.customs)
                state.removeCustom(prefix);
            if (!state.enabled)
                state.setEnabled(true);
            tryCompare(state, "customs", [], patience);
            tryCompare(state, "enabled", true, patience);
            verify(item("tunnelExcludePreset:broadcast_255") !== null);

            const entry = item("tunnelExcludeEntry");
            mouseClick(entry);
            typeText("198.51.100.77/24");
            mouseClick(item("tunnelExcludeAdd"));
            tryCompare(state, "customs", ["198.51.100.0/24"], patience);
            tryCompare(entry, "text", "", patience);
            tryVerify(() => item("tunnelExcludeCustom:198.51.100.0/24") !== null, patience);

            mouseClick(entry);
            typeText("300.1.1.1/24");
            keyClick(Qt.Key_Return);
            wait(50);
            compare(entry.text, "300.1.1.1/24", "text without a canonical form stays");
            compare(state.customs.length, 1);

            mouseClick(item("tunnelExcludeRemove:198.51.100.0/24"));
            tryCompare(state, "customs", [], patience);

            mouseClick(item("tunnelExcludeEnabled"));
            tryCompare(state, "enabled", false, patience);
            tryVerify(() => !item("tunnelExcludePreset:private_10").visible || item("tunnelExcludePreset:private_10") === null, patience);
            mouseClick(item("tunnelExcludeEnabled"));
            tryCompare(state, "enabled", true, patience);
        }

        function test_logsPageSearchWithoutMatchesAndClear() {
            show(logsPage);
            compare(item("vpnLogsTab0").text, "Tunnel");
            mouseClick(item("vpnLogsSearch"));
            typeText("no-such-text-anywhere");
            tryCompare(item("vpnLogsCounter"), "text", "No matches", patience);
            verify(!item("vpnLogsNext").enabled, "the arrows need matches");
            mouseClick(item("vpnLogsClearSearch"));
            tryCompare(item("vpnLogsSearch"), "text", "", patience);
            tryCompare(loader.item.logsState, "searchText", "", patience);
            verify(!item("vpnLogsSearchNavigation").visible);

            mouseClick(item("vpnLogsTab1"));
            tryCompare(loader.item.logsState, "activeId", "xray_access", patience);
        }

        function test_paneStepsThroughMatchesWithWrapAround() {
            show(pane);
            const model = loader.item.model;
            compare(model.matchCount, 3);
            compare(model.matchPosition, 1);
            model.scrollToPrevMatch();
            compare(model.matchPosition, 3);
            model.scrollToNextMatch();
            compare(model.matchPosition, 1);
            compare(model.currentMatchRow, 0);
        }
    }
}
