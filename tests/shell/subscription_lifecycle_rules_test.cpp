/*
 * Checks the rules that decide when a subscription refreshes itself, which texts the shell shows,
 * where the account link is found, and what a server pick does to a running tunnel. The functions
 * get their state and the current time as arguments, so the tests need no shell, network or clock.
 * Many cases sit in tables, and the name or input of a row is printed when it fails. Rows that set
 * several conditions at once fix which rule wins.
 */
#include "features/shell/subscription_lifecycle_rules.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// Takes a time as HH:mm:ss on one fixed day. The trailing Z makes Qt read it as UTC, so
// comparisons don't depend on the time zone of the machine.
QDateTime utc(const char *time)
{
    return QDateTime::fromString(QString("2025-03-01T") + time + "Z", Qt::ISODate);
}

// The default URL makes an entry that can refresh itself; an empty one stands for a subscription
// without a source to download from. No servers are filled in, as the due time is tested without
// them.
SubscriptionEntry entryFetchedAt(const char *time, std::optional<QString> interval, QString url = "https://sub.test/a")
{
    SubscriptionEntry entry;
    entry.id = "s1";
    entry.url = std::move(url);
    entry.parsed.updateInterval = std::move(interval);
    entry.fetchedAt = PreciseTime{utc(time), 0};
    return entry;
}

} // namespace

TEST(SubscriptionUpdateInterval, ReadsHoursMinutesSecondsAndRefusesTheRest)
{
    // A bare number counts as hours, so "12" gives 12 h. Outer spaces, a space before the unit and
    // upper case are accepted, but the unit is a single letter h, m or s. Zero, negative and
    // fractional values give no interval at all rather than a rounded one.
    const struct {
        std::optional<QString> text;
        std::optional<std::chrono::seconds> expected;
    } cases[] = {
        {"12", 12h},
        {" 12 ", 12h},
        {"30m", 30min},
        {"30 M", 30min},
        {"45s", 45s},
        {"2H", 2h},
        {"1s", 1s},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"1.5h", std::nullopt},
        {"2d", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"12 hours", std::nullopt},
        {"٣h", std::nullopt}, // digits of other scripts are not numbers here
        {"99999999999999999999", std::nullopt}, // does not fit a number
        {"9999999999999h", std::nullopt}, // would overflow the due-time arithmetic
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseUpdateInterval(c.text), c.expected) << c.text.value_or("<none>").toStdString();
}

TEST(SubscriptionUpdateInterval, NextDueTimeBacksOffAfterFailuresButNeverBeforeTheRegularTime)
{
    // Every row is fetched at 10:00:00, so interval "1" puts the regular time at 11:00:00. The
    // result is the later of that and the last failure plus a step of 60, 300 or 900 s for one,
    // two or three failures. The step can't exceed the interval: with "2m" the 900 s become 120 s,
    // and 10:10:00 gives 10:12:00.
    const struct {
        const char *name;
        const char *interval;
        SubRefreshFailureRecord failures;
        QDateTime expected;
    } cases[] = {
        {"no failures", "1", {}, utc("11:00:00")},
        {"two failures: last failure + 300 s is later", "1", {2, utc("11:01:00")}, utc("11:06:00")},
        {"one failure long before the due time", "1", {1, utc("10:05:00")}, utc("11:00:00")},
        {"one failure after it: + 60 s", "1", {1, utc("11:30:00")}, utc("11:31:00")},
        {"three failures: 900 s", "1", {3, utc("11:30:00")}, utc("11:45:00")},
        {"step capped by a short interval", "2m", {3, utc("10:10:00")}, utc("10:12:00")},
        {"a count without a time is ignored", "1", {2, std::nullopt}, utc("11:00:00")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(subAutoUpdateNextAt(entryFetchedAt("10:00:00", c.interval), {}, c.failures), c.expected) << c.name;
}

TEST(SubscriptionUpdateInterval, OnlySubscriptionsThatCanRefreshThemselvesGetADueTime)
{
    EXPECT_FALSE(subAutoUpdateNextAt(entryFetchedAt("10:00:00", std::nullopt), {}, {}));
    EXPECT_FALSE(subAutoUpdateNextAt(entryFetchedAt("10:00:00", "5m", ""), {}, {})); // pasted body

    // The account's entry may lack a URL and still refresh, because a token takes its place.
    // Without a token it is treated like a pasted body.
    SubscriptionEntry original = entryFetchedAt("10:00:00", "5m", "");
    original.isOriginal = true;
    EXPECT_FALSE(subAutoUpdateNextAt(original, {}, {})); // signed out
    EXPECT_EQ(subAutoUpdateNextAt(original, "jwt", {}), utc("10:05:00"));
}

TEST(SubscriptionUpdateInterval, DelayIsZeroWhenDueAndTakenInStepsWhenFarAway)
{
    // The due time comes first and the current time second. Five seconds overdue gives zero, not a
    // negative delay.
    EXPECT_EQ(subAutoUpdateDelay(utc("10:00:00"), utc("10:00:05")), 0ms);
    EXPECT_EQ(subAutoUpdateDelay(utc("10:00:05"), utc("10:00:00")), 5000ms);
    const QDateTime now = utc("10:00:00");
    // 400 days are cut to 20, which is 1,728,000,000 ms and fits the int range of a millisecond
    // timer (2,147,483,647). A delay at this cap therefore doesn't mean that the refresh is due
    // when it ends.
    EXPECT_EQ(subAutoUpdateDelay(now.addDays(400), now), std::chrono::milliseconds(24h * 20));
    EXPECT_LT(subAutoUpdateDelay(now.addDays(400), now).count(), std::numeric_limits<int>::max());
}

TEST(SubscriptionShellTexts, EmptySubscriptionWarningNamesWhatTheSubscriptionSaid)
{
    // One message is quoted, several are only counted, and a title without messages still proves
    // that a subscription was read. With neither, the text says empty or unrecognized.
    ParsedSubscription one;
    one.emptyProfileMessages = {"Tariff expired"};
    ParsedSubscription three;
    three.emptyProfileMessages = {"a", "b", "c"};
    ParsedSubscription titled;
    titled.profileTitle = "My VPN";
    const ParsedSubscription nothing;

    EXPECT_EQ(emptySubscriptionBannerMessage(one, false), "Subscription has no servers: Tariff expired");
    EXPECT_EQ(emptySubscriptionBannerMessage(one, true), "Подписка без серверов: Tariff expired");
    EXPECT_EQ(emptySubscriptionBannerMessage(three, false), "Subscription has no servers (3 profiles). See the card.");
    EXPECT_EQ(emptySubscriptionBannerMessage(three, true), "Подписка без серверов (3 профилей). Смотрите карточку.");
    EXPECT_EQ(emptySubscriptionBannerMessage(titled, false), "Subscription has no servers.");
    EXPECT_EQ(emptySubscriptionBannerMessage(nothing, false), "Subscription is empty or unrecognized.");
    EXPECT_EQ(emptySubscriptionBannerMessage(nothing, true), "Подписка пуста или не распознана.");
}

TEST(SubscriptionShellTexts, BusySummaryListsEveryReasonInOrder)
{
    EXPECT_FALSE(subActionsBusySummary({}));
    // Running refreshes appear in the summary but don't block the pull gesture by themselves.
    EXPECT_FALSE(homeSubPullRefreshBlocked({.refreshesInFlight = 2}));
    // The values go by position, so reordering the struct's members changes what this line sets.
    // The final 2 is the number shown in brackets.
    const SubActionsBusyState all{true, true, true, true, true, true, 2};
    EXPECT_TRUE(homeSubPullRefreshBlocked(all));
    EXPECT_EQ(subActionsBusySummary(all),
        "server check, check mode, connecting, disconnecting, choosing a server, connecting to the chosen server, "
        "subscription refresh (2)");
    EXPECT_EQ(subActionsBusySummary({.vpnDisconnecting = true}), "disconnecting");

    EXPECT_EQ(refreshBlockedReason(true, false, false), "Cannot refresh subscription while ping is in progress.");
    // With the other two arguments true as well, the ping no longer decides the text and the plain
    // label comes back.
    EXPECT_EQ(refreshBlockedReason(true, true, true), "Обновить подписку");
    EXPECT_EQ(refreshBlockedReason(false, false, false), "Refresh subscription");
}

TEST(AccountSubscriptionLink, FoundInTheAnswerInItsOrder)
{
    // The nested response object is searched first, then the subscription object, then
    // happCrypt4Link. Values are trimmed, and a blank or missing one passes the search on to the
    // next level.
    const struct {
        const char *answer;
        std::optional<QString> expected;
    } cases[] = {
        {R"({"subscription":{"response":{"subscriptionUrl":" https://a/1 "},"subscriptionUrl":"https://b"}})", "https://a/1"},
        {R"({"subscription":{"response":{"subscription_url":"https://a/2"}}})", "https://a/2"},
        // A blank camel-case value hides the snake-case one of the same object.
        {R"({"subscription":{"response":{"subscriptionUrl":"  ","subscription_url":"https://x"},"subscription_url":"https://b"}})",
            "https://b"},
        {R"({"subscription":{"response":null,"subscriptionUrl":"https://b"},"happCrypt4Link":"happ://crypt4/z"})", "https://b"},
        {R"({"subscription":{},"happCrypt4Link":" happ://crypt4/z "})", "happ://crypt4/z"},
        {R"({"subscription":"https://not-an-object","happCrypt4Link":""})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(subscriptionUrlFromApiResponse(Json::parse(c.answer)), c.expected) << c.answer;
}

TEST(AccountSubscriptionLink, Crypt4FormsAndLoggedUrls)
{
    // Trimming applies to any link, while the scheme is rewritten just for the mirvo form.
    EXPECT_EQ(normalizeCrypt4Link(" mirvo://crypt4/abc "), "happ://crypt4/abc");
    EXPECT_EQ(normalizeCrypt4Link("https://sub.test/x "), "https://sub.test/x");
    EXPECT_TRUE(isHappCrypt4Link(normalizeCrypt4Link("mirvo://crypt4/abc")));
    EXPECT_FALSE(isHappCrypt4Link("MIRVO://crypt4/abc"));

    // The prefix has 25 characters, so 35 more make 60. The log form keeps 48 and adds an
    // ellipsis; exactly 48 stay unchanged.
    const QString sixty = "https://sub.example.test/" + QString(35, 'a');
    ASSERT_EQ(sixty.size(), 60);
    EXPECT_EQ(originalSubLogUrl(sixty), sixty.left(48) + QChar(0x2026));
    EXPECT_EQ(originalSubLogUrl(sixty.left(48)), sixty.left(48));
}

TEST(LiveReconfiguration, GapAndIdleRules)
{
    // The gap is 120 s with its end open: 119 s is too soon, 120 s is enough. Without an earlier
    // apply there is nothing to wait for.
    const QDateTime now = utc("12:00:00");
    EXPECT_FALSE(liveApplyTooSoon(std::nullopt, now));
    EXPECT_TRUE(liveApplyTooSoon(now.addSecs(-119), now));
    EXPECT_FALSE(liveApplyTooSoon(now.addSecs(-120), now));

    EXPECT_FALSE(tunnelBusyForApply({}));
    EXPECT_TRUE(tunnelBusyForApply({.pingSweepMode = true}));
    EXPECT_TRUE(tunnelBusyForApply({.holdNePoll = true}));
    EXPECT_TRUE(tunnelBusyForApply({.vpnStartInFlight = true}));
}

TEST(LiveReconfiguration, PickingAServerWhileConnectedCyclesUnlessTheAutomaticModeRunsAndIsChosen)
{
    // The reasons to ignore a pick come before the ping refusal, as the rows "cycle runs" and
    // "unknown raw" show with pingBlocks set. After that a running tunnel is cycled, unless the
    // automatic mode is both running and still chosen. One of these two flags alone isn't enough
    // to store the pick without a reconnect.
    const ServerSelectState base{.known = true};
    const struct {
        const char *name;
        ServerSelectState state;
        ServerSelectAction expected;
    } cases[] = {
        {"tunnel off", base, ServerSelectAction::storeOnly},
        {"single server connected", {.known = true, .tunnelRunning = true}, ServerSelectAction::cycle},
        {"automatic mode runs", {.known = true, .tunnelRunning = true, .autoModeShapeRunning = true, .autoModeChosen = true},
            ServerSelectAction::storeOnly},
        {"manual mode chosen since the automatic start", {.known = true, .tunnelRunning = true, .autoModeShapeRunning = true},
            ServerSelectAction::cycle},
        {"ping runs", {.known = true, .pingBlocks = true, .tunnelRunning = true}, ServerSelectAction::refusedWhilePinging},
        {"connecting", {.known = true, .connectingOrStopping = true, .tunnelRunning = true}, ServerSelectAction::ignore},
        {"cycle runs", {.cycleInFlight = true, .known = true, .pingBlocks = true}, ServerSelectAction::ignore},
        {"already selected", {.alreadySelected = true, .known = true}, ServerSelectAction::ignore},
        {"unknown raw", {.pingBlocks = true}, ServerSelectAction::ignore},
        {"locked server", {.known = true, .selectionLocked = true, .tunnelRunning = true}, ServerSelectAction::ignore},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decideServerSelect(c.state), c.expected) << c.name;
}
