import QtQuick
import QtTest
import Mirvo

Desktop41Scope {
    id: root
    width: 800
    height: 900

    property var persisted: []
    property var settle: null // { resolve, reject } of the pending save
    property var outcome: null
    property var checkedCalls: []

    TvVpnApps41Page {
        id: page
        anchors.fill: parent
        persistModeAction: (mode) => {
            root.persisted.push(mode);
            return new Promise((resolve, reject) => root.settle = { resolve: resolve, reject: reject });
        }
        refreshAction: () => {}
        setAppCheckedAction: (id, checked) => root.checkedCalls.push(id + "=" + checked)
    }

    TestCase {
        name: "TvVpnApps41Page"
        when: windowShown
        // How long a wait for what will happen may take: ten times its time beside a full load.
        readonly property int patience: 60000

        function item(name) { return findChild(page, name); }

        function initTestCase() {
            // The selected mode's card takes the focus when the page first shows.
            verify(item("tvAppsDisableFor").activeFocus);
        }

        function init() {
            page.filterMode = TvVpnApps41State.ExcludeSelectedFromVpn;
            page.loading = false;
            page.loadError = "";
            page.apps = [];
            page.selectedIds = [];
            root.checkedCalls = [];
            root.persisted = [];
            root.settle = null;
            item("tvAppsDisableFor").forceActiveFocus(Qt.TabFocusReason);
        }

        function test_showsTheModeAndTheListState() {
            // A button of natural width keeps its label on one line beside its icon.
            compare(findChild(item("tvAppsBack"), "btn41Label").lineCount, 1);
            compare(item("tvAppsDisableFor").selected, true);
            verify(item("tvAppsCaption").text.startsWith("Traffic from selected apps bypasses the VPN tunnel"));
            compare(item("tvAppsEmpty").visible, true);
            compare(item("tvAppsEmpty").text, "No apps match your search.");
            compare(item("tvAppsRefresh").title, "Refresh app list");

            page.loading = true;
            verify(item("tvAppsLoading").visible);
            verify(!item("tvAppsEmpty").visible);
            verify(!item("tvAppsRefresh").hasTap); // inactive while loading

            page.loading = false;
            page.loadError = "timed out";
            compare(item("tvAppsLoadError").text, "Could not load apps: timed out");
            compare(item("tvAppsRefresh").title, "Retry");
            verify(item("tvAppsRefresh").hasTap);

            // At the limit only unchecking is offered.
            page.loadError = "";
            page.listLimit = 1;
            page.selectedIds = ["a"];
            page.apps = [{ id: "a", name: "Alpha" }, { id: "b", name: "Beta" }];
            verify(!item("tvAppsEmpty").visible);
            verify(!item("tvAppsRow:b").hasTap);
            mouseClick(item("tvAppsRow:a"));
            compare(root.checkedCalls, ["a=false"]);
            page.listLimit = 48;

            page.filterMode = TvVpnApps41State.VpnOnlyForSelected;
            compare(item("tvAppsEnableFor").selected, true);
            verify(item("tvAppsCaption").text.startsWith("Only selected apps use the VPN tunnel"));
        }

        function test_aSecondSaveWhileTheFirstRunsIsIgnored() {
            keyClick(Qt.Key_Tab);
            verify(item("tvAppsEnableFor").activeFocus);
            keyClick(Qt.Key_Return);
            verify(page.busy);
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Space);
            mouseClick(item("tvAppsDisableFor"));
            compare(root.persisted, [TvVpnApps41State.VpnOnlyForSelected]);

            root.settle.resolve();
            tryCompare(page, "busy", false, patience);
            keyClick(Qt.Key_Return);
            compare(root.persisted.length, 2);

            // A failed save frees the page as well.
            root.settle.reject(new Error("store refused"));
            tryCompare(page, "busy", false, patience);
            mouseClick(item("tvAppsDisableFor"));
            compare(root.persisted[2], TvVpnApps41State.ExcludeSelectedFromVpn);
            root.settle.resolve();
            tryCompare(page, "busy", false, patience);
        }

        function test_failuresClearBusyAndReachTheCaller() {
            let thrown = "";
            try {
                page._apply(() => { throw new Error("disk full"); });
            } catch (e) {
                thrown = e.message;
            }
            compare(thrown, "disk full");
            verify(!page.busy);

            let fail;
            page._apply(() => new Promise((resolve, reject) => fail = reject)).then(null, (e) => root.outcome = e.message);
            verify(page.busy);
            fail(new Error("no route"));
            tryCompare(root, "outcome", "no route", patience);
            verify(!page.busy);

            // A callback's answer reaches the caller unchanged.
            page._apply(() => Promise.resolve(7)).then((v) => root.outcome = v);
            tryCompare(root, "outcome", 7, patience);
            compare(page._apply(() => "done"), "done");
            verify(!page.busy);
        }
    }
}
