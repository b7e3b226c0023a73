import QtQuick
import QtTest
import Mirvo

// The Subscription tab's pieces with real keys and clicks: the link card of the transfer page and
// the account page filled from a fixture of the shell's account state.
Desktop41Scope {
    id: root
    width: 420
    height: 900

    property var checks: []

    SubRow41 {
        id: card
        width: 388
        x: 16
        row: ({ link: undefined, info: undefined, checking: false, error: undefined, updateFailed: false })
        checkAction: (link) => root.checks.push(link)
    }

    Account41Page {
        id: accountPage
        y: 420
        width: 420
        height: 480
        account: ({ signedIn: true, hasSubscription: true, accessUnavailable: false, tariffName: "Pro",
                    expiresAt: new Date(Date.now() + 20 * 86400000), devicesText: "2 / 5", trafficText: "3.0 GB / 50.0 GB",
                    optionNames: ["Extra devices"], autoRenewEnabled: false, autoRenewBusy: false,
                    accountName: "ann@example.org", refreshing: false, loading: false })
    }

    TestCase {
        name: "Subscription41"
        when: windowShown

        function item(parent, name) { return findChild(parent, name); }
        function field() { return item(card, "subRowField"); }
        function check() { return item(card, "subRowCheck"); }

        function init() {
            root.checks = [];
            card.locked = false;
            card.row = { link: undefined, info: undefined, checking: false, error: undefined, updateFailed: false };
            field().text = "";
        }

        function test_checkFollowsTheFieldAndTheLock() {
            field().forceActiveFocus();
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Space);
            verify(!check().hasAction, "blanks only");
            field().text = "https://a.example/s ";
            keyClick(Qt.Key_End);
            verify(check().hasAction);
            mouseClick(check());
            compare(root.checks, ["https://a.example/s"]);
            verify(!field().activeFocus, "the check releases the keyboard");

            card.locked = true;
            verify(!check().hasAction, "locked with a valid link");
            verify(field().enabled, "still editable while locked");
            field().forceActiveFocus();
            keyClick(Qt.Key_Return);
            compare(root.checks.length, 1);

            card.locked = false;
            keyClick(Qt.Key_Return);
            compare(root.checks.length, 2, "Enter in the field submits");

            card.row = { link: undefined, info: undefined, checking: true, error: undefined, updateFailed: false };
            compare(check().label, "Checking…");
            verify(!field().enabled);
        }

        function test_aNewLinkReplacesOnlyTextTheUserDidNotType() {
            card.row = { link: "https://old.example/s", checking: false, updateFailed: false };
            compare(field().text, "https://old.example/s");
            card.row = { link: "https://new.example/s", checking: false, updateFailed: false };
            compare(field().text, "https://new.example/s", "untouched: follows the model");

            field().text = "https://mine.example/s";
            card.row = { link: "https://third.example/s", checking: false, updateFailed: false };
            compare(field().text, "https://mine.example/s", "the user's own text stays");
        }

        function test_theBannersOfACheck() {
            const saved = { validUntil: undefined, usedBytes: undefined, totalBytes: undefined, serverCount: 3 };
            card.row = { link: "https://a.example/s", info: saved, checking: false, error: undefined, updateFailed: false };
            verify(!item(card, "subRowError").visible);
            compare(item(card, "subRowValid").title, "Subscription is valid");

            card.row = { link: undefined, info: undefined, checking: false, error: "Could not download the subscription: Network error.", updateFailed: false };
            verify(item(card, "subRowError").visible);
            compare(item(card, "subRowError").body, "Could not download the subscription: Network error.");
            verify(!item(card, "subRowValid").visible, "no primary: the error alone");
            verify(!item(card, "subRowUpdateFailed").visible);

            card.row = { link: "https://a.example/s", info: saved, checking: false, error: "No servers.", updateFailed: true };
            compare(item(card, "subRowError").body, "No servers.\nThe saved subscription keeps working.");
            verify(item(card, "subRowValid").visible);
            compare(item(card, "subRowValid").title, "Saved subscription", "not the link just checked");
            verify(item(card, "subRowUpdateFailed").visible);
            verify(!item(card, "subRowRefused").visible);

            // Saved another way, a list the check refuses is never called valid.
            card.row = { link: "https://a.example/s", info: saved, checking: false, error: undefined, updateFailed: false,
                         refusal: "The subscription has no server group for mobile networks (LTE)." };
            compare(item(card, "subRowValid").title, "Saved subscription");
            verify(item(card, "subRowRefused").visible);
            compare(item(card, "subRowRefused").body,
                    "The subscription has no server group for mobile networks (LTE).\nIts servers connect with the manual server choice.");
        }

        function test_theAccountPageShowsTheFixture() {
            compare(item(accountPage, "accountDevicesRow").value, "2 / 5");
            compare(item(accountPage, "accountTrafficRow").value, "3.0 GB / 50.0 GB");
            compare(item(accountPage, "accountName").title, "ann@example.org");
            compare(item(accountPage, "accountSubscriptionRow").subtitle, "Pro");
            verify(!item(accountPage, "accountUnavailable").visible);
            compare(item(accountPage, "accountAutoRenew").switchValue, false);
            compare(item(accountPage, "accountRenew").kind, Kit41.Out);

            accountPage.account = { signedIn: true, hasSubscription: false, accessUnavailable: false, optionNames: [],
                                autoRenewBusy: false, refreshing: false, loading: false };
            verify(item(accountPage, "accountUnavailable").visible);
            verify(!item(accountPage, "accountAutoRenew").visible, "no switch without a known state");
            compare(item(accountPage, "accountName").title, "Mirvo account");

            // Signed out in code mode: the code field, and "Sign in" only once six digits are in.
            accountPage.signInAction = () => {};
            accountPage.account = { signedIn: false, appCodeMode: true, appCodeReady: false, loading: false };
            verify(item(accountPage, "accountAppCode").visible);
            verify(!item(accountPage, "accountEmail").visible);
            verify(!item(accountPage, "accountSignIn").hasAction);
            accountPage.account = { signedIn: false, appCodeMode: true, appCodeReady: true, loading: false };
            verify(item(accountPage, "accountSignIn").hasAction);
            compare(item(accountPage, "accountToggleMode").label, "Sign in with email and password");
        }
    }
}
