/*
 * Pins the pure rules of the home page: each test passes fixed inputs, including the current time,
 * and compares the returned text, colour, level or button list, so no clock, network or window is
 * involved. The subscription day count and its "ends soon" check are tested first on their own and
 * then again through the card built for the same dates. The action row is the one part reached
 * through a Home41 object, whose calls here take all their input as arguments. The last test
 * checks the glow's timing by stepping through a whole breath as its timer would.
 */
#include "features/v41/home/home41_page.h"
#include "features/v41/home/home41_rules.h"
#include "l10n/app_l10n.h"
#include "ui/list_kit41.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// A fixed noon in UTC, so adding seconds or days crosses no daylight saving change and the day
// counts come out the same on any machine.
const QDateTime kNow(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc());

// Elapsed time is split into days and a clock remainder, and the day part appears from exactly 24
// hours: 26 h 3 min 4 s leaves 2 h after one day and reads "01d 02:03:04". Days are padded to two
// digits but may grow to three. A negative duration counts as zero.
TEST(Home41Rules, UptimeText)
{
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(3h + 7min + 9s), "03:07:09");
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(24h), "01d 00:00:00");
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(26h + 3min + 4s), "01d 02:03:04");
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(123 * 24h + 5s), "123d 00:00:05");
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(0ms), "00:00:00");
    EXPECT_EQ(VpnUptimeFormat::formatElapsed(-5s), "00:00:00");

    // The label measures from the start to the given now. A start 60 s ahead gives minus 60 s,
    // which ends as zeros and not as a negative clock.
    EXPECT_EQ(VpnUptimeFormat::label(kNow.addSecs(60), true, kNow), "00:00:00"); // a start in the future
    EXPECT_EQ(VpnUptimeFormat::label(kNow.addSecs(-61), true, kNow), "00:01:01");
    // With the flag off or the start unknown there is no label at all, which a caller can tell
    // apart from a running "00:00:00".
    EXPECT_FALSE(VpnUptimeFormat::label(kNow, false, kNow));
    EXPECT_FALSE(VpnUptimeFormat::label(std::nullopt, true, kNow));
}

TEST(Home41Rules, DaysDatesAndGrades)
{
    // The day counts fit whole hours rounded up to days: 25 h gives 2, 30 minutes hold no whole
    // hour and give 0, and 72 h plus one second still gives 3. The "soon" flag works on the exact
    // time instead, so that same extra second turns it off. An end that is now or past gives 0
    // days and is not "soon", so 0 days alone does not tell an ended subscription from one in its
    // last minutes.
    const struct {
        qint64 seconds;
        std::optional<qint64> days;
        bool soon;
    } cases[] = {
        {30 * 60, 0, true},
        {23 * 3600 + 59 * 60, 1, true},
        {25 * 3600, 2, true},
        {72 * 3600, 3, true},
        {72 * 3600 + 1, 3, false},
        {-10, 0, false},
        {0, 0, false},
    };
    for (const auto &c : cases) {
        const QDateTime end = kNow.addSecs(c.seconds);
        EXPECT_EQ(sub41DaysLeft(end, kNow), c.days) << c.seconds;
        EXPECT_EQ(subscriptionEndsSoon(end, kNow), c.soon) << c.seconds;
    }
    // Without an end date the count is absent, not 0, and nothing is ending soon.
    EXPECT_FALSE(sub41DaysLeft(std::nullopt, kNow));
    EXPECT_FALSE(subscriptionEndsSoon(std::nullopt, kNow));

    // A QDateTime built without a zone is local time, so a conversion to local time cannot move it
    // to another day.
    EXPECT_EQ(format41Date(QDateTime(QDate(2026, 3, 5), QTime(10, 0))), "05.03.2026");

    // Both limits belong to the milder level: 500 is still normal, 501 to 800 warn, and 801 is
    // bad. A missing measurement is graded normal, so an unknown ping raises no alarm.
    EXPECT_EQ(ping41Level(500), Tile41Level::normal);
    EXPECT_EQ(ping41Level(501), Tile41Level::warn);
    EXPECT_EQ(ping41Level(800), Tile41Level::warn);
    EXPECT_EQ(ping41Level(801), Tile41Level::bad);
    EXPECT_EQ(ping41Level(std::nullopt), Tile41Level::normal);

    // Typed text may have spaces around it and a decimal comma. Blank text or a unit after the
    // number gives no value, not 0 and not the leading digits.
    EXPECT_EQ(memory41ParseMb(QStringLiteral(" 12,5 ")), 12.5);
    EXPECT_FALSE(memory41ParseMb(QStringLiteral("  ")));
    EXPECT_FALSE(memory41ParseMb(QStringLiteral("12 MB")));
}

TEST(Home41Rules, PowerLookPerState)
{
    const Pal41 &pal = Pal41::dark;
    // Connecting and disconnecting differ in the ring alone, while disconnecting and nosub look
    // the same. The on state is the one row here whose fill is not the card colour.
    const struct {
        Home41State state;
        QRgb ring, fill, icon, bubble;
    } cases[] = {
        {Home41State::off, pal.faint, pal.card, pal.text2, pal.line},
        {Home41State::connecting, pal.line, pal.card, pal.warn, pal.warnLine},
        {Home41State::on, pal.accentInk, pal.accent, pal.onAccent, pal.accent},
        {Home41State::disconnecting, pal.warnLine, pal.card, pal.warn, pal.warnLine},
        {Home41State::error, pal.danger, pal.card, pal.danger, pal.danger},
        {Home41State::nosub, pal.warnLine, pal.card, pal.warn, pal.warnLine},
    };
    for (const auto &c : cases) {
        const PowerLook41 look = PowerLook41::of(c.state, pal);
        EXPECT_EQ(look.ring, c.ring);
        EXPECT_EQ(look.fill, c.fill);
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.bubble, c.bubble);
        // The icon name is a C string, so it is compared by content; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(look.iconName, "power");
    }
    // The login state stands outside the table because it has an icon of its own, with its own
    // size.
    const PowerLook41 login = PowerLook41::of(Home41State::login, pal);
    EXPECT_STREQ(login.iconName, "login");
    EXPECT_EQ(login.iconSize, 54);
    EXPECT_EQ(login.icon, pal.text);
}

// The second argument matters while the state is on: the lamp goes to switching and the pose
// borrows the connecting one, although the state itself stays on. The lamp has no look of its own
// for nosub and login, which both leave it off, whereas the pose and the status icon do tell nosub
// apart.
TEST(Home41Rules, LampTargetsPosesAndIcons)
{
    EXPECT_EQ(home41LampTarget(Home41State::on, false), LampState::on);
    EXPECT_EQ(home41LampTarget(Home41State::on, true), LampState::switching);
    EXPECT_EQ(home41LampTarget(Home41State::connecting, false), LampState::connecting);
    EXPECT_EQ(home41LampTarget(Home41State::disconnecting, false), LampState::disconnecting);
    EXPECT_EQ(home41LampTarget(Home41State::error, false), LampState::error);
    EXPECT_EQ(home41LampTarget(Home41State::nosub, false), LampState::off);
    EXPECT_EQ(home41LampTarget(Home41State::login, false), LampState::off);
    EXPECT_EQ(home41Pose(Home41State::on, true), "connecting");
    EXPECT_EQ(home41Pose(Home41State::nosub, false), "nosub");
    EXPECT_EQ(home41StatusIcon(Home41State::disconnecting), "busy");
    EXPECT_EQ(home41StatusIcon(Home41State::nosub), "warn");
    EXPECT_EQ(home41StatusIcon(Home41State::login), "off");
}

TEST(Home41Rules, TilesShowMemoryOnlyWithItsText)
{
    const AppL10nEn en;
    const Pal41 &pal = Pal41::light;
    // The third member, the memory text, starts out absent, which is what leaves the list at three
    // tiles.
    Tile41Inputs in {QStringLiteral("650 ms"), Tile41Level::warn, std::nullopt, Tile41Level::normal,
                     QStringLiteral("1.2 MB"), QStringLiteral("300 KB")};
    QList<Tile41Item> items = tile41Items(en, in, pal);
    // The size is asserted before any indexing, so a short list ends the test instead of reading
    // past the end.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].icon, "ping");
    EXPECT_EQ(items[0].color, pal.warn);
    EXPECT_EQ(items[0].note, "slow");
    EXPECT_EQ(items[1].icon, "down");
    // The traffic tile carries no colour, unlike the graded ping tile.
    EXPECT_FALSE(items[1].color);

    // The same inputs with a memory text give a fourth tile. It goes in right after ping at index
    // 1, where the download tile was, so code that finds tiles by position must allow for the
    // shift.
    in.memText = QStringLiteral("38 MB");
    in.pingLevel = Tile41Level::bad;
    items = tile41Items(AppL10nRu(), in, pal);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].color, pal.danger);
    EXPECT_EQ(items[0].note, "очень медленно");
    EXPECT_EQ(items[1].title, "Память");
    EXPECT_EQ(items[1].stroke, 2.2);
}

TEST(Home41Rules, SubscriptionCardVariants)
{
    const AppL10nEn en;
    // 30 minutes count as 0 days but are still "soon", so the card shows the warning title
    // together with "0 days left".
    const Sub41Card soon = sub41Card(en, Sub41CardStatus::active, kNow.addSecs(30 * 60), kNow);
    EXPECT_EQ(soon.title, "Subscription ending soon");
    // The expected date comes from the same formatter as the card, so the check holds in whatever
    // time zone the tests run.
    EXPECT_EQ(soon.detail, "0 days left · until " + format41Date(kNow.addSecs(30 * 60)));
    EXPECT_TRUE(soon.alert);
    EXPECT_TRUE(soon.showTitleCompact);

    // Ten days lie beyond the 72-hour limit, so there is no alert.
    const Sub41Card active = sub41Card(en, Sub41CardStatus::active, kNow.addDays(10), kNow);
    EXPECT_EQ(active.title, "Subscription active");
    EXPECT_FALSE(active.alert);
    EXPECT_FALSE(active.showTitleCompact); // compact: the days line alone

    // With no date there is no days line, so the compact card has to keep its title or it would be
    // empty.
    const Sub41Card undated = sub41Card(en, Sub41CardStatus::active, std::nullopt, kNow);
    EXPECT_FALSE(undated.detail);
    EXPECT_TRUE(undated.showTitleCompact);

    const Sub41Card ended = sub41Card(en, Sub41CardStatus::expired, std::nullopt, kNow);
    EXPECT_EQ(ended.title, "Subscription ended");
    EXPECT_FALSE(ended.detail);
    EXPECT_TRUE(ended.showTitleCompact);
    // An ended subscription with a known date gets a detail line; the case above, without one, has
    // just the title.
    EXPECT_EQ(sub41Card(en, Sub41CardStatus::expired, kNow, kNow).detail, "Ended " + format41Date(kNow));

    // Without a subscription the detail is an invitation to act, and it can stand alone in the
    // compact card.
    const Sub41Card none = sub41Card(AppL10nRu(), Sub41CardStatus::none, std::nullopt, kNow);
    EXPECT_EQ(none.detail, "Войти или выбрать тариф");
    EXPECT_FALSE(none.showTitleCompact);
}

TEST(Home41Rules, ActionRowPerAct)
{
    Home41 home;
    // Flattens each button to "label/tap", so one comparison covers text, action and order. A
    // button that does nothing when tapped ends in a bare slash.
    const auto labels = [](const QVariantList &buttons) {
        QStringList out;
        for (const QVariant &b : buttons)
            out << b.toMap().value(QStringLiteral("label")).toString() + u'/' + b.toMap().value(QStringLiteral("tap")).toString();
        return out;
    };
    EXPECT_EQ(labels(home.actions("none", "off", false, false)), QStringList {"All servers/servers"});
    EXPECT_TRUE(home.actions("none", "connecting", false, false).isEmpty());
    // The extra parentheses keep the preprocessor from splitting the list at its comma into
    // separate macro arguments.
    EXPECT_EQ(labels(home.actions("pickServer", "on", false, false)), (QStringList {"Change/change", "All servers/servers"}));
    // The third argument replaces the first button with a progress label that has no tap action,
    // so a second tap cannot start another change. The fourth chooses between the two progress
    // texts.
    EXPECT_EQ(labels(home.actions("pickAnother", "on", true, true)), (QStringList {"Finding a server…/", "All servers/servers"}));
    EXPECT_EQ(labels(home.actions("pickAnother", "on", true, false)).first(), "Changing server…/");
    // After an error the server list stays in reach; an error asking for another server offers
    // only the list.
    EXPECT_EQ(labels(home.actions("retry", "error", false, false)), (QStringList {"Retry/power", "All servers/servers"}));
    EXPECT_EQ(home.actions("retry", "error", false, false).first().toMap().value("kind").toInt(), int(Kit41::Pri));
    EXPECT_EQ(labels(home.actions("pickOther", "error", false, false)), QStringList {"All servers/servers"});
    // The list button takes the primary look here because it is the sole button; beside Retry,
    // that look belongs to Retry.
    EXPECT_EQ(home.actions("pickOther", "error", false, false).first().toMap().value("kind").toInt(), int(Kit41::Pri));
    const QVariantMap renew = home.actions("renew", "off", false, false).first().toMap();
    EXPECT_EQ(renew.value("label"), "Renew");
    EXPECT_EQ(renew.value("kind").toInt(), int(Kit41::Warn));
    EXPECT_EQ(labels(home.actions("login", "login", false, false)), QStringList {"Sign in/signIn"});

    // Text without an arrow gives an empty list, not a list of one, so an empty result means there
    // is no pair to show.
    EXPECT_EQ(home.arrowParts(QStringLiteral("Germany → Finland")), (QStringList {"Germany", "Finland"}));
    EXPECT_TRUE(home.arrowParts(QStringLiteral("Germany")).isEmpty());
    // The arrow becomes a comma, giving text that reads naturally aloud.
    EXPECT_EQ(home.spoken(QStringLiteral("Germany → Finland")), "Germany, Finland");
}

} // namespace

// The glow's steps move its pulse by the same amount wherever it is in its breath: as often as
// 10 a second where the curve is steepest, rarely near its turns, and never past a turn.
TEST(Home41Rules, GlowPulseStepsByValue)
{
    const auto pulse = [](double angle) { return (1 - std::cos(angle)) / 2; };
    // The breath lasts 4000 ms, so 100 ms turn the angle by about 0.157. At the steepest point the
    // pulse changes by half of that, about 0.0785, which is this step.
    const double step = M_PI / 4 * 0.1;
    EXPECT_NEAR(pulseStepMs(M_PI / 2, step), 100, 1);
    EXPECT_NEAR(pulseStepMs(3 * M_PI / 2, step), 100, 1);
    // From a turn the angle has to move about 0.568 before the pulse has changed by one step,
    // which takes about 362 ms.
    EXPECT_GT(pulseStepMs(0, step), 250);
    EXPECT_GT(pulseStepMs(M_PI, step), 250);
    // The turn itself is where a step ends when it comes first.
    EXPECT_NEAR(pulseStepMs(M_PI - 0.01, step), 0.01 / (2 * M_PI) * 4000, 0.01);
    // A whole breath, stepped as the timer steps it (no step shorter than 100 ms).
    double angle = 0.3;
    int steps = 0;
    for (double elapsed = 0; elapsed < 4000; ++steps) {
        // Just before a turn the step can be a few milliseconds, so the floor carries the angle
        // past it. The bound below still holds, since 100 ms cannot move the pulse by more than
        // one step even where it is steepest.
        const double wait = std::max(100.0, pulseStepMs(angle, step));
        const double next = angle + wait / 4000 * 2 * M_PI;
        EXPECT_LE(std::abs(pulse(next) - pulse(angle)), step + 1e-9) << "at " << angle;
        angle = next;
        elapsed += wait;
    }
    // One breath takes the pulse up by 1 and down by 1, and 2 / 0.0785 is about 25.5 steps. A
    // fixed 100 ms timer would need 40.
    EXPECT_LT(steps, 30);
    EXPECT_GT(steps, 22);
}
