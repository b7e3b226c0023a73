// The speed-test page: the chart geometry, the texts and time stamps, what the page shows and
// does over a controller measuring from a scripted transport on a clock the test moves (status,
// button, notes, the aborts on leaving, hiding and node changes, the confirmation), and the
// picture export with its failures.
#include "features/v41/speedtest41_page/speedtest41_page.h"

#include "core/errors.h"
#include "diagnostics/m_support_bundle.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/speedtest41_page/speedtest41_chart.h"
#include "features/v41/speedtest41_page/speedtest41_page_texts.h"
#include "native/qstring_print.h"
#include "support/fake_clock.h"
#include "support/fake_lifecycle_source.h"
#include "support/run_task.h"
#include "support/speedtest_script_transport.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// The arithmetic is checked on a chart 200 wide and 64 high, small enough for each expected
// coordinate to be worked out by hand.
TEST(Speedtest41ChartTest, PointsLieInTheBandAndTheLineNeverLeavesIt)
{
    // Empty or all-zero series: the grid alone.
    for (const QVariantList &series : {QVariantList(), QVariantList {0.0, 0.0, 0.0}}) {
        // The same series goes in as both the tunnel and the direct line, so one call covers the
        // empty case of each.
        const QVariantMap paths = Speedtest41Charts().paths(series, series, 200, 64);
        EXPECT_EQ(paths.value("tunnel").toString(), QString());
        EXPECT_EQ(paths.value("direct").toString(), QString());
        EXPECT_FALSE(paths.value("tunnelEnd").isValid());
        // The solid grid lines sit half a unit inside the edges: 0.50 at the top and 64 - 0.50 =
        // 63.50 at the bottom.
        EXPECT_EQ(paths.value("grid").toString(), QStringLiteral("M 0.00 0.50 L 200.00 0.50 M 0.00 63.50 L 200.00 63.50"));
        // The dashed middle line lies at 64 / 2 + 0.50 = 32.50. Dashes are 3 long with gaps of 4,
        // so the second one starts at 7.
        EXPECT_TRUE(paths.value("dashes").toString().startsWith(QStringLiteral("M 0.00 32.50 L 3.00 32.50 M 7.00 32.50")));
    }
    // One sample: no line, the end dot at the left edge.
    const QVariantMap one = Speedtest41Charts().paths({5.0}, {}, 200, 64);
    EXPECT_EQ(one.value("tunnel").toString(), QString());
    // A single sample still needs a visible mark, so the end dot is given although the line path
    // stays empty.
    EXPECT_EQ(one.value("tunnelEnd").toMap().value("x").toDouble(), 0.0);

    const Speedtest41ChartBand band = Speedtest41ChartBand::of(200, 64);
    // The arguments after the samples are the value that reaches the top of the band, the band
    // itself and the number of sample slots across the width. With the band from 6 to 58, a sample
    // of 5 out of 10 lands at 58 - 0.5 * 52 = 32.
    const QList<QPointF> points = speedtest41ChartPoints({0, 10, 5}, 10, band, 10);
    EXPECT_EQ(points[0].y(), 58) << "0 on the band's bottom";
    EXPECT_EQ(points[1].y(), 6) << "the maximum 6 below the top";
    EXPECT_EQ(points[2].y(), 32);
    // A chart under 12 high: every point at its middle.
    for (const QPointF &p : speedtest41ChartPoints({0, 10, 5}, 10, Speedtest41ChartBand::of(200, 10), 10))
        EXPECT_EQ(p.y(), 5);
    // Eleven samples: the eleventh on the tenth at the right edge.
    const QList<QPointF> eleven = speedtest41ChartPoints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 11, band, 10);
    // Ten slots put index 9 at the right edge. Index 10 has no slot of its own and is held at the
    // same x instead of running off the chart.
    EXPECT_EQ(eleven[9].x(), band.right);
    EXPECT_EQ(eleven[10].x(), band.right);

    // A jagged series: the curve passes through every point and stays inside the band.
    const QList<QPointF> jagged = speedtest41ChartPoints({0, 10, 0, 10, 0, 10}, 10, band, 10);
    const QPainterPath path = speedtest41SmoothPath(jagged, band);
    // The elements of a QPainterPath include the control points of its curves. A cubic curve stays
    // within the hull of its control points, so checking these alone proves that the drawn line
    // cannot overshoot the band.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        EXPECT_GE(e.y, band.top);
        EXPECT_LE(e.y, band.bottom);
    }
    // One move to the first point, then three elements for each cubic segment: six points give 1 +
    // 3 * 5 = 16.
    EXPECT_EQ(path.elementCount(), 1 + 3 * (jagged.size() - 1));
    EXPECT_EQ(QPointF(path.elementAt(path.elementCount() - 1)), jagged.last());
}

TEST(Speedtest41PageTextsTest, TimesAndTheFileNameAreLocalWithTwoDigits)
{
    EXPECT_EQ(_two(7), QStringLiteral("07"));
    EXPECT_EQ(_two(12), QStringLiteral("12"));
    // Two digits are a minimum width, not a limit: longer numbers are padded with nothing and cut
    // nowhere.
    EXPECT_EQ(_two(123), QStringLiteral("123"));
    const int year = QDate::currentDate().year();
    // The time is built as local and passed in as UTC, so the expected text holds in whatever time
    // zone the test runs. Day, month, hour and minute all have one digit here, which makes each of
    // them need its leading zero.
    const QDateTime march(QDate(year, 3, 5), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(speedtest41LocalTime(march.toUTC()), QStringLiteral("05.03.%1 09:07").arg(year));
    // The last minute of the year shows a missing conversion to local time: in zones behind UTC
    // the same moment already belongs to the next year, and the file name would carry the wrong
    // date.
    const QDateTime lastMinute(QDate(year, 12, 31), QTime(23, 59), Qt::LocalTime);
    EXPECT_EQ(speedtest41ImageName(lastMinute.toUTC()), QStringLiteral("mirvo-speedtest-%1").arg(year) + "1231-2359.png");
    EXPECT_EQ(speedtest41FailText(Speedtest41FailReason::busy, false),
        QStringLiteral("The previous test is still closing, try again in a second"));
    // Without a reason the general failure text is used. The second argument picks the language,
    // true giving Russian and false English.
    EXPECT_EQ(speedtest41FailText(std::nullopt, true), QStringLiteral("Замер не удался"));
    // The label arrives in Russian and is translated for the English page. A missing label, as on
    // the next line, falls back to Cloudflare.
    EXPECT_EQ(speedtest41LabelName(QStringLiteral("Яндекс"), false), QStringLiteral("Yandex"));
    EXPECT_EQ(speedtest41LabelName(std::nullopt, true), QStringLiteral("Cloudflare"));
}

// Keeps the picked source in memory and counts the writes, so a test can tell a pick that was
// ignored from one that saved the same value again.
class MemorySourceSettings final : public Speedtest41Settings {
public:
    Speedtest41SourceKind kind = Speedtest41SourceKind::cloudflare;
    int saves = 0;
    Speedtest41SourceKind loadSource() override { return kind; }
    void saveSource(Speedtest41SourceKind picked) override
    {
        kind = picked;
        ++saves;
    }
};

// Builds the page over a real controller, with the transport, store, VPN, dialog, folder picker
// and renderer replaced by members that a test sets beforehand or changes midway. Time passes only
// when the clock is advanced, so a test taps, moves the clock to the wanted phase and then reads
// the view. The page holds raw pointers to nav and lifecycle and callbacks that capture the
// fixture, so it has to go before them.
class Speedtest41PageTest : public TempDirFixture {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // The transport takes the clock in its initializer, so the clock has to stay declared above
    // it.
    std::shared_ptr<SpeedtestScriptTransport> transport = std::make_shared<SpeedtestScriptTransport>(clock);
    std::shared_ptr<MemorySpeedtestStore> store = std::make_shared<MemorySpeedtestStore>();
    std::shared_ptr<MemorySourceSettings> settings = std::make_shared<MemorySourceSettings>();
    Shell41Nav nav;
    FakeLifecycleSource lifecycle;
    // How long turning the VPN back on takes in clock time; zero finishes it without waiting.
    std::chrono::milliseconds resumeTakes {0};
    int resumes = 0;
    // The confirmation: its answer, or none to keep it open until withdrawn.
    std::optional<int> confirmAnswer = 1;
    int asked = 0;
    int withdrawn = 0;
    // Shared, so that a question waiting in its coroutine holds the flag itself and sees the
    // change made by the withdraw callback.
    std::shared_ptr<bool> withdrawSignal = std::make_shared<bool>(false);
    QStringList messages;
    std::optional<QString> pickedFolder;
    std::function<QCoro::Task<QByteArray>(QPointer<QQuickItem>)> render = [](QPointer<QQuickItem>) -> QCoro::Task<QByteArray> {
        // The hex escape ends at the P, which is not a hex digit, so the bytes start with 0x89 and
        // then PNG.
        co_return QByteArrayLiteral("\x89PNG picture");
    };
    std::unique_ptr<Speedtest41PageState> page;

    void SetUp() override
    {
        TempDirFixture::SetUp();
        // The guard is reached through static calls, so its state outlives a single fixture; it is
        // reset before and after each test to keep one test from affecting the next.
        Speedtest41FlagGuard::reset();
        transport->exitIps.insert(QStringLiteral("Cloudflare"), QStringLiteral("198.51.100.20"));
        nav.push(Sub41::advanced);
        // The speed-test route has to be on top of the stack, as the page treats another route
        // above it as leaving the screen.
        nav.push(Sub41::speedtest);
    }
    void TearDown() override
    {
        // The page goes first, while the guard, the temporary folder and the members its callbacks
        // use are still there.
        page.reset();
        Speedtest41FlagGuard::reset();
        TempDirFixture::TearDown();
    }

    static Shell41Model connected()
    {
        Shell41Model model;
        // The exact moment does not matter: a set value means the VPN is on, and a test clears it
        // to turn the VPN off.
        model.connectedSince = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
        model.speedtestNode = QStringLiteral("a:443");
        model.speedtestNodeName = QStringLiteral("Helsinki");
        model.speedtestTag = QStringLiteral("proxy");
        model.version = QStringLiteral("4.1.0");
        return model;
    }

    // Call it after setting up the members that the opening page should find. Answers, picked
    // folder and renderer are read through the fixture when needed, so those can also change
    // later.
    Speedtest41PageState &open(const Shell41Model &model = connected())
    {
        auto vpn = std::make_shared<Speedtest41FnVpn>([]() -> QCoro::Task<bool> { co_return true; },
            [this]() -> QCoro::Task<bool> {
                // Counted before the wait, so a resume still in progress already shows in the
                // number.
                ++resumes;
                if (resumeTakes.count() > 0)
                    co_await clock->sleep(resumeTakes);
                co_return true;
            },
            [](QString) -> QCoro::Task<void> { co_return; },
            [](QString expect) -> QCoro::Task<std::optional<QString>> { co_return expect; });
        auto controller = Speedtest41Controller::create({
            .transport = transport,
            .httpTransport = transport,
            .log = [](const QString &) {},
            .store = store,
            .vpn = vpn,
            .clock = clock,
            .lookup = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
            .signature = [] { return QStringLiteral("eth0"); },
        });
        page = std::make_unique<Speedtest41PageState>(
            Speedtest41PageServices {
                .controller = controller,
                .settings = settings,
                .nav = &nav,
                .lifecycle = &lifecycle,
                .ask = [this](QVariantMap) -> QCoro::Task<int> {
                    // The flag is cleared for each new question, or a withdrawal left from an
                    // earlier run would close this one at once.
                    ++asked;
                    *withdrawSignal = false;
                    const std::shared_ptr<bool> gone = withdrawSignal;
                    // An open question looks again every 100 ms of clock time, so it closes only
                    // while the test keeps advancing the clock. A withdrawal wins over an answer
                    // and yields -1.
                    while (!confirmAnswer && !*gone)
                        co_await clock->sleep(100ms);
                    co_return *gone ? -1 : *confirmAnswer;
                },
                .withdraw = [this] {
                    ++withdrawn;
                    *withdrawSignal = true;
                },
                .picker = [this](QString) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(pickedFolder); },
                .render = [this](QPointer<QQuickItem> card) { return render(card); },
                .message = [this](const QString &text) { messages.append(text); },
            },
            model, false);
        return *page;
    }
    QVariantMap view() const { return page->view(); }
    QStringList notes() const { return view().value("notes").toStringList(); }
    // Moves the clock until `done` holds.
    template<typename Done> void until(Done done, std::chrono::milliseconds limit = 10min)
    {
        // The condition is checked before each step, so nothing moves if it already holds. Steps
        // of 50 ms let a test stop inside a short phase; the default limit of ten minutes allows
        // 12000 of them.
        for (std::chrono::milliseconds spent {0}; !done() && spent < limit; spent += 50ms)
            clock->advance(50ms);
        // A fatal assertion leaves only this helper: the test is marked failed, but its body goes
        // on after the call.
        ASSERT_TRUE(done());
    }
    void toEnd()
    {
        until([this] { return !page->controller().running(); });
    }
};

TEST_F(Speedtest41PageTest, StatusAndButtonFollowTheVpnTheNodeAndTheTest)
{
    Shell41Model off = connected();
    off.connectedSince.reset();
    open(off);
    EXPECT_EQ(view().value("status"), QStringLiteral("Turn on VPN"));
    // A VPN that is off is shown as a hint, not as a problem.
    EXPECT_FALSE(view().value("statusProblem").toBool());
    EXPECT_EQ(view().value("button"), QStringLiteral("Measure"));
    EXPECT_FALSE(view().value("buttonEnabled").toBool());
    EXPECT_FALSE(view().value("vpnOn").toBool());
    EXPECT_EQ(view().value("previous"), QStringLiteral("No previous tests"));

    Shell41Model noNode = connected();
    noNode.speedtestNode.reset();
    noNode.speedtestNodeName.reset();
    page->setModel(noNode);
    EXPECT_EQ(view().value("host"), QStringLiteral("Host unknown"));
    EXPECT_FALSE(view().value("buttonEnabled").toBool());
    // With the VPN on but no node, the host line carries the explanation and the status stays
    // empty.
    EXPECT_EQ(view().value("status"), QString());

    // A failure keeps its status after the VPN went off.
    transport->down.silent = true;
    // HTTP 429 means too many requests, which the page words as an overloaded source.
    transport->down.statuses = {429};
    page->setModel(connected());
    EXPECT_EQ(view().value("host"), QStringLiteral("Host: Helsinki"));
    ASSERT_TRUE(view().value("buttonEnabled").toBool());
    page->tapMain();
    EXPECT_EQ(view().value("button"), QStringLiteral("Stop"));
    EXPECT_FALSE(view().value("sourcesEnabled").toBool());
    toEnd();
    ASSERT_EQ(page->controller().phase(), Speedtest41Phase::failed);
    page->setModel(off);
    // The failure takes precedence over the "Turn on VPN" hint that the same model gave on a fresh
    // page.
    EXPECT_EQ(view().value("status"), QStringLiteral("Test source overloaded"));
    EXPECT_TRUE(view().value("statusProblem").toBool());
    EXPECT_FALSE(view().value("exportEnabled").toBool()) << "no result to export";
}

TEST_F(Speedtest41PageTest, ADirectLegShowsBothLegsTheRestoreAndThePreviousTest)
{
    // Three seconds make the restoring phase last about 60 clock steps, long enough for the wait
    // below to catch it.
    resumeTakes = 3s;
    open();
    page->tapMain();
    until([this] { return page->controller().phase() == Speedtest41Phase::restoring; });
    EXPECT_EQ(view().value("button"), QStringLiteral("Turning the VPN back on"));
    EXPECT_FALSE(view().value("buttonEnabled").toBool());
    EXPECT_EQ(view().value("status"), QStringLiteral("Turning the VPN back on"));
    toEnd();
    ASSERT_EQ(page->controller().phase(), Speedtest41Phase::done);
    EXPECT_EQ(asked, 1);
    // The VPN is turned back on exactly once for the one direct leg.
    EXPECT_EQ(resumes, 1);
    const QVariantMap down = view().value("down").toMap();
    EXPECT_EQ(down.value("tunnel"), QStringLiteral("10.0"));
    EXPECT_EQ(down.value("direct"), QStringLiteral("10.0"));
    EXPECT_EQ(down.value("streams"), QStringLiteral("6 streams"));
    EXPECT_FALSE(down.value("tunnelSeries").toList().isEmpty());
    EXPECT_EQ(view().value("pingTunnel"), QStringLiteral("20 ms"));
    EXPECT_EQ(view().value("pingDirect"), QStringLiteral("20 ms"));
    EXPECT_TRUE(view().value("exportEnabled").toBool());
    // The test that has just finished is already in the list, with the version taken from the
    // model.
    EXPECT_EQ(view().value("previous"), QStringLiteral("Previous tests: 4.1.0 · ↓ 10.0 · ↑ 10.0 · ping 20 ms · Cloudflare"));
    const QVariantMap card = page->card();
    EXPECT_TRUE(card.value("directShown").toBool());
    EXPECT_EQ(card.value("host"), QStringLiteral("Host: Helsinki"));
    EXPECT_EQ(card.value("source"), QStringLiteral("Source: Cloudflare"));
    EXPECT_EQ(card.value("pingDirect"), QStringLiteral("20 ms"));
}

TEST_F(Speedtest41PageTest, LeavingHidingAndNodeChangesAbortARunningTest)
{
    open();
    // Another sub-route over the page.
    page->tapMain();
    // The abort has to hit a test in progress, so each case first waits for the download phase.
    until([this] { return page->controller().phase() == Speedtest41Phase::download; });
    nav.push(Sub41::servers);
    toEnd();
    EXPECT_EQ(page->controller().phase(), Speedtest41Phase::aborted);
    EXPECT_EQ(notes(), QStringList {QStringLiteral("You left the screen")});
    EXPECT_EQ(view().value("button"), QStringLiteral("Measure again"));
    // The page must be on top again before the next tap, just as the window is set back to resumed
    // after the hidden case.
    nav.pop();

    // The window hidden to the tray.
    page->tapMain();
    until([this] { return page->controller().phase() == Speedtest41Phase::download; });
    lifecycle.set(AppLifecycleState::hidden);
    toEnd();
    EXPECT_EQ(notes(), QStringList {QStringLiteral("The app was minimized")});
    lifecycle.set(AppLifecycleState::resumed);

    // A new name for the same node changes nothing; a new outbound tag is another node.
    page->tapMain();
    until([this] { return page->controller().phase() == Speedtest41Phase::download; });
    Shell41Model renamed = connected();
    renamed.speedtestNodeName = QStringLiteral("Helsinki 2");
    page->setModel(renamed);
    EXPECT_TRUE(page->controller().running());
    // Copied from the renamed model, so the tag is the only difference from what the page already
    // has; the node address is unchanged.
    Shell41Model retagged = renamed;
    retagged.speedtestTag = QStringLiteral("proxy-2");
    page->setModel(retagged);
    toEnd();
    EXPECT_EQ(page->controller().abortReason(), Speedtest41AbortReason::nodeChanged);
    EXPECT_EQ(notes(), QStringList {QStringLiteral("The host changed")});
}

TEST_F(Speedtest41PageTest, TheConfirmationClosesOnAbortAndSkippingKeepsTheTunnelResult)
{
    // With no answer the dialog stays open, which holds the test in the confirming phase.
    confirmAnswer.reset();
    open();
    page->tapMain();
    until([this] { return page->controller().phase() == Speedtest41Phase::confirming; });
    EXPECT_EQ(view().value("status"), QStringLiteral("Turning off the VPN for the direct test"));
    // While the VPN is still on and the dialog open, a new tag aborts; the dialog closes unanswered.
    Shell41Model retagged = connected();
    retagged.speedtestTag = QStringLiteral("proxy-2");
    page->setModel(retagged);
    // The open question notices the withdrawal at its next 100 ms check, so the clock has to move
    // before the run can end.
    toEnd();
    EXPECT_EQ(page->controller().phase(), Speedtest41Phase::aborted);
    EXPECT_GE(withdrawn, 1);
    EXPECT_EQ(resumes, 0) << "the VPN never went off";

    confirmAnswer = 0; // "Skip direct test"
    // Puts the first tag back before the new run starts.
    page->setModel(connected());
    page->tapMain();
    toEnd();
    ASSERT_EQ(page->controller().phase(), Speedtest41Phase::done);
    EXPECT_EQ(notes(), QStringList {QStringLiteral("Direct speed was not measured")});
    EXPECT_EQ(view().value("down").toMap().value("tunnel"), QStringLiteral("10.0"));
    EXPECT_FALSE(page->card().value("directShown").toBool());
    EXPECT_EQ(page->card().value("pingDirect"), QString());
    // Two runs were started, but only the completed one leaves a record; skipping the direct leg
    // does not prevent saving.
    ASSERT_EQ(store->saved.size(), 1);
}

TEST_F(Speedtest41PageTest, SourceCardsPickAndSaveOnlyWhileIdle)
{
    open();
    EXPECT_EQ(view().value("source"), QStringLiteral("cloudflare"));
    page->pickSource(QStringLiteral("cloudflare"));
    // The view alone could not show this, since saving the same source again would look identical.
    EXPECT_EQ(settings->saves, 0) << "the selected card does nothing";
    page->pickSource(QStringLiteral("yandex"));
    EXPECT_EQ(view().value("source"), QStringLiteral("yandex"));
    EXPECT_EQ(settings->kind, Speedtest41SourceKind::yandex);
    EXPECT_EQ(settings->saves, 1);
}

TEST_F(Speedtest41PageTest, ExportWritesThePictureAndCopiesItWhereTheUserPicks)
{
    open();
    runTask(page->exportTask(nullptr));
    EXPECT_TRUE(messages.isEmpty()) << "nothing to export before a result";

    // Skipping the direct leg is enough here: a result with the tunnel side alone can be exported.
    confirmAnswer = 0;
    page->tapMain();
    toEnd();
    ASSERT_TRUE(view().value("exportEnabled").toBool());
    // The name comes from the time of the result, not of the export, so repeated exports of one
    // result use the same name.
    const QString name = speedtest41ImageName(page->controller().result()->at);

    // A cancelled picker: no message, and the picture made for it goes with the question.
    runTask(page->exportTask(nullptr));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(page->exporting());
    // The picture is first written to the output folder and then copied to the picked one, so a
    // cancelled export has to remove that first file.
    EXPECT_FALSE(QFile::exists(QDir(MSupportBundle::outputFolder()).filePath(name)));

    const QString picked = path(QStringLiteral("picked"));
    // The picked folder must exist before the copy, as it would after a real folder dialog.
    QDir().mkpath(picked);
    pickedFolder = picked;
    runTask(page->exportTask(nullptr));
    const QString copy = QDir(picked).filePath(name);
    ASSERT_EQ(messages, QStringList {QStringLiteral("Picture saved: ") + QDir::toNativeSeparators(copy)});
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("\x89PNG picture"));

    // A renderer that fails: the log line and the message.
    messages.clear();
    // Replacing the member is enough, because the page's callback looks it up on each call.
    render = [](QPointer<QQuickItem>) -> QCoro::Task<QByteArray> { throw StateError(QStringLiteral("no frame")); };
    runTask(page->exportTask(nullptr));
    EXPECT_EQ(messages, QStringList {QStringLiteral("Could not save the image")});
    // The log line names the type of the error and leaves out its text, "no frame".
    EXPECT_TRUE(VpnSystemLog::instance().lines().last().endsWith(QStringLiteral("спидтест: картинку не удалось сохранить (StateError)")));
    // The exporting state has to be cleared on the failing path as well, not just after success or
    // a cancelled picker.
    EXPECT_FALSE(page->exporting());
}

} // namespace
