// The home page on screen: fixture models of every state rendered offscreen and probed.

#include "core/app_assets.h"
#include "domain/auto41_protocol.h"
#include "features/shell/tunnel_failure_text.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"
#include "ui/desktop_window_chrome.h"
#include "ui/fonts41.h"
#include "ui/motion41.h"
#include "ui/pal41.h"
#include "ui/theme41.h"

#include <QDir>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "support/page_shots.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mirvo;

namespace {

// The map has the keys the page reads from a model's copy. Mind the order of the arguments: act
// comes before bubble, and since all of them are plain strings, swapping two still compiles.
QVariantMap copyOf(const char *label, const char *main, const char *tone, const char *act, const char *bubble)
{
    return {{"label", label}, {"main", main}, {"tone", tone}, {"sub", ""}, {"bubble", bubble},
            {"buttonLabel", QStringLiteral("Power")}, {"act", act}};
}

// A model of the given state as the shell would build it, with an active subscription.
QVariantMap fixture(const QString &state)
{
    // These entries are common to all states; the chain below adds the copy and whatever else a
    // state needs, and a test may overwrite keys afterwards. An end 20 days ahead keeps the card
    // at "Subscription active", while one only half an hour ahead would read "Subscription ending
    // soon". A state name the chain does not know leaves the model without a copy.
    QVariantMap m {{"state", state}, {"pingText", "—"}, {"downText", "0 B"}, {"upText", "0 B"},
                   {"serverMode", "auto"}, {"switching", false}, {"loading", false},
                   {"subSummary", QVariantMap {{"status", "active"},
                                               {"until", QDateTime::currentDateTimeUtc().addDays(20)}}}};
    if (state == u"off")
        m["copy"] = copyOf("Disconnected", "VPN is off", "ink", "none", "Hi! Tap the button\nand I'll connect you");
    else if (state == u"connecting")
        m["copy"] = copyOf("Connecting", "Connecting…", "warn", "cancel", "Hold on,\nlooking for a line…");
    else if (state == u"on") {
        m["copy"] = copyOf("Connected", "Protected", "on", "pickServer", "All set!\nYou are protected");
        // The start is 3 h 7 min 9 s before this call, so the page shows 03:07:09 or slightly
        // later, depending on how long the window takes to appear.
        m["connectedSince"] = QDateTime::currentDateTimeUtc().addSecs(-(3 * 3600 + 7 * 60 + 9));
        // The memory tile depends on this entry: the "off" model has none, and the tile goes away
        // when that model replaces this one.
        m["memText"] = "38 MB";
        m["pingText"] = "120 ms";
        m["exitIso"] = "DE";
        m["exitCountry"] = "Germany";
        m["internetOk"] = true;
    } else if (state == u"disconnecting") {
        m["copy"] = copyOf("Disconnecting", "Disconnecting…", "warn", "none", "See you soon!");
        m["memText"] = "38 MB";
    } else if (state == u"error")
        m["copy"] = copyOf("Error", "Could not connect", "bad", "retry", "Something went wrong.\nLet's try again?");
    else if (state == u"blocked")
        m["copy"] = copyOf("VPN stopped", "Traffic blocked", "bad", "reconnectOrTurnOff", "The core stopped.\nNothing leaks");
    else if (state == u"nosub") {
        m["copy"] = copyOf("No subscription", "Add a subscription", "warn", "login", "I need a subscription\nto work");
        // Replaces the active summary set above, so that the card's title changes together with
        // the state.
        m["subSummary"] = QVariantMap {{"status", "none"}};
    }
    return m;
}

// Loads the real Home41Page.qml into a window with show() and then looks at it from outside:
// through item properties, through mouse clicks and through the pixels of a grabbed picture. The
// page holds the items of both tiers at once, so a test that cares about what the user sees uses
// findShown() or filters items() with shown(), while find() also returns hidden items.
class Home41PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The static local registers the fonts once per process, although gtest calls this
        // function again for the derived suite. It runs before the first window, so text is
        // measured with the fonts the page is meant to have.
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void TearDown() override
    {
        // Motion and theme are shared by the whole process. Without this, a test that reduces
        // motion or shows the dark theme would change the pictures and running animations of the
        // next one, even after a failed ASSERT.
        Motion41::instance().setReduceMotion(false);
        Theme41::instance().setDark(false);
    }

    // The page in a window of the given size, showing `model`.
    std::unique_ptr<QQuickView> show(const QVariant &model, QSize size = {400, 812}, bool dark = true)
    {
        // The theme is chosen before the page is loaded, so its first frame already has the right
        // colours.
        Theme41::instance().setDark(dark);
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Initial properties must be set before setSource(), which creates the root object.
        // m_actions is a plain QObject without any handlers; the tests that press buttons put a
        // recording object in its place first.
        view->setInitialProperties({{"model", model}, {"actions", QVariant::fromValue<QObject *>(&m_actions)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Mirvo/features/v41/home/Home41Page.qml")));
        // Each load error fails the test with its own text. Without a root object the caller gets
        // a null pointer and stops at its ASSERT_TRUE(view), instead of crashing in find().
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        if (!view->rootObject())
            return nullptr;
        view->resize(size);
        view->show();
        // Positions, focus and grabbed pictures need a window that is really exposed. This is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        return view;
    }

    static QQuickItem *find(QQuickView &view, const QString &name)
    {
        // Searches the tree of QObject children and does not look at visibility. A missing name
        // throws, which gtest reports as a failure of the test, so callers need no null check.
        auto *item = view.rootObject()->findChild<QQuickItem *>(name);
        if (!item)
            throw std::runtime_error("no item " + name.toStdString());
        return item;
    }
    // Every item of the visual tree (repeated items are not children of the page as objects).
    static QList<QQuickItem *> items(QQuickItem *root)
    {
        // The list is both result and queue: each visited item appends its children, so parents
        // come before children and siblings keep their order. The loop goes by index because
        // append() may move the storage. The expected button lists in the tests rely on this
        // order.
        QList<QQuickItem *> out {root};
        for (qsizetype i = 0; i < out.size(); ++i)
            out.append(out[i]->childItems());
        return out;
    }
    static bool shown(QQuickItem *item)
    {
        // Walks up to the top item, so a child of a switched-off tier counts as hidden. An item of
        // zero height or one scrolled out of the window still passes, which is why tests about
        // visible words also check the height and the lower edge.
        for (QQuickItem *up = item; up; up = up->parentItem()) {
            if (!up->isVisible())
                return false;
        }
        return true;
    }
    // The first item of that name that is shown (the page holds both tiers).
    static QQuickItem *findShown(QQuickView &view, const QString &name)
    {
        for (QQuickItem *item : items(view.rootObject())) {
            if (item->objectName() == name && shown(item))
                return item;
        }
        // Throwing also lets a test state that something is absent, with EXPECT_THROW on
        // std::runtime_error.
        throw std::runtime_error("no visible item " + name.toStdString());
    }

    static QImage grab(QQuickView &view, const QString &name)
    {
        // Gives the layout and short transitions time to finish, so that the pixels probed
        // afterwards belong to the settled page.
        QTest::qWait(400);
        QImage image = view.grabWindow();
        // The picture is written only when the variable names a folder; the returned image is the
        // same either way.
        if (const QString dir = qEnvironmentVariable("MIRVO_KIT_SHOTS"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(dir + u'/' + name + QStringLiteral(".png"));
        }
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    // The uptime shown is `start` or up to ten seconds after it (same hour and minute here).
    static ::testing::AssertionResult uptimeFrom(QQuickView &view, const QString &start)
    {
        const QString shown = findShown(view, QStringLiteral("statusUptime"))->property("text").toString();
        // Compares "hh:mm:" as text and only the seconds as numbers: from 03:07:09, a shown
        // 03:07:12 is 3 late and passes. The minute must not roll over within the allowance, so a
        // start should have at most 49 seconds; the tests use 09 and 03.
        const int late = shown.right(2).toInt() - start.right(2).toInt();
        if (shown.left(6) == start.left(6) && late >= 0 && late <= 10)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "uptime " << shown.toStdString() << ", expected from " << start.toStdString();
    }
    static QPointF scenePoint(QQuickItem *item, QPointF local) { return item->mapToScene(local); }
    // Takes a scene point as a pixel position, which holds while one scene unit is one pixel. The
    // alpha is forced to opaque, and near() then compares only red, green and blue.
    static QRgb at(const QImage &image, QPointF p) { return image.pixel(int(p.x()), int(p.y())) | 0xFF000000; }
    // Each channel is compared alone, so 100 against 124 still matches and 125 does not. The
    // allowance covers smoothed edges and blending, which rarely hit a palette colour exactly.
    static bool near(QRgb a, QRgb b, int tolerance = 24)
    {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
            && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    }

    QObject m_actions;
};

TEST_F(Home41PageTest, EveryStateShowsItsLook)
{
    // The expected colours come from the dark palette because show() uses the dark theme unless
    // told otherwise.
    const Pal41 &pal = Pal41::dark;
    // One row per state: the colours of the power button's ring and disc, of the bubble's edge and
    // of the main words, then the status icon and the action buttons in the order items() meets
    // them. "disconnecting" expects no button at all.
    const struct {
        const char *state;
        QRgb ring, fill, bubble, main;
        const char *icon;
        QStringList buttons;
    } cases[] = {
        {"off", pal.faint, pal.card, pal.line, pal.text, "off", {"homeAction_servers"}},
        {"connecting", pal.line, pal.card, pal.warnLine, pal.warn, "busy", {"homeAction_power"}},
        {"on", pal.accentInk, pal.accent, pal.accent, pal.accentInk, "on", {"homeAction_change", "homeAction_servers"}},
        {"disconnecting", pal.warnLine, pal.card, pal.warnLine, pal.warn, "busy", {}},
        {"error", pal.danger, pal.card, pal.danger, pal.danger, "warn", {"homeAction_power", "homeAction_servers"}},
        {"blocked", pal.danger, pal.card, pal.danger, pal.danger, "warn", {"homeAction_power", "homeAction_turnOff"}},
        {"nosub", pal.warnLine, pal.card, pal.warnLine, pal.warn, "warn", {"homeAction_signIn"}},
    };
    Motion41::instance().setReduceMotion(true); // still pictures: no pulse or turning arc
    for (const auto &c : cases) {
        const QString state = QString::fromLatin1(c.state);
        SCOPED_TRACE(c.state);
        const QVariantMap model = fixture(state);
        auto view = show(model);
        ASSERT_TRUE(view);
        const QImage shot = grab(*view, QStringLiteral("home-") + state);

        QQuickItem *circle = find(*view, QStringLiteral("powerCircle"));
        const QPointF centre = scenePoint(circle, {circle->width() / 2, circle->height() / 2});
        // The layout may draw the button smaller than its own 128 px, so the probe distances are
        // scaled with it. Drawn 96 px wide, s is 0.75 and the ring is probed 46.5 px above the
        // centre instead of 62.
        const double s = circle->mapRectToScene(circle->boundingRect()).width() / 128;
        // With a radius of 64, a point 62 from the centre lies 2 px inside the rim, on the ring.
        EXPECT_TRUE(near(at(shot, centre + QPointF(0, -62 * s)), c.ring)) << Qt::hex << at(shot, centre + QPointF(0, -62 * s));
        // A point 46 to the side lies well inside the ring, on the disc's fill. The actual colour
        // is printed in hex if the match fails.
        EXPECT_TRUE(near(at(shot, centre + QPointF(46 * s, 0)), c.fill)) << Qt::hex << at(shot, centre + QPointF(46 * s, 0));

        QQuickItem *bubble = find(*view, QStringLiteral("homeBubble"));
        // Half way along the top and 1.5 px down is on the bubble's outline and clear of its
        // corners and text.
        EXPECT_TRUE(near(at(shot, scenePoint(bubble, {bubble->width() / 2, 1.5})), c.bubble));

        QQuickItem *label = findShown(*view, QStringLiteral("statusLabel"));
        // The page shows the label in capitals, so "Disconnected" in the model is expected as
        // "DISCONNECTED".
        EXPECT_EQ(label->property("text").toString(), model["copy"].toMap()["label"].toString().toUpper());
        EXPECT_EQ(findShown(*view, QStringLiteral("statusIcon"))->property("name").toString(), c.icon);
        EXPECT_EQ(findShown(*view, QStringLiteral("statusMain"))->property("color").value<QColor>().rgba(), c.main);

        QStringList buttons;
        for (QQuickItem *item : items(view->rootObject())) {
            // Both tiers can have a button of the same name. Without shown() the hidden row would
            // be counted too, and the comparison with the row's exact list would fail.
            if (item->objectName().startsWith(u"homeAction_") && shown(item))
                buttons << item->objectName();
        }
        EXPECT_EQ(buttons, c.buttons);

        const QString title = findShown(*view, QStringLiteral("subCardTitle"))->property("text").toString();
        EXPECT_EQ(title, state == u"nosub" ? "No subscription added" : "Subscription active");
    }
}

// The page acts only through what it is given: the action row and the power button call the
// actions, "All servers" opens the servers route.
TEST_F(Home41PageTest, ButtonsActThroughTheActionsAndTheNavigation)
{
    auto view = show(fixture(QStringLiteral("on")));
    ASSERT_TRUE(view);
    // The handlers close over one array, so taps holds the calls of both actions and nav in the
    // order they happened. The expected list below therefore checks the order as well as the
    // calls.
    QJSValue record = view->engine()->evaluate(QStringLiteral(
        "(function() { const taps = []; return { taps: taps,"
        "  actions: { onPower() { taps.push('power') }, onChangeServer() { taps.push('change') } },"
        "  nav: { open(route) { taps.push('open ' + route) } } } })()"));
    // The objects are exchanged after loading, so the test also needs the page to look up its
    // handlers at the press and not to keep the first ones.
    view->rootObject()->setProperty("actions", QVariant::fromValue(record.property(QStringLiteral("actions"))));
    view->rootObject()->setProperty("nav", QVariant::fromValue(record.property(QStringLiteral("nav"))));

    for (const char *name : {"homeAction_change", "homeAction_servers", "homePower"}) {
        QQuickItem *button = findShown(*view, QString::fromLatin1(name));
        // A real click at the button's centre in window coordinates goes through the whole scene,
        // so a button that is covered or outside the window would not record a tap.
        const QPoint centre = scenePoint(button, {button->width() / 2, button->height() / 2}).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre);
    }
    // The route arrives in JavaScript as a number, so the expected text is built from the enum's
    // value and does not break if the values are renumbered.
    const QStringList expected {QStringLiteral("change"), QStringLiteral("open %1").arg(int(Shell41Nav::Servers)),
        QStringLiteral("power")};
    EXPECT_EQ(record.property(QStringLiteral("taps")).toVariant().toStringList(), expected);
}

// Blocked by the kill switch, the shell's own texts in either theme and tier: the words say so,
// and the row offers Reconnect (the power action) and Turn off.
TEST_F(Home41PageTest, BlockedOffersReconnectAndTurnOff)
{
    // The tall window in English and light, the short one in Russian and dark.
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "short, dark, Russian" : "tall, light, English");
        // The language is installed for the whole process and before the page is created, so that
        // the page's own texts match the copy made below. The cast gives both branches of the
        // conditional a common pointer type.
        AppL10n::install(russian ? std::shared_ptr<const AppL10n>(std::make_shared<AppL10nRu>())
                                 : std::make_shared<AppL10nEn>());
        Shell41Model m;
        m.state = Home41State::blocked;
        // The copy is worked out from the model, so the state has to be set first.
        m.copy = Home41Copy::of(russian, m);
        auto view = show(QVariant::fromValue(m), russian ? QSize(384, 538) : QSize(400, 812), russian);
        ASSERT_TRUE(view);
        grab(*view, QStringLiteral("home-blocked-") + (russian ? QStringLiteral("ru") : QStringLiteral("en")));
        EXPECT_EQ(findShown(*view, QStringLiteral("statusMain"))->property("text").toString(),
            russian ? QStringLiteral("Трафик заблокирован") : QStringLiteral("Traffic blocked"));
        QJSValue record = view->engine()->evaluate(QStringLiteral(
            "(function() { const taps = []; return { taps: taps,"
            "  actions: { onPower() { taps.push('power') }, onTurnOff() { taps.push('turnOff') } } } })()"));
        view->rootObject()->setProperty("actions", QVariant::fromValue(record.property(QStringLiteral("actions"))));
        for (const char *name : {"homeAction_power", "homeAction_turnOff"}) {
            QQuickItem *button = findShown(*view, QString::fromLatin1(name));
            const QPoint centre = scenePoint(button, {button->width() / 2, button->height() / 2}).toPoint();
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre);
        }
        // Reconnect has no handler of its own: the button homeAction_power calls onPower, just as
        // the big button does.
        EXPECT_EQ(record.property(QStringLiteral("taps")).toVariant().toStringList(),
            QStringList({QStringLiteral("power"), QStringLiteral("turnOff")}));
    }
    // TearDown() resets only motion and theme, so the language of the last round, Russian, has to
    // be put back here for the tests that expect English words.
    AppL10n::install(std::make_shared<AppL10nEn>());
}

// On the desktop Tab goes to the power button first, then along the action row of the tier on
// screen; the other tier's buttons are never visited.
TEST_F(Home41PageTest, TabVisitsThePowerButtonThenTheShownActionRow)
{
    // The two heights give the normal and the compact tier, whose action rows are separate items
    // with equal names.
    for (const QSize size : {QSize(400, 812), QSize(400, 560)}) {
        SCOPED_TRACE(size.height());
        auto view = show(fixture(QStringLiteral("on")), size);
        ASSERT_TRUE(view);
        // The page enters the window again, now inside the desktop layout.
        Desktop41Scope scope;
        scope.setSize(size);
        view->rootObject()->setParentItem(&scope);
        scope.setParentItem(view->contentItem());
        QStringList order;
        // Asks the scope for its order directly, without sending Tab keys. A button of the hidden
        // tier would appear as a repeated name and make the list too long.
        for (QQuickItem *control : scope.tabOrder())
            order << control->objectName();
        EXPECT_EQ(order, (QStringList {"powerFocus", "homeAction_change", "homeAction_servers"}));
        // The scope is declared after the view and so dies first. The page goes back to the
        // window's content item before that, so it is not left hanging from a destroyed parent
        // item.
        view->rootObject()->setParentItem(view->contentItem());
    }
}

TEST_F(Home41PageTest, TilesGradesUptimeAndMemory)
{
    QVariantMap model = fixture(QStringLiteral("on"));
    model["pingText"] = "801 ms";
    // The fixture sets no grade for the ping. With "bad" the value is expected in the light
    // palette's danger colour, as this page is shown in the light theme.
    model["pingLevel"] = "bad";
    auto view = show(model, {400, 812}, false);
    ASSERT_TRUE(view);
    grab(*view, QStringLiteral("home-on-light"));
    // The clock runs from the fixture's start time: a loaded machine may show a later second.
    EXPECT_TRUE(uptimeFrom(*view, QStringLiteral("03:07:09")));
    EXPECT_NO_THROW(findShown(*view, QStringLiteral("tile_memory")));
    QQuickItem *ping = findShown(*view, QStringLiteral("tile_ping"));
    // Each tile names its value "tileValue", so the search starts at the tile and not at the page,
    // where the first match could belong to another tile.
    const QQuickItem *value = ping->findChild<QQuickItem *>(QStringLiteral("tileValue"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->property("color").value<QColor>().rgba(), Pal41::light.danger);

    // A new reading, as the shell sends one every second, changes the texts in the same tiles.
    QQuickItem *down = findShown(*view, QStringLiteral("tile_down"));
    model["downText"] = "1.2 MB";
    view->rootObject()->setProperty("model", model);
    QTest::qWait(50);
    // The same pointer as before the update means the tile was kept and only its text changed.
    // Rebuilding the tiles for each reading would give a new item here.
    EXPECT_EQ(findShown(*view, QStringLiteral("tile_down")), down);
    EXPECT_EQ(down->findChild<QQuickItem *>(QStringLiteral("tileValue"))->property("text").toString(), u"1.2 MB");

    // Off drops the memory tile, quietly.
    static QStringList warnings;
    // A handler must be a plain function pointer, so the lambda can capture nothing and writes to
    // a static list. The list outlives the test and is cleared in case the test runs twice in one
    // process.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            warnings.append(text);
    });
    // This model lacks the keys that only "on" has, such as memText and connectedSince. A binding
    // that still reads one of them while its tile is going away would log a warning, and the
    // handler would catch it.
    view->rootObject()->setProperty("model", fixture(QStringLiteral("off")));
    QTest::qWait(50);
    // The old handler returns before the checks, so their messages and those of later tests take
    // the usual path.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList());
    EXPECT_THROW(findShown(*view, QStringLiteral("tile_memory")), std::runtime_error);
    EXPECT_NO_THROW(findShown(*view, QStringLiteral("tile_up")));
}

TEST_F(Home41PageTest, NarrowShortWindowScalesTheButton)
{
    auto view = show(fixture(QStringLiteral("off")), {360, 568});
    ASSERT_TRUE(view);
    grab(*view, QStringLiteral("home-off-568"));
    // 128 px scaled by 0.7 gives 89.6. The implicit width is what the button asks the layout for,
    // so the column really gets the room and the button is not merely drawn smaller.
    EXPECT_NEAR(find(*view, QStringLiteral("homePower"))->implicitWidth(), 89.6, 1e-9);
}

// The Mode page promises that Home names a manual choice: it does in the tall window's tier and
// in the short window's compact one (the page's height in the program's window at its least), on
// screen; the compact tier leaves the automatic mode unnamed.
TEST_F(Home41PageTest, TheManualChoiceIsNamedInEitherTier)
{
    // Each size is paired with both modes. The compact flag is checked too, because a change in
    // the layout's limits could otherwise move both sizes into one tier without notice.
    const struct {
        QSize size;
        const char *mode;
        bool compact;
        const char *line;
    } cases[] = {
        {{400, 812}, "manual", false, "Manual server choice"},
        {{400, 812}, "auto", false, "The server is chosen automatically"},
        {{384, 538}, "manual", true, "Manual server choice"},
        {{384, 538}, "auto", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.compact ? " compact" : " normal"));
        QVariantMap model = fixture(QStringLiteral("off"));
        model["serverMode"] = QString::fromLatin1(c.mode);
        auto view = show(model, c.size, false);
        ASSERT_TRUE(view);
        EXPECT_EQ(find(*view, QStringLiteral("homeLayout"))->property("compact").toBool(), c.compact);
        QStringList lines;
        for (QQuickItem *item : items(view->rootObject())) {
            const QString name = item->objectName();
            // The two tiers name their line differently. A line may be visible and yet folded to
            // zero height, so the height decides whether anything can be read.
            if ((name == u"homeModeLine" || name == u"homeModeLineCompact") && shown(item) && item->height() > 0) {
                lines << item->property("text").toString();
                EXPECT_LE(item->mapToScene(QPointF(0, item->height())).y(), c.size.height()) << "on screen unscrolled";
            }
        }
        // Joining the lines makes a second visible line fail as well, since no expected text
        // contains the separator.
        EXPECT_EQ(lines.join(u'|'), QString::fromLatin1(c.line));
        if (c.compact && *c.line)
            grab(*view, QStringLiteral("home-manual-compact"));
    }
}

TEST_F(Home41PageTest, ErrorShakesOnceAndReduceMotionStopsEveryDriver)
{
    // The page begins in "off", so that the move to "error" is a change of state; the shake
    // belongs to that change.
    auto view = show(fixture(QStringLiteral("off")));
    ASSERT_TRUE(view);
    QObject *shake = find(*view, QStringLiteral("homePower"))->findChild<QObject *>(QStringLiteral("powerShake"));
    ASSERT_TRUE(shake);
    view->rootObject()->setProperty("model", fixture(QStringLiteral("error")));
    // Read straight after the property is set, without an event loop in between: the shake has to
    // start with the change itself.
    EXPECT_TRUE(shake->property("running").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shake->property("running").toBool(); }, mirvo::test::kPatienceMs));
    // This is a new map with the same state, as a repeated update from the shell would be. It must
    // not shake the button again.
    view->rootObject()->setProperty("model", fixture(QStringLiteral("error")));
    EXPECT_FALSE(shake->property("running").toBool());

    QObject *clock = find(*view, QStringLiteral("homePower"))->findChild<QObject *>(QStringLiteral("powerClock"));
    ASSERT_TRUE(clock);
    view->rootObject()->setProperty("model", fixture(QStringLiteral("connecting")));
    EXPECT_TRUE(clock->property("running").toBool());
    // Motion is reduced while the clock is running, so the running animation has to stop, not just
    // later ones. The ring's start angle has to return to 0 and not freeze part of the way round.
    Motion41::instance().setReduceMotion(true);
    EXPECT_FALSE(clock->property("running").toBool());
    EXPECT_EQ(find(*view, QStringLiteral("powerRing"))->property("startAngle").toDouble(), 0.0);
    // The state changes from "connecting" to "error", which shook the button at the start of this
    // test after "off"; with reduced motion it stays still.
    view->rootObject()->setProperty("model", fixture(QStringLiteral("error")));
    EXPECT_FALSE(shake->property("running").toBool());
    view->rootObject()->setProperty("model", fixture(QStringLiteral("on")));
    EXPECT_FALSE(clock->property("running").toBool());
}

// The connected glow breathes by moving, scaling and fading one picture, which is never painted
// again, and stops while the button is out of sight.
TEST_F(Home41PageTest, TheGlowBreathesWithoutPaintingAgainAndRestsOutOfSight)
{
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto view = show(fixture(QStringLiteral("on")), {400, 812}, dark);
        ASSERT_TRUE(view);
        QQuickItem *button = find(*view, QStringLiteral("homePower"));
        QQuickItem *glow = find(*view, QStringLiteral("powerGlow"));
        QObject *pulse = button->findChild<QObject *>(QStringLiteral("powerPulse"));
        ASSERT_TRUE(pulse);
        EXPECT_TRUE(pulse->property("running").toBool());
        // Waits until the pulse has moved the clock by itself, so the hand-set values below act on
        // a button whose animation is known to work.
        EXPECT_TRUE(QTest::qWaitFor([&] { return button->property("clock").toDouble() > 0; }, mirvo::test::kPatienceMs));

        // The spy is made after the first frames, so the first painting does not count. It listens
        // to the glow's changed() signal, which stands for a repaint here.
        QSignalSpy repaints(glow, SIGNAL(changed()));
        // Writing the clock by hand puts the glow at an exact point of its breath. The values are
        // read at once, before the running animation can take its next step.
        button->setProperty("clock", 0.0); // pulse 0
        const double lowScale = glow->scale();
        const double lowOpacity = glow->opacity();
        const double lowY = glow->y();
        button->setProperty("clock", 1.0 / 18); // pulse 1: the widest, strongest glow as painted
        EXPECT_EQ(repaints.size(), 0);
        EXPECT_NEAR(glow->scale(), 1.0, 1e-9);
        EXPECT_NEAR(glow->opacity(), 1.0, 1e-6);
        // The glow's edge at 64 + blur / 2 from the centre: blur 28 → 42 dark, 24 → 34 light.
        EXPECT_NEAR(lowScale, dark ? 78.0 / 85 : 76.0 / 81, 1e-9);
        EXPECT_LT(lowOpacity, 1.0);
        // In the light theme the glow also sinks by 2 px from the weakest to the strongest point;
        // in the dark theme it stays centred.
        EXPECT_NEAR(glow->y() - lowY, dark ? 0.0 : 2.0, 1e-9);

        // Hiding the page's root stops the pulse at once although the window itself stays open,
        // and showing it again starts the pulse without a new model.
        view->rootObject()->setVisible(false);
        EXPECT_FALSE(pulse->property("running").toBool());
        view->rootObject()->setVisible(true);
        EXPECT_TRUE(pulse->property("running").toBool());
    }
}

// While the glow breathes, its steps are frames the window draws anyway: the uptime moves on with
// them and keeps no clock of its own, which would draw a frame more each second. Without the
// breath (less motion) its own second runs again; out of sight nothing runs.
TEST_F(Home41PageTest, TheUptimeMovesOnWithTheGlowsStepsWhileItBreathes)
{
    auto view = show(fixture(QStringLiteral("on")));
    ASSERT_TRUE(view);
    QObject *pulse = find(*view, QStringLiteral("homePower"))->findChild<QObject *>(QStringLiteral("powerPulse"));
    QQuickItem *uptime = findShown(*view, QStringLiteral("statusUptime"));
    // The uptime text has a clock of its own as a child, found here so that the test can tell who
    // moves the text.
    QObject *ownClock = uptime->findChild<QObject *>(QStringLiteral("uptimeClock"));
    ASSERT_TRUE(pulse && ownClock);
    ASSERT_TRUE(pulse->property("running").toBool());

    const auto runsAlone = [&] { return ownClock->property("running").toBool(); };
    const QString before = uptime->property("text").toString();
    EXPECT_FALSE(runsAlone());
    // The text changes while the uptime's own clock stands still before and after, so the change
    // must have come with the glow's steps.
    EXPECT_TRUE(QTest::qWaitFor([&] { return uptime->property("text").toString() != before; }, mirvo::test::kPatienceMs))
        << "the uptime stayed at " << before.toStdString();
    EXPECT_FALSE(runsAlone());

    // Exactly one of the two drivers runs while the page is in sight: reducing motion hands the
    // uptime over to its own clock, and allowing motion again hands it back.
    Motion41::instance().setReduceMotion(true);
    EXPECT_FALSE(pulse->property("running").toBool());
    EXPECT_TRUE(runsAlone());
    Motion41::instance().setReduceMotion(false);
    EXPECT_FALSE(runsAlone());

    view->rootObject()->setVisible(false);
    EXPECT_FALSE(pulse->property("running").toBool());
    EXPECT_FALSE(runsAlone());
}

TEST_F(Home41PageTest, CardVariantsInBothTiers)
{
    QVariantMap model = fixture(QStringLiteral("off"));
    // Half an hour is less than one whole day, so the card warns about the end and counts 0 days
    // left.
    model["subSummary"] = QVariantMap {{"status", "active"}, {"until", QDateTime::currentDateTimeUtc().addSecs(1800)}};
    auto view = show(model);
    ASSERT_TRUE(view);
    EXPECT_EQ(findShown(*view, QStringLiteral("subCardTitle"))->property("text").toString(), "Subscription ending soon");
    EXPECT_TRUE(findShown(*view, QStringLiteral("subCardDetail"))->property("text").toString().startsWith("0 days left"));

    // An expired subscription is given no end date, and in the compact tier the card then has no
    // detail line at all.
    model["subSummary"] = QVariantMap {{"status", "expired"}};
    auto compact = show(model, {400, 560});
    ASSERT_TRUE(compact);
    grab(*compact, QStringLiteral("home-expired-compact"));
    EXPECT_EQ(findShown(*compact, QStringLiteral("subCardTitle"))->property("text").toString(), "Subscription ended");
    EXPECT_THROW(findShown(*compact, QStringLiteral("subCardDetail")), std::runtime_error);
}

TEST_F(Home41PageTest, TheShellsOwnModelRenders)
{
    // The other tests mostly pass a map; here the page gets the C++ type that the shell uses, so a
    // property missing from the type or named differently would show up as a wrong text or a
    // missing tile.
    Shell41Model m;
    m.state = Home41State::on;
    // 3723 seconds are 1 h 2 min 3 s, shown as 01:02:03.
    m.connectedSince = QDateTime::currentDateTimeUtc().addSecs(-(3600 + 2 * 60 + 3));
    m.pingText = QStringLiteral("90 ms");
    m.downText = QStringLiteral("1 KB");
    m.upText = QStringLiteral("2 KB");
    m.memText = QStringLiteral("30 MB");
    // Made last, because the words are derived from the fields filled in above.
    m.copy = Home41Copy::of(false, m);
    auto view = show(QVariant::fromValue(m));
    ASSERT_TRUE(view);
    EXPECT_EQ(findShown(*view, QStringLiteral("statusLabel"))->property("text").toString(), m.copy.label.toUpper());
    EXPECT_TRUE(uptimeFrom(*view, QStringLiteral("01:02:03")));
    EXPECT_NO_THROW(findShown(*view, QStringLiteral("tile_memory")));
    // The summary is left as the type creates it, and the card takes that as having no
    // subscription.
    EXPECT_EQ(findShown(*view, QStringLiteral("subCardTitle"))->property("text").toString(), "No subscription added");
}

// An error whose words ask for another server offers the server list in place of a retry, and
// a secret store that refused at start-up is said under the mode line: in the narrowest window,
// light and dark, at 150 %, in English and Russian, every word on screen.
class Home41ErrorPictures : public Home41PageTest, public ::testing::WithParamInterface<bool> {
protected:
    // Actions and navigation that only write down what was asked of them, in `taps`.
    static QJSValue recordTaps(QQuickView &view)
    {
        // The objects live in this view's engine, so the returned record can be read only while
        // the view exists. Only the power and dismiss actions and the navigation are recorded; a
        // test that needs another action builds its own record.
        QJSValue record = view.engine()->evaluate(QStringLiteral(
            "(function() { const taps = []; return { taps: taps, actions: { onPower() { taps.push('power') },"
            "  onDismissError() { taps.push('dismiss') } }, nav: { open(route) { taps.push('open ' + route) } } } })()"));
        view.rootObject()->setProperty("actions", QVariant::fromValue(record.property(QStringLiteral("actions"))));
        view.rootObject()->setProperty("nav", QVariant::fromValue(record.property(QStringLiteral("nav"))));
        return record;
    }
    // Home's error state with a subscription and the server chosen by hand, in the language
    // installed here for the screens.
    static Shell41Model errorModelIn(bool russian)
    {
        // Besides building the model this switches the language of the whole process, so each test
        // that calls it installs English again at its end.
        AppL10n::install(russian ? std::shared_ptr<const AppL10n>(std::make_shared<AppL10nRu>())
                                 : std::make_shared<AppL10nEn>());
        Shell41Model m;
        m.state = Home41State::error;
        m.serverMode = ServerMode41::manual;
        // The subscription is active but has no end date, so no test of this suite depends on the
        // current day.
        m.subSummary = {Sub41Status::active, std::nullopt};
        return m;
    }
};

TEST_P(Home41ErrorPictures, AnErrorAskingForAnotherServerLeadsToTheListAndTheStorageNoteShows)
{
    const bool dark = GetParam();
    const QString refusal = QStringLiteral(
        R"(Bad state: unsupported by this core: settings.servers[0].method "2022-blake3-aes-128-gcm" in outbound "proxy")");
    constexpr corelib::CoreErrorCode kCode = corelib::CoreErrorCode::UnsupportedByServer;
    // The flag errorAsksOtherServer is set by hand below. This makes sure that the code used is
    // really one of those that ask for another server, so the picture cannot show a combination
    // the rule does not allow.
    ASSERT_TRUE(tunnelFailureAsksForAnotherServer(kCode));
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        Shell41Model m = errorModelIn(russian);
        m.errorText = tunnelFailureText(refusal, kCode, russian);
        m.errorAsksOtherServer = true;
        m.storageNote = russian ? QStringLiteral("Защищённое хранилище недоступно: вход в аккаунт и выбор сервера не "
                                                 "читаются и не сохраняются.")
                                : QStringLiteral("The secure storage is unavailable: the sign-in and the chosen server "
                                                 "can be neither read nor kept.");
        // The copy comes after the error text and the flag, since both decide the words and the
        // button it offers.
        m.copy = Home41Copy::of(russian, m);
        auto view = show(QVariant::fromValue(m), test::kNarrowestWindow, dark);
        ASSERT_TRUE(view);
        QJSValue record = recordTaps(*view);
        test::shootPage(*view, QStringLiteral("home_error_other_server_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")), dark);

        QStringList buttons;
        QStringList notes;
        for (QQuickItem *item : items(view->rootObject())) {
            if (item->objectName().startsWith(u"homeAction_") && shown(item))
                buttons << item->objectName();
            // The prefix takes in the notes of both tiers, and the height leaves out a folded one.
            // The list must hold exactly one entry, so a note shown twice fails too.
            if (item->objectName().startsWith(u"homeStorageNote") && shown(item) && item->height() > 0) {
                notes << item->property("text").toString();
                EXPECT_LE(item->mapToScene(QPointF(0, item->height())).y(), test::kNarrowestWindow.height())
                    << "on screen unscrolled";
            }
        }
        EXPECT_EQ(buttons, QStringList {QStringLiteral("homeAction_servers")}) << "no retry of the same server";
        EXPECT_EQ(notes, QStringList {*m.storageNote});
        // The server's raw refusal is in English in both rounds; what the page must contain is the
        // advice in the chosen language.
        EXPECT_TRUE(findShown(*view, QStringLiteral("statusSub"))->property("text").toString().contains(
            russian ? QStringLiteral("Выберите другой сервер") : QStringLiteral("Choose another server")));

        QQuickItem *servers = findShown(*view, QStringLiteral("homeAction_servers"));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, scenePoint(servers, {servers->width() / 2, servers->height() / 2}).toPoint());
        EXPECT_EQ(record.property(QStringLiteral("taps")).toVariant().toStringList(),
            QStringList {QStringLiteral("open %1").arg(int(Shell41Nav::Servers))});
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    // The test starts itself again in a child process for the scaled pictures. The check keeps
    // that child from starting another one without end.
    if (!test::isScaledShotRun()) {
        // This is the full gtest name: the prefix and the suffix come from
        // INSTANTIATE_TEST_SUITE_P at the end. If the suite, the test or a suffix is renamed, this
        // string has to follow, or the child will not find the test.
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Home41ErrorPictures.AnErrorAskingForAnotherServerLeadsToTheListAndTheStorageNoteShows/")
            + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // The child's own checks count through its exit code, and its output is printed here
        // because its failures are not otherwise visible in this process.
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// The network helper refusing this account, or unable to ask polkit, or a password that cannot
// help (the helper would refuse a build folder's core, or nothing can ask for it), or a TUN device
// that only its administrator may open: the words say
// what the administrator or an install can do, and the only button acknowledges the error
// (neither a retry nor another server can help), in English and Russian, light and dark, in the
// narrowest window and at 150 %.
TEST_P(Home41ErrorPictures, ARefusalOnlyTheAdministratorCanChangeOffersNoRetry)
{
    const bool dark = GetParam();
    // Each row gives a failure code, a name for the picture, and a piece of the expected words in
    // both languages. Only a piece is compared, so the rest of the sentence may change freely.
    const struct {
        corelib::CoreErrorCode code;
        const char *name;
        const char *en;
        const char *ru;
    } refusals[] = {
        {corelib::CoreErrorCode::CallerNotAllowed, "not_allowed", "Ask the administrator to allow it.",
            "Попросите администратора разрешить её."},
        {corelib::CoreErrorCode::CallerUnchecked, "unchecked", "is not running. Ask the administrator to start it.",
            "не запущена. Попросите администратора её запустить."},
        // Said before any password is asked for: from a build folder, or without pkexec or a bus.
        {corelib::CoreErrorCode::CoreLibraryRefused, "build_folder", "or try it with make demo.",
            "или попробуйте make demo."},
        {corelib::CoreErrorCode::ElevationUnavailable, "no_password_route",
            "Install with sudo make install.", "Установите: sudo make install."},
        // The TUN device's own permissions (a container's 0600) keep the network helper out.
        {corelib::CoreErrorCode::TunDeviceRestricted, "tun_device_restricted",
            "Ask the administrator to give it the usual permissions: sudo chmod 0666 /dev/net/tun",
            "Попросите его дать обычные права: sudo chmod 0666 /dev/net/tun"},
    };
    for (const auto &refusal : refusals) {
        for (const bool russian : {false, true}) {
            SCOPED_TRACE(std::string(refusal.name) + (russian ? " Russian" : " English"));
            Shell41Model m = errorModelIn(russian);
            // The helper's own words name the library it refused, in a build folder of a user's.
            m.errorText = tunnelFailureText(refusal.code == corelib::CoreErrorCode::CoreLibraryRefused
                    ? QStringLiteral("refused to load /home/user/mirvo/build/bin/libXray.so: /home/user may be "
                                     "changed by others than root")
                    : QStringLiteral("the helper's own words"),
                refusal.code, russian);
            // This flag, like the one for another server, replaces the usual retry: the row is
            // left with the single button that acknowledges the error.
            m.errorAsksAdministrator = true;
            m.copy = Home41Copy::of(russian, m);
            auto view = show(QVariant::fromValue(m), test::kNarrowestWindow, dark);
            ASSERT_TRUE(view);
            QJSValue record = recordTaps(*view);
            test::shootPage(*view,
                QStringLiteral("home_error_%1_%2").arg(QLatin1String(refusal.name), russian ? QStringLiteral("ru") : QStringLiteral("en")),
                dark);

            QStringList buttons;
            for (QQuickItem *item : items(view->rootObject()))
                if (item->objectName().startsWith(u"homeAction_") && shown(item))
                    buttons << item->objectName();
            EXPECT_EQ(buttons, QStringList {QStringLiteral("homeAction_dismissError")}) << "no retry, no server list";
            QQuickItem *sub = findShown(*view, QStringLiteral("statusSub"));
            // The table holds UTF-8 bytes, so the Cyrillic text needs fromUtf8(); fromLatin1()
            // would turn each byte into a letter of its own.
            EXPECT_TRUE(sub->property("text").toString().contains(QString::fromUtf8(russian ? refusal.ru : refusal.en)))
                << sub->property("text").toString().toStdString();
            // The words are drawn by the first child of statusSub, and only that child knows
            // whether they were cut. The ASSERT comes first because first() must not be called on
            // an empty list.
            ASSERT_FALSE(sub->childItems().isEmpty());
            EXPECT_FALSE(sub->childItems().first()->property("truncated").toBool()) << "the words are whole";

            QQuickItem *ok = findShown(*view, QStringLiteral("homeAction_dismissError"));
            EXPECT_EQ(ok->property("label").toString(), russian ? QStringLiteral("Понятно") : QStringLiteral("OK"));
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, scenePoint(ok, {ok->width() / 2, ok->height() / 2}).toPoint());
            // Exactly one "dismiss" and nothing else: acknowledging the error must not press the
            // power action as well.
            EXPECT_EQ(record.property(QStringLiteral("taps")).toVariant().toStringList(), QStringList {QStringLiteral("dismiss")});
        }
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    if (!test::isScaledShotRun()) {
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Home41ErrorPictures.ARefusalOnlyTheAdministratorCanChangeOffersNoRetry/")
            + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// A network helper that could not be started with administrator rights, for a reason without a
// code of its own, is said whole under the title, the command included: in the narrowest window,
// light and dark, at 150 %, in English and Russian.
TEST_P(Home41ErrorPictures, AFailedStartOfTheHelperWithRightsIsSaidWhole)
{
    const bool dark = GetParam();
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        Shell41Model m = errorModelIn(russian);
        // Neither of the two flags is set here, so this is the plain error state with a long text,
        // and the test is about the room for the words and not about the buttons.
        m.errorText = networkHelperElevationFailedText(russian);
        m.copy = Home41Copy::of(russian, m);
        auto view = show(QVariant::fromValue(m), test::kNarrowestWindow, dark);
        ASSERT_TRUE(view);
        test::shootPage(*view, QStringLiteral("home_error_helper_rights_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")), dark);
        QQuickItem *sub = findShown(*view, QStringLiteral("statusSub"));
        // The command is the same in both languages, so one comparison serves both rounds.
        EXPECT_TRUE(sub->property("text").toString().contains(QStringLiteral("sudo make install")));
        ASSERT_FALSE(sub->childItems().isEmpty());
        EXPECT_FALSE(sub->childItems().first()->property("truncated").toBool()) << "the words are whole";
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    if (!test::isScaledShotRun()) {
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Home41ErrorPictures.AFailedStartOfTheHelperWithRightsIsSaidWhole/")
            + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// AUTO cannot run on a subscription of plain links, or on one of the panel's groups without single
// servers: Home says why and the row offers the manual choice in one tap, with the server list
// beside it; in English and Russian, light and dark, in the narrowest window and at 150 %, every
// word on screen.
TEST_P(Home41ErrorPictures, AutoUnavailableOffersTheManualChoiceInOneTap)
{
    const bool dark = GetParam();
    const struct {
        Auto41Message message;
        const char *name;
    } reasons[] = {{Auto41Message::autoUnavailable, "home_auto_unavailable_"},
        {Auto41Message::autoGroupsWithoutServers, "home_auto_groups_without_servers_"}};
    for (const auto &reason : reasons) {
        for (const bool russian : {false, true}) {
            SCOPED_TRACE(std::string(reason.name) + (russian ? "Russian" : "English"));
            Shell41Model m = errorModelIn(russian);
            // errorModelIn() returns an error with a manual choice. Both are replaced, because
            // this situation belongs to a VPN that is off while the mode is still automatic.
            m.state = Home41State::off;
            m.serverMode = ServerMode41::auto_;
            m.autoMessage = auto41MessageText(reason.message, russian);
            m.autoUnavailable = true;
            m.copy = Home41Copy::of(russian, m);
            auto view = show(QVariant::fromValue(m), test::kNarrowestWindow, dark);
            ASSERT_TRUE(view);
            // Built here and not with recordTaps(), which has no onServerMode. The argument is
            // written down too, so the test sees which mode was asked for.
            QJSValue record = view->engine()->evaluate(QStringLiteral(
                "(function() { const taps = []; return { taps: taps, actions: { onServerMode(mode) { taps.push('mode ' + mode) } },"
                "  nav: { open(route) { taps.push('open ' + route) } } } })()"));
            view->rootObject()->setProperty("actions", QVariant::fromValue(record.property(QStringLiteral("actions"))));
            view->rootObject()->setProperty("nav", QVariant::fromValue(record.property(QStringLiteral("nav"))));
            test::shootPage(*view, QLatin1String(reason.name) + (russian ? QStringLiteral("ru") : QStringLiteral("en")), dark);

            QStringList buttons;
            for (QQuickItem *item : items(view->rootObject()))
                if (item->objectName().startsWith(u"homeAction_") && shown(item))
                    buttons << item->objectName();
            EXPECT_EQ(buttons, (QStringList {QStringLiteral("homeAction_manual"), QStringLiteral("homeAction_servers")}));
            for (QQuickItem *item : items(view->rootObject())) {
                if (item->objectName().startsWith(u"homeModeLine")) {
                    // Fails for a mode line that is both visible and has text. A line that is
                    // visible but blank is accepted, since it says nothing that contradicts the
                    // message above it.
                    EXPECT_FALSE(shown(item) && !item->property("text").toString().isEmpty())
                        << "no line below says the server is chosen automatically: " << item->property("text").toString().toStdString();
                }
            }
            QQuickItem *sub = findShown(*view, QStringLiteral("statusSub"));
            // The message is compared whole and not by a piece, as the copy is expected to pass it
            // on unchanged.
            EXPECT_EQ(sub->property("text").toString(), *m.autoMessage);
            ASSERT_FALSE(sub->childItems().isEmpty());
            EXPECT_FALSE(sub->childItems().first()->property("truncated").toBool()) << "the words are whole";
            QQuickItem *manual = findShown(*view, QStringLiteral("homeAction_manual"));
            EXPECT_EQ(manual->property("label").toString(), russian ? QStringLiteral("Выбрать вручную") : QStringLiteral("Choose manually"));
            EXPECT_LE(manual->mapToScene(QPointF(0, manual->height())).y(), test::kNarrowestWindow.height()) << "on screen unscrolled";

            for (const char *name : {"homeAction_manual", "homeAction_servers"}) {
                QQuickItem *button = findShown(*view, QString::fromLatin1(name));
                QTest::mouseClick(view.get(), Qt::LeftButton, {}, scenePoint(button, {button->width() / 2, button->height() / 2}).toPoint());
            }
            // One tap on the first button asks for the manual mode directly and opens no page;
            // only the second button navigates.
            EXPECT_EQ(record.property(QStringLiteral("taps")).toVariant().toStringList(),
                (QStringList {QStringLiteral("mode manual"), QStringLiteral("open %1").arg(int(Shell41Nav::Servers))}));
        }
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    if (!test::isScaledShotRun()) {
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Home41ErrorPictures.AutoUnavailableOffersTheManualChoiceInOneTap/")
            + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// Another account's capture refuses this account's traffic too (left by a program that died), or
// carries it through that account's VPN (live): Home tells it as a fact nobody here caused (no
// "Could not connect", no retry), with a subscription and without one (whose press still leads to
// the sign-in), every word on screen, light and dark, in the narrowest window and at 150 %.
TEST_P(Home41ErrorPictures, AnotherUsersCaptureIsToldWithOrWithoutASubscriptionAndNoRetryIsOffered)
{
    const bool dark = GetParam();
    // The three loops give eight pages for each theme: live or left, with or without a
    // subscription, in two languages.
    for (const bool live : {false, true}) {
        for (const bool subscribed : {true, false}) {
            for (const bool russian : {false, true}) {
                SCOPED_TRACE(std::string(live ? "live " : "left ") + (subscribed ? "subscribed" : "no subscription")
                    + (russian ? " Russian" : " English"));
                Shell41Model m = errorModelIn(russian);
                // The model comes with an active subscription, so only the other case has to
                // replace both the state and the summary; changing one alone would give a page
                // that contradicts itself.
                if (!subscribed) {
                    m.state = Home41State::nosub;
                    m.subSummary = {};
                }
                m.errorText = live ? otherUsersLiveCaptureText(russian) : otherUsersLeftCaptureText(russian);
                m.othersCapture = true;
                m.othersCaptureLive = live;
                m.copy = Home41Copy::of(russian, m);
                auto view = show(QVariant::fromValue(m), test::kNarrowestWindow, dark);
                ASSERT_TRUE(view);
                // The name is put together from the case, for example
                // home_others_live_capture_nosub_ru, so that no picture overwrites another.
                test::shootPage(*view,
                    QStringLiteral("home_others_%1capture_%2_%3")
                        .arg(live ? QStringLiteral("live_") : QString(),
                            subscribed ? QStringLiteral("sub") : QStringLiteral("nosub"),
                            russian ? QStringLiteral("ru") : QStringLiteral("en")),
                    dark);

                QQuickItem *main = findShown(*view, QStringLiteral("statusMain"));
                EXPECT_EQ(main->property("text").toString(),
                    live ? (russian ? QStringLiteral("Чужой VPN включён") : QStringLiteral("Another user's VPN"))
                         : (russian ? QStringLiteral("Трафик заблокирован") : QStringLiteral("Traffic blocked")));
                // The title is kept short enough for one line in the narrowest window, which
                // leaves the room below to the longer explanation.
                EXPECT_EQ(main->property("lineCount").toInt(), 1) << "the title takes one line";
                QQuickItem *sub = findShown(*view, QStringLiteral("statusSub"));
                EXPECT_EQ(sub->property("text").toString(), *m.errorText);
                ASSERT_FALSE(sub->childItems().isEmpty());
                EXPECT_FALSE(sub->childItems().first()->property("truncated").toBool()) << "the words are whole";
                QStringList buttons;
                for (QQuickItem *item : items(view->rootObject()))
                    if (item->objectName().startsWith(u"homeAction_") && shown(item))
                        buttons << item->objectName();
                // This holds in the "nosub" state too, where the sign-in button would otherwise
                // stand in the row.
                EXPECT_EQ(buttons, QStringList()) << "nothing to retry";
            }
        }
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    if (!test::isScaledShotRun()) {
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Home41ErrorPictures.AnotherUsersCaptureIsToldWithOrWithoutASubscriptionAndNoRetryIsOffered/")
            + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// Runs each picture test once per theme; the value true means dark. The lambda's names become the
// end of the test names, which the tests use to start their scaled runs.
INSTANTIATE_TEST_SUITE_P(Themes, Home41ErrorPictures, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
