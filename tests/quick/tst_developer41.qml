import QtQuick
import QtTest
import Mirvo

// The developer settings page, the lamp tuning page and the centring of a server list, driven by mouse
// and keyboard.
Item {
    id: root
    width: 430
    height: 760

    Loader {
        id: loader
        anchors.fill: parent
    }

    Component { id: developerPage; DeveloperSettings41Page {} }
    Component { id: lampPage; LampDevPage41 {} }

    // A list of 60 rows wrapped by the centring, its current row given by the test.
    Component {
        id: serverList
        Item {
            property alias list: view
            property alias centre: centring
            anchors.fill: parent
            ListView {
                id: view
                anchors.fill: parent
                model: 60
                delegate: Rectangle {
                    required property int index
                    width: view.width
                    height: 48
                    color: index % 2 ? "#eeeeee" : "#ffffff"
                }
            }
            ServersCenterCurrent41 {
                id: centring
                list: view
            }
        }
    }

    TestCase {
        name: "Developer41"
        when: windowShown
        // How long a wait for what will happen may take: ten times its time beside a full load.
        readonly property int patience: 60000

        function item(name) { return findChild(loader.item, name); }
        function show(component) {
            loader.sourceComponent = null;
            loader.sourceComponent = component;
            waitForRendering(loader.item);
        }

        function test_developerPageRows() {
            show(developerPage);
            verify(item("developerUi41") !== null);
            verify(item("developerLamp").visible, "the light row shows on the v4.1 screens");
            compare(item("developerMemoryLimit").valueText, "40 MB");
            compare(item("developerGcPercent").valueText, "20%");
            verify(item("developerBannerStyle0") === null, "the pop-up styles live on the Developer tab");
        }

        function test_lampSlidersTitleTheConfigurationAndCopyConfirms() {
            show(lampPage);
            const flickers = item("lampSlider:attMax");
            mouseClick(flickers, 2, flickers.height / 2);
            tryCompare(item("lampTitle:attMax"), "text", "How many flickers: 1", patience);
            const pause = item("lampPauseRange");
            verify(pause !== null);
            compare(item("lampTitle:pause").text.indexOf("Pauses between flickers, ms (from — to): "), 0);

            // The buttons sit below the sliders: scrolled to, as a user would.
            const copy = item("lampCopy");
            let flick = copy.parent;
            while (flick && flick.contentY === undefined)
                flick = flick.parent;
            verify(flick !== null, "the page scrolls");
            flick.contentY = Math.max(0, flick.contentHeight - flick.height);
            waitForRendering(flick);
            mouseClick(copy);
            tryCompare(copy, "label", "Copied", patience);
            tryCompare(copy, "label", "Copy JSON", patience);
            mouseClick(item("lampReset"));
            tryCompare(item("lampTitle:attMax"), "text", "How many flickers: 10", patience);
        }

        function test_theCurrentRowIsCentredOnceAfterTheFirstFrame() {
            show(serverList);
            const list = loader.item.list;
            const centre = loader.item.centre;
            centre.currentIndex = 40;
            tryVerify(() => centre.centred, patience);
            const middle = list.contentY + list.height / 2;
            verify(Math.abs(middle - (40 * 48 + 24)) <= 24, "row 40 in the middle, at " + middle);
            // Later changes never move it again.
            const at = list.contentY;
            centre.currentIndex = 5;
            wait(100);
            compare(list.contentY, at);
        }

        function test_aUserScrollOrNoCurrentRowMeansNoCentring() {
            show(serverList);
            const list = loader.item.list;
            const centre = loader.item.centre;
            wait(100);
            compare(list.contentY, 0, "no current row: no scroll");
            mouseWheel(list, list.width / 2, list.height / 2, 0, -240);
            tryVerify(() => centre.userScrolled, patience);
            tryVerify(() => !list.moving, patience);
            const at = list.contentY;
            centre.currentIndex = 50;
            wait(200);
            verify(!centre.centred);
            compare(list.contentY, at);
        }
    }
}
