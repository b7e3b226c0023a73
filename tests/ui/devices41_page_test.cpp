// The devices page on screen, light and dark, in the narrowest window and at 150 %: the total,
// the rows with "This device" and their dates, "Unlink" in the danger colour, the spinner and the
// waiting buttons while one device is unlinked, the error card and the empty caption.
#include "ui/pal41.h"

#include "support/page_shots.h"
#include "ui/screen41_fixture.h"

#include <QFile>

namespace mirvo::test {
namespace {

// Builds a page around a JavaScript expression spliced in as the device data. The host object
// records what the page asks for: the hwid last unlinked and the number of refreshes, which the
// tests read back through the root item. The expression has to be an object literal in
// parentheses, as the constants below are.
QByteArray devicesPage(const QByteArray &devices)
{
    return R"(
import QtQuick
import Mirvo

Rectangle {
    id: host
    color: Theme41.pal.bg
    property string unlinked: ""
    property int refreshes: 0
    Devices41Page {
        objectName: "page"
        anchors.fill: parent
        devices: )" + devices + R"(
        actions: ({ onDeviceUnlink: hwid => { host.unlinked = hwid; }, onDevicesRefresh: () => { host.refreshes += 1; } })
    }
}
)";
}

const QByteArray kListed = R"js(({ totalText: "Connected devices: 4", loading: false, busy: false, errorText: "", showEmpty: false,
    rows: [ { hwid: "h1", title: "Device", current: false, lastActive: "", registered: "Registered: 01.02.2025\u00a010:00", deleting: false },
            { hwid: "h2", title: "ThinkPad (linux)", current: true, lastActive: "Last active: 05.03.2025\u00a012:07",
              registered: "", deleting: false } ] }))js";

// Two separate flags: busy holds for the whole page, deleting marks the one row being unlinked.
const QByteArray kUnlinking = R"js(({ totalText: "Connected devices: 2", loading: false, busy: true, errorText: "", showEmpty: false,
    rows: [ { hwid: "h1", title: "Device", current: false, lastActive: "", registered: "", deleting: false },
            { hwid: "h2", title: "ThinkPad (linux)", current: true, lastActive: "", registered: "", deleting: true } ] }))js";

// A row is supplied along with the error, so the test can tell a hidden list from one that merely
// has nothing in it.
const QByteArray kFailed = R"js(({ totalText: "Connected devices: 4", loading: false, busy: false,
    errorText: "Could not load devices: Connection refused", showEmpty: false,
    rows: [ { hwid: "h1", title: "Device", current: false, lastActive: "", registered: "", deleting: false } ] }))js";

const QByteArray kEmpty = R"js(({ totalText: "Connected devices: 0", loading: false, busy: false, errorText: "", showEmpty: true, rows: [] }))js";

class Devices41PageTest : public Screen41Fixture {
protected:
    const Pal41 &pal() const { return Pal41::of(GetParam()); }
};

TEST_P(Devices41PageTest, TheListMarksThisDeviceAndUnlinksByItsButton)
{
    show(devicesPage(kListed), kNarrowestWindow);
    const QImage image = shootPage(*view, QStringLiteral("devices41_list"), GetParam());
    EXPECT_EQ(find(QStringLiteral("devicesTotal"))->property("text").toString(), QStringLiteral("Connected devices: 4"));
    EXPECT_EQ(find(QStringLiteral("deviceRow0"))->property("title").toString(), QStringLiteral("Device"));
    QQuickItem *thinkpad = find(QStringLiteral("deviceRow1"));
    EXPECT_EQ(thinkpad->property("title").toString(), QStringLiteral("ThinkPad (linux)"));
    // The current device gets "This device" as its first line, followed by the activity line; the
    // empty registration text must not leave a line behind. The no-break space has to come through
    // unchanged.
    EXPECT_EQ(thinkpad->property("subtitle").toString(),
        QStringLiteral("This device\nLast active: 05.03.2025") + QChar(0x00A0) + QStringLiteral("12:07"));
    // The card draws dividers between its rows only: one for two devices.
    int dividers = 0;
    // Each comparison adds 1 for a visible divider and 0 otherwise. Direct children are enough,
    // since the dividers lie beside the rows in the card.
    for (QQuickItem *item : find(QStringLiteral("devicesList"))->childItems())
        dividers += item->objectName() == QStringLiteral("listCard41Divider") && item->isVisible();
    EXPECT_EQ(dividers, 1);
    EXPECT_FALSE(find(QStringLiteral("devicesEmpty"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("devicesError"))->isVisible());

    // Both rows have their "Unlink" in the danger colour, inside the row and the window.
    for (const QString &name : {QStringLiteral("deviceUnlink0"), QStringLiteral("deviceUnlink1")}) {
        QQuickItem *unlink = find(name);
        EXPECT_TRUE(unlink->isVisible());
        EXPECT_EQ(unlink->property("label").toString(), QStringLiteral("Unlink"));
        // Buttons keep a height of at least 44 px so they stay easy to hit with a finger.
        EXPECT_GE(unlink->height(), 44);
        EXPECT_LT(nearest(image, unlink, pal().danger), 40) << name.toStdString();
        const QRectF box = unlink->mapRectToScene(QRectF(0, 0, unlink->width(), unlink->height()));
        // The right edge may come no closer to the window's edge than the 16 px page margin. The
        // narrowest window is where a long title would first push the button out.
        EXPECT_LE(box.right(), kNarrowestWindow.width() - 16) << "the button stays inside the card";
    }
    // The second button must report h2, which shows that a row passes its own hwid; it also shows
    // that the current device can be unlinked.
    click(find(QStringLiteral("deviceUnlink1")));
    EXPECT_EQ(root->property("unlinked").toString(), QStringLiteral("h2"));
    click(find(QStringLiteral("devicesRefresh")));
    EXPECT_EQ(root->property("refreshes").toInt(), 1);

    // The scaled child repeats the checks above, clicks included, at 150 %; it skips this block so
    // that it does not start another process.
    if (!isScaledShotRun()) {
        const QString me = QStringLiteral("Themes/Devices41PageTest.TheListMarksThisDeviceAndUnlinksByItsButton/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        EXPECT_TRUE(QFile::exists(screenShotPath(QStringLiteral("devices41_list_") + (GetParam() ? "dark" : "light") + "@1.5x")));
    }
}

TEST_P(Devices41PageTest, WhileOneDeviceIsUnlinkedEveryButtonWaits)
{
    show(devicesPage(kUnlinking), kNarrowestWindow);
    shootPage(*view, QStringLiteral("devices41_unlinking"), GetParam());
    // In the row being unlinked the spinner takes the button's place; the other row keeps its
    // button and shows no spinner.
    EXPECT_TRUE(find(QStringLiteral("deviceUnlinking1"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("deviceUnlink1"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("deviceUnlinking0"))->isVisible());
    // Row 0 is not being deleted, yet its button has to ignore the click because the page is busy.
    // Untouched host properties show that neither click got through.
    click(find(QStringLiteral("deviceUnlink0")));
    click(find(QStringLiteral("devicesRefresh")));
    EXPECT_EQ(root->property("unlinked").toString(), QString());
    EXPECT_EQ(root->property("refreshes").toInt(), 0);
    // Checks that the buttons really have no action, since unchanged counters alone could also
    // mean that the clicks missed them.
    EXPECT_FALSE(find(QStringLiteral("deviceUnlink0"))->property("hasAction").toBool());
    EXPECT_FALSE(find(QStringLiteral("devicesRefresh"))->property("hasAction").toBool());
}

TEST_P(Devices41PageTest, AFailedLoadShowsItsMessageInsteadOfTheRows)
{
    show(devicesPage(kFailed), kNarrowestWindow);
    const QImage image = shootPage(*view, QStringLiteral("devices41_failed"), GetParam());
    QQuickItem *message = find(QStringLiteral("devicesErrorText"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("Could not load devices: Connection refused"));
    // The limit is wider than the 40 used for the buttons: thin letters blend with the card behind
    // them, so few pixels carry the pure colour.
    EXPECT_LT(nearest(image, message, pal().danger), 60);
    EXPECT_FALSE(find(QStringLiteral("devicesList"))->isVisible());
    // Retry has no action of its own; it goes through the same refresh callback, so the host
    // counts one refresh.
    click(find(QStringLiteral("devicesRetry")));
    EXPECT_EQ(root->property("refreshes").toInt(), 1);

    // Loads a new page, so the lookups below find its items and no longer those of the failed one.
    show(devicesPage(kEmpty), kNarrowestWindow);
    shootPage(*view, QStringLiteral("devices41_empty"), GetParam());
    EXPECT_EQ(find(QStringLiteral("devicesTotal"))->property("text").toString(), QStringLiteral("Connected devices: 0"));
    // An empty list hides the card itself, so no bare frame is left around the caption.
    EXPECT_TRUE(find(QStringLiteral("devicesEmpty"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("devicesList"))->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Themes, Devices41PageTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
