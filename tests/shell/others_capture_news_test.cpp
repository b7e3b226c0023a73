// Another account's capture comes and goes while this window stands idle: the window learns of it
// from the links (the watch the program hands the shell; here one the test tells of news) and reads
// the capture again, so Home says so within seconds and without a press, and stops saying so once
// that account lifted it.
#include "features/shell/tunnel_failure_text.h"
#include "native/link_watch.h"
#include "shell/ui41_fixture.h"

#include <QPromise>
#include <QSignalSpy>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

const QString kOthersLeft = QStringLiteral(
    R"({"v":1,"engine":"none","capture":"present","detail":"left by another user's program that ended without stopping its core","holder":"other_user"})");
const QString kNoCapture = QStringLiteral(R"({"v":1,"engine":"none","capture":"absent","detail":""})");
const QString kOthersLive
    = QStringLiteral(R"({"v":1,"engine":"none","capture":"absent","detail":"","others_live":true})");

class OthersCaptureNewsTest : public Ui41ShellTest {
protected:
    void SetUp() override
    {
        Ui41ShellTest::SetUp();
        auto watch = std::make_unique<LinkWatch>();
        links = watch.get();
        shell->_followLinks(std::move(watch));
        tunnel->captureState = kNoCapture;
    }

    Shell41Model home() { return shell->_ui41Model(); }

    LinkWatch *links = nullptr;
};

TEST_F(OthersCaptureNewsTest, HomeFollowsAnotherUsersCaptureComingAndGoingWithoutAPress)
{
    const QString words = otherUsersLeftCaptureText(false);
    for (const bool subscribed : {true, false}) {
        SCOPED_TRACE(subscribed ? "with a subscription" : "without a subscription");
        if (subscribed)
            store({entry(QStringLiteral("A"), panel.url(QStringLiteral("/sub")), valid)}, QStringLiteral("A"));
        else
            store({}, std::nullopt);
        const QString idle = subscribed ? QStringLiteral("Not connected") : QStringLiteral("No subscription added");
        ASSERT_EQ(home().copy.main, idle);
        QSignalSpy reports(links, &LinkWatch::settled);

        // That account's program died and left its capture.
        tunnel->captureState = kOthersLeft;
        links->noteChange();
        ASSERT_TRUE(waitUntil([&] { return home().othersCapture; }, 5s)) << home().copy.main.toStdString();
        EXPECT_EQ(reports.size(), 1);
        Shell41Model m = home();
        EXPECT_EQ(m.state, subscribed ? Home41State::error : Home41State::nosub);
        EXPECT_EQ(m.copy.sub, words);
        // Nobody pressed anything: no failed connect and no retry is offered.
        EXPECT_EQ(m.copy.main, QStringLiteral("Traffic blocked"));
        EXPECT_EQ(m.copy.label, QStringLiteral("VPN off"));
        EXPECT_FALSE(m.copy.bubble.contains(u"Try again")) << m.copy.bubble.toStdString();
        EXPECT_NE(m.copy.act, Home41Act::retry);

        if (subscribed) {
            // A Connect pressed meanwhile was refused for that capture, in the same words.
            shell->setState([&] {
                shell->_setLastError(&otherUsersLeftCaptureText, corelib::CoreErrorCode::OtherUsersLeftCapture);
            });
            EXPECT_EQ(home().copy.sub, words);
        }

        // That account connected or turned it off.
        tunnel->captureState = kNoCapture;
        links->noteChange();
        ASSERT_TRUE(waitUntil([&] { return !home().othersCapture; }, 5s));
        EXPECT_EQ(reports.size(), 2);
        m = home();
        EXPECT_EQ(m.copy.main, idle);
        EXPECT_EQ(m.errorText, std::nullopt) << "the refusal's fact went with the capture";
        EXPECT_EQ(prompts->connects, 0) << "nothing was pressed";
    }
}

// The window goes (the program's end) while it reads the capture after a link's news: the answer
// that comes afterwards finds nothing of the window to change.
TEST_F(OthersCaptureNewsTest, AnAnswerThatComesAfterTheWindowWentIsLeftAlone)
{
    store({}, std::nullopt);
    QPromise<void> answer;
    answer.start();
    tunnel->captureStateHeld = answer.future();
    const int reads = tunnel->captureStateReads;
    tunnel->captureState = kOthersLeft;
    links->noteChange();
    ASSERT_TRUE(waitUntil([&] { return tunnel->captureStateReads > reads; }, 5s));

    shell->dispose();
    shell.reset();
    answer.finish();
    // The sanitizer names any touch of the freed window as the read resumes.
    spinEventLoop(200ms);
}

// Another account connects, its program is then killed, and that account lifts what it left: an
// idle Home follows each step without a press. While that VPN is live this account's traffic goes
// through it: Home says whose VPN carries it (not blocked, and not "Not connected"); once left
// behind it refuses everything; then the words go.
TEST_F(OthersCaptureNewsTest, HomeFollowsAnotherUsersLiveCaptureThroughItsCrashAndItsEnd)
{
    store({entry(QStringLiteral("A"), panel.url(QStringLiteral("/sub")), valid)}, QStringLiteral("A"));
    QSignalSpy reports(links, &LinkWatch::settled);
    const struct {
        const char *step;
        const QString &answer;
        const char *main;
        QString sub;
        bool live;
    } steps[] = {
        {"that account connected", kOthersLive, "Another user's VPN", otherUsersLiveCaptureText(false), true},
        {"its program was killed", kOthersLeft, "Traffic blocked", otherUsersLeftCaptureText(false), false},
        {"that account lifted it", kNoCapture, "Not connected", {}, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        const qsizetype before = reports.size();
        tunnel->captureState = step.answer;
        links->noteChange();
        ASSERT_TRUE(waitUntil([&] { return home().copy.main == QLatin1String(step.main); }, 5s))
            << home().copy.main.toStdString();
        EXPECT_EQ(reports.size(), before + 1);
        const Shell41Model m = home();
        EXPECT_EQ(m.othersCaptureLive, step.live);
        if (!step.sub.isEmpty()) {
            EXPECT_EQ(m.state, Home41State::error);
            EXPECT_EQ(m.copy.sub, step.sub);
            EXPECT_EQ(m.copy.label, QStringLiteral("VPN off"));
            EXPECT_NE(m.copy.act, Home41Act::retry);
            EXPECT_FALSE(m.copy.bubble.contains(u"Try again")) << m.copy.bubble.toStdString();
        } else {
            EXPECT_EQ(m.state, Home41State::off);
            EXPECT_EQ(m.errorText, std::nullopt);
        }
    }
    EXPECT_EQ(prompts->connects, 0) << "nothing was pressed";

    // A Connect refused beside a live one goes with it too.
    tunnel->captureState = kOthersLive;
    links->noteChange();
    ASSERT_TRUE(waitUntil([&] { return home().othersCaptureLive; }, 5s));
    shell->setState([&] {
        shell->_setLastError(
            [](bool russian) {
                return tunnelFailureText(QStringLiteral("another user's VPN is connected on this computer"),
                    corelib::CoreErrorCode::OtherUsersCapture, russian);
            },
            corelib::CoreErrorCode::OtherUsersCapture);
    });
    tunnel->captureState = kNoCapture;
    links->noteChange();
    ASSERT_TRUE(waitUntil([&] { return !home().othersCapture; }, 5s));
    EXPECT_EQ(home().errorText, std::nullopt) << "the refusal's fact went with the capture";
    EXPECT_EQ(home().copy.main, QStringLiteral("Not connected"));
}

// News that comes while a start, a sweep or start-up reads the capture itself is read once that
// is over; while this user wants the VPN its watchdog and probe follow the tunnel instead.
TEST_F(OthersCaptureNewsTest, NewsDuringABusyMomentIsReadOnceItIsOver)
{
    store({entry(QStringLiteral("A"), panel.url(QStringLiteral("/sub")), valid)}, QStringLiteral("A"));
    QSignalSpy reports(links, &LinkWatch::settled);
    const struct {
        const char *name;
        bool ShellConnectionFields::*connFlag;
        bool ShellPingFields::*pingFlag;
    } busy[] = {
        {"a start in flight", &ShellConnectionFields::_vpnStartInFlight, nullptr},
        {"a stop", &ShellConnectionFields::_vpnDisconnecting, nullptr},
        {"a ping sweep", nullptr, &ShellPingFields::_pingSweepMode},
    };
    for (const auto &moment : busy) {
        SCOPED_TRACE(moment.name);
        const auto set = [&](bool on) {
            if (moment.connFlag)
                shell->conn.*moment.connFlag = on;
            else
                shell->pings.*moment.pingFlag = on;
        };
        reports.clear();
        set(true);
        tunnel->captureState = kOthersLeft;
        links->noteChange();
        ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }, 5s));
        EXPECT_FALSE(home().othersCapture);
        EXPECT_TRUE(links->pending()) << "asked again once the moment is over";

        set(false);
        ASSERT_TRUE(waitUntil([&] { return home().othersCapture; }, 5s));

        tunnel->captureState = kNoCapture;
        links->noteChange();
        ASSERT_TRUE(waitUntil([&] { return !home().othersCapture; }, 5s));
    }

    // Wanted by this user: the links' news sets off no read of its own.
    shell->conn._vpnUserWants = true;
    reports.clear();
    tunnel->captureState = kOthersLeft;
    links->noteChange();
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }, 5s));
    spinEventLoop(50ms);
    EXPECT_FALSE(links->pending());
    EXPECT_FALSE(home().othersCapture);
}

} // namespace
} // namespace mirvo::test
