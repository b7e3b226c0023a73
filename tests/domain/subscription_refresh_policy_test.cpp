/*
 * Tests the rules around a subscription refresh: which parse is stored when servers vanish, when
 * the next attempt is due after failures, and how it is decided whether the VPN can still be
 * served. The first two are checked as plain functions of their arguments. The last runs as a
 * coroutine against FakeShell, whose counters and flags show how often the check was asked and
 * whether the attach finished.
 */
#include "domain/subscription_refresh_policy.h"

#include "domain/subscription_parser.h"
#include "support/run_task.h"

#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace mirvo;
using mirvo::test::runTask;

namespace {

using namespace std::chrono_literals;

// Builds a UTC time on one fixed day, so the cases below can be compared by clock time alone.
QDateTime at(const char *time)
{
    return QDateTime::fromString(QString("2025-03-01T") + time + "Z", Qt::ISODate);
}

// The timer is a local of the coroutine and so stays alive until the await resumes.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// A servability check that turns true once the attach operation has run to its end.
struct FakeShell : SubscriptionRefreshShell {
    std::chrono::milliseconds attachTakes = 0ms;
    bool attachFails = false;
    bool attached = false;
    bool servableAtFirst = false;
    int checks = 0;

    QCoro::Task<void> _attachAutoSessionBeforeStopCheck() override
    {
        auto sleep = sleepFor(attachTakes);
        co_await sleep;
        // Fails only after the sleep, so the error comes out of a task that had already been
        // suspended, and attached stays false.
        if (attachFails)
            throw std::runtime_error("core said no");
        attached = true;
    }
    bool _isVpnServableAfterRefresh() override
    {
        ++checks;
        return servableAtFirst || attached;
    }
    bool _isSelectedServerConnectable() override { return false; }
};

} // namespace

TEST(SubscriptionRefreshGuard, KeepsThePreviousServersOnlyWhenTheyWereLostUnexpectedly)
{
    const ParsedSubscription previous = SubscriptionParser().parse({}, "#profile-title: Old\nvless://id@a.example:1#A");
    ParsedSubscription lost;
    lost.profileTitle = "New";
    ParsedSubscription reported = lost;
    // A message that explains the empty list makes the loss an expected one.
    reported.emptyProfileMessages = {"Your plan has ended"};

    EXPECT_TRUE(SubscriptionRefreshGuard::lostHostsUnexpectedly(previous, lost));
    const ParsedSubscription stored = SubscriptionRefreshGuard::parsedToStore(previous, lost);
    // Only the server list is carried over; the title comes from the new parse.
    EXPECT_EQ(stored.servers, previous.servers);
    EXPECT_EQ(stored.profileTitle, "New");

    EXPECT_FALSE(SubscriptionRefreshGuard::lostHostsUnexpectedly(previous, reported));
    EXPECT_EQ(SubscriptionRefreshGuard::parsedToStore(previous, reported), reported);
    // With no servers before, there is nothing to lose, so the new parse is stored as it is.
    EXPECT_FALSE(SubscriptionRefreshGuard::lostHostsUnexpectedly(ParsedSubscription(), lost));
    EXPECT_EQ(SubscriptionRefreshGuard::parsedToStore(ParsedSubscription(), lost), lost);
    EXPECT_EQ(SubscriptionRefreshGuard::parsedToStore(lost, previous), previous);
}

TEST(SubscriptionRefreshBackoff, NextAttemptAfterFailures)
{
    struct Case {
        const char *regularDue;
        int failures;
        std::chrono::milliseconds interval;
        const char *lastFailure; // nullptr: none recorded
        const char *expected;
    };
    // One, two and three or more failures add 1, 5 and 15 minutes to the last failure, but no more
    // than the interval. The later of that and the regular time wins: three failures with a 30 s
    // interval give 10:00:30, after the regular 09:59:00. Without a failure count or a recorded
    // failure the regular time stands.
    const Case cases[] = {
        {"09:00:00", 1, 12h, "10:00:00", "10:01:00"},
        {"09:00:00", 2, 12h, "10:00:00", "10:05:00"},
        {"09:00:00", 3, 12h, "10:00:00", "10:15:00"},
        {"09:00:00", 7, 12h, "10:00:00", "10:15:00"},
        {"09:59:00", 3, 30s, "10:00:00", "10:00:30"}, // the interval is shorter than the step
        {"22:00:00", 1, 12h, "10:00:00", "22:00:00"}, // never earlier than the regular time
        {"09:00:00", 2, 12h, nullptr, "09:00:00"},
        {"09:00:00", 0, 12h, "10:00:00", "09:00:00"},
    };
    for (const auto &c : cases) {
        const auto lastFailure = c.lastFailure ? std::optional<QDateTime>(at(c.lastFailure)) : std::nullopt;
        EXPECT_EQ(subscriptionAdjustedNextAt(at(c.regularDue), c.failures, c.interval, lastFailure), at(c.expected))
            << c.regularDue << " " << c.failures << " " << (c.lastFailure ? c.lastFailure : "-");
    }
}

TEST(VpnServable, DecisionRunsOnlyTheDecidingCheck)
{
    struct Case {
        bool autoMode;
        bool ui41;
        bool expectAutoCheck;
    };
    for (const Case c :
        {Case {true, true, true}, Case {true, false, false}, Case {false, true, false}, Case {false, false, false}}) {
        int autoChecks = 0;
        int selectedChecks = 0;
        // The two checks return opposite answers, so the result tells which one decided, and the
        // counters prove that the other was not called.
        const bool answer = vpnServableDecision(
            c.autoMode, [&] { return ++autoChecks, true; }, [&] { return ++selectedChecks, false; }, c.ui41);
        EXPECT_EQ(answer, c.expectAutoCheck);
        EXPECT_EQ(autoChecks, c.expectAutoCheck ? 1 : 0);
        EXPECT_EQ(selectedChecks, c.expectAutoCheck ? 0 : 1);
    }
}

TEST(VpnServable, AfterRefreshAttachesAndAsksAgain)
{
    FakeShell servable;
    servable.servableAtFirst = true;
    servable.attachFails = true;
    EXPECT_TRUE(runTask(vpnServableAfterRefresh(servable)));
    EXPECT_EQ(servable.checks, 1);

    FakeShell attaching;
    attaching.attachTakes = 50ms;
    EXPECT_TRUE(runTask(vpnServableAfterRefresh(attaching)));
    EXPECT_EQ(attaching.checks, 2);

    FakeShell failing;
    failing.attachFails = true;
    // The error thrown by the attach does not reach the caller; the second check gives the answer.
    EXPECT_FALSE(runTask(vpnServableAfterRefresh(failing)));
    EXPECT_EQ(failing.checks, 2);

    // An attach that outlasts the 3 s wait is no longer waited for; the check is asked again.
    // (It lives on: its attach finishes long after this test.)
    static FakeShell slow;
    slow.attachTakes = 10s;
    // The 6 s allowed here exceed the 3 s wait but not the 10 s attach, so the second check still
    // sees attached as false.
    EXPECT_FALSE(runTask(vpnServableAfterRefresh(slow), 6s));
    EXPECT_EQ(slow.checks, 2);
    EXPECT_FALSE(slow.attached);
}
