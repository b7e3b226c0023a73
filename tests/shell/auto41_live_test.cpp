// A live auto 4.1 session against the core library's scripted double: the poll and what it
// keeps, the foreground route check and heal, the change-server action with its note, and taps
// on the rows of the automatic list. The session is opened by hand (the core runs nowhere);
// the double answers the state reads and route requests as each case scripts them.
#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"
#include "native/core_double_fixture.h"
#include "native/xray/windows_xray_lib_bindings.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "ui/app_user_banners.h"

#include "native/qstring_print.h"

using namespace std::chrono_literals;

namespace mirvo::test::auto41_live {
namespace {

// Reads the core's auto state from the loaded library, as the real facade does.
class CoreStateTunnel : public FakeTunnelChannel {
public:
    std::optional<QString> mirvoAutoState() override
    {
        // Counted before the read, so a read that yields nothing counts too. The call names
        // TunnelChannel to step past FakeTunnelChannel and reach the loaded library, which here is
        // the scripted double.
        ++autoStateReads;
        return TunnelChannel::mirvoAutoState();
    }
};

// Builds one outbound as JSON. Without a tag the key is left out altogether, which is the form a
// server row keeps as its raw text; the session's profile uses the tagged form of the same
// outbound.
QString vmess(const QString &host, const QString &tag = QString())
{
    const QString tagPart = tag.isEmpty() ? QString() : QStringLiteral(R"("tag":"%1",)").arg(tag);
    // Both values go in through one arg() call, so a percent sign inside the first cannot be taken
    // for the place of the second.
    return QStringLiteral(R"({%1"protocol":"vmess","settings":{"vnext":[{"address":"%2","port":443,"users":[{"id":"5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031"}]}]}})")
        .arg(tagPart, host);
}

SubscriptionServer node(const QString &name, const QString &host)
{
    SubscriptionServer server;
    server.name = name;
    server.protocol = QStringLiteral("vmess");
    server.host = host;
    server.port = 443;
    server.raw = vmess(host);
    return server;
}

// Builds a holding state on the regular pool over Wi-Fi. The extra keys replace whole top-level
// values, so a case that overrides "current" has to give balancer, tag, host and port again, not
// just the field that differs.
Json coreState(const QString &tag, const QString &host, const Json &extra = Json::object())
{
    Json state = {{"v", 1}, {"active", true}, {"notice", "none"}, {"uplink", "wifi"}, {"tier", "regular"},
        {"phase", "holding"}, {"current", {{"balancer", "REG"}, {"tag", toStdString(tag)}, {"host", toStdString(host)}, {"port", 443}}}};
    state.update(extra);
    return state;
}

// Builds a route answer with empty from, to and detail, so a case spells out only the fields it
// depends on.
Json verdict(const char *name, const Json &extra = Json::object())
{
    Json answer = {{"v", 1}, {"verdict", name}, {"from", ""}, {"to", ""}, {"detail", ""}};
    answer.update(extra);
    return answer;
}

// Joins a real shell to the scripted core library. SetUp brings the shell up with no session,
// openSession() then writes a connected one straight into its fields, and script_() decides what
// the core answers from that point on.
class Auto41LiveTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        QDir().mkpath(path(QStringLiteral("program")));
        // The bundle directory and the library variable are set before the cached bindings are
        // dropped and before the shell starts, so that the next load finds the double and not a
        // library bound by an earlier test.
        setWindowsXrayBundleDirectoryOverride(path(QStringLiteral("program")));
        qputenv(kCoreLibraryPathVariable, QFile::encodeName(coreDoublePath(QStringLiteral("XrayDouble"))));
        WindowsXrayLibBindings::forgetCachedBindings();
        script = std::make_unique<CoreDoubleScript>(coreDoublePath(QStringLiteral("XrayDouble")));
        VpnSystemLog::instance().clear();
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<CoreStateTunnel>();
        // The shell takes ownership of the tunnel below; this plain pointer stays valid only as
        // long as the shell keeps that tunnel.
        tunnel = fake.get();
        tunnel->autoApi = true;
        shell->_tunnel = std::move(fake);
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        // The start-up's own tail (the mode migration, the launch recheck) settles first.
        spinEventLoop(300ms);
        AppUserBanners::instance().attachHost(&bannerHost);
        // The exit-country lookup after a switch asks services outside this machine: off.
        shell->settings._vpnConnectionCheckIntervalSec = 0;
        // Short periods let a case see several polls within a fraction of a second. The waits in
        // the tests are sized against these values.
        shell->autoMode._auto41PollPeriod = 40ms;
        shell->ui41._ui41SwitchPollInterval = 20ms;
    }
    // Undoes SetUp for the whole process: the banner host is detached while it still exists, and
    // the bindings are forgotten last, once the variable and the directory override are gone, so
    // the next load resolves its library afresh.
    void TearDown() override
    {
        AppUserBanners::instance().detachHost(&bannerHost);
        ShellFixture::TearDown();
        script.reset();
        qunsetenv(kCoreLibraryPathVariable);
        setWindowsXrayBundleDirectoryOverride(std::nullopt);
        WindowsXrayLibBindings::forgetCachedBindings();
    }

    // A connected auto 4.1 session on the app's own profile over de1 (proxy), fi1 (proxy-2),
    // de2 (proxy-3) and the mobile m1 (lte-1), with the core on `tag`.
    void openSession(const QString &tag = QStringLiteral("proxy"), const QString &host = QStringLiteral("de1.example"),
        int build = 89)
    {
        // The order matters: the tags below are paired with these rows by index, and the tests
        // name rows by position, with rows[3] as the mobile one.
        rows = {node(QStringLiteral("Frankfurt Germany"), QStringLiteral("de1.example")),
            node(QStringLiteral("Helsinki Finland"), QStringLiteral("fi1.example")),
            node(QStringLiteral("Berlin Germany"), QStringLiteral("de2.example")),
            node(QStringLiteral("Phone LTE Germany"), QStringLiteral("m1.example"))};
        SubscriptionEntry entry;
        entry.id = QStringLiteral("auto");
        entry.url = QStringLiteral("http://127.0.0.2/sub");
        entry.parsed.servers = rows;
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = rows.first().raw;
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        // The build number sits inside the version text. The tap tests pass 88 to get a core that
        // cannot take a chosen node; the default 89 can.
        shell->startup._nativeVersionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("Xray 1.8.4 (mirvo %1)").arg(build)}};
        ShellAutoModeFields &a = shell->autoMode;
        // Support is marked as already known, so the session does not depend on a version read.
        a._auto41SupportKnown = true;
        a._auto41Supported = true;
        a._auto41SessionActive = true;
        a._autoModeShapeRunning = true;
        a._auto41OwnProfile = true;
        a._auto41DialPins = DialPinMap {};
        Auto41Profile profile;
        const QStringList tags {QStringLiteral("proxy"), QStringLiteral("proxy-2"), QStringLiteral("proxy-3"), QStringLiteral("lte-1")};
        QStringList outbounds;
        for (int i = 0; i < rows.size(); ++i) {
            // Two maps lead from a row to its address: the trimmed raw text gives the tag, and the
            // tag gives host and port. For rows[1] that is "proxy-2" and then "fi1.example:443".
            profile.tagByRaw.insert(rows[i].raw.trimmed(), tags[i]);
            profile.hostPortByTag.insert(tags[i], rows[i].host + QStringLiteral(":443"));
            outbounds << vmess(rows[i].host, tags[i]);
        }
        profile.profileJson = QStringLiteral(R"({"outbounds":[%1]})").arg(outbounds.join(u','));
        // The first three tags form the regular pool and the fourth is the whole mobile pool.
        profile.regTags = tags.mid(0, 3);
        profile.lteTags = {tags[3]};
        a._auto41Profile = profile;
        shell->conn._vpnConnected = true;
        shell->conn._vpnUserWants = true;
        tunnel->running = true;
        shell->ui41._auto41ServerRows = serversTabRows(rows);
        shell->_ui41ResetCoreNodeCountry();
        // The first state is put in place without asking the tunnel, so autoStateReads does not
        // move and tests can count reads from a known point. It is stamped with the current time
        // and so counts as fresh.
        a._auto41State = Auto41State::tryParse(QString::fromStdString(coreState(tag, host).dump()));
        a._auto41StateAt = QDateTime::currentDateTime();
    }

    void script_(const Json &exports) { script->set(exports); }
    int routeCalls() const { return int(script->calls("CGoMirvoCheckRoute").size()); }
    QString banner() const { return AppUserBanners::instance().text(); }
    // Gives the text shown on the line at this moment, or nothing. The shell is asked on each
    // call, so a message that has run out of time disappears here without any event.
    std::optional<QString> line() const
    {
        const std::optional<Auto41Message> message = shell->_auto41LineMessage();
        return message ? std::optional<QString>(shell->_auto41MessageText(*message)) : std::nullopt;
    }
    // Both flags have to be down, since a server change and a route check each have their own.
    bool switchIdle() const { return !shell->ui41._ui41Switching && !shell->autoMode._auto41CheckBusy; }

    QObject bannerHost;
    std::unique_ptr<RunnerShellEnd> runner;
    CoreStateTunnel *tunnel = nullptr;
    std::unique_ptr<CoreDoubleScript> script;
    QList<SubscriptionServer> rows;
};

// Follows one session through polling on the server list, silence on the Settings tab and the
// clean-up of a stop. The core reports its mobile node on each poll, which shows what is written
// or announced once and what is merely read again.
TEST_F(Auto41LiveTest, PollingFollowsTheScreenAndKeepsWhatTheCoreHolds)
{
    openSession();
    // The speed test measures the node the core holds, through its tag.
    EXPECT_EQ(shell->_ui41SpeedtestTag(), u"proxy");
    EXPECT_EQ(shell->_ui41SpeedtestNode(), u"de1.example:443");
    EXPECT_EQ(shell->_ui41SpeedtestRow(QStringLiteral("de1.example:443"))->name, u"Frankfurt Germany");
    // The scripted state moves the core from de1 to m1. "current" is given in full because it
    // replaces the default object, whose balancer is REG.
    script_({{"CGoMirvoAutoState", {{"answer", coreState(QStringLiteral("lte-1"), QStringLiteral("m1.example"),
                                               {{"notice", "lte"}, {"tier", "lte"}, {"current", {{"balancer", "LTE"}, {"tag", "lte-1"}, {"host", "m1.example"}, {"port", 443}}}})}}}});
    shell->_shell41Nav->push(Sub41::servers);
    shell->_auto41StartPolling();
    ASSERT_TRUE(waitUntil([this] { return tunnel->autoStateReads >= 3; })) << "polled on the server list over Home";
    // The last working node is kept per pool as host and port, both in memory and in the settings.
    EXPECT_EQ(shell->autoMode._auto41LastWorking.value(QStringLiteral("LTE")), u"m1.example:443");
    EXPECT_EQ(runTask(shell->_prefs->getAuto41LastWorking()).value(QStringLiteral("LTE")), u"m1.example:443");
    // Written once: a value put in the settings behind its back survives the next polls.
    runTask(shell->_prefs->setAuto41LastWorking(QStringLiteral("LTE"), QStringLiteral("other.example:443")));
    const int seen = tunnel->autoStateReads;
    // The counter rises before the answer is returned, so one further read would not yet show that
    // its result had been handled. The second leaves room for the first to try to overwrite the
    // value.
    ASSERT_TRUE(waitUntil([&] { return tunnel->autoStateReads >= seen + 2; }));
    EXPECT_EQ(runTask(shell->_prefs->getAuto41LastWorking()).value(QStringLiteral("LTE")), u"other.example:443");
    // "lte" on every poll: announced once.
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("АВТО: переключение на мобильные узлы — core")), 1);
    EXPECT_EQ(banner(), shell->_auto41MessageText(Auto41Message::lte));
    // The node is keyed by host and port, and its country comes from the row named "Phone LTE
    // Germany".
    EXPECT_EQ(shell->autoMode._ui41CoreNodeKey, u"m1.example:443");
    EXPECT_EQ(shell->autoMode._ui41CoreNodeIso, u"DE") << "the row's name names the country";

    shell->_shell41Nav->selectTab(Tab41::settings);
    // The first 100 ms let a poll already under way finish before the count is taken. The
    // following 250 ms cover about six periods of 40 ms, so polling that went on would show.
    spinEventLoop(100ms);
    const int before = tunnel->autoStateReads;
    spinEventLoop(250ms);
    EXPECT_EQ(tunnel->autoStateReads, before) << "never read on the Settings tab";

    // A stop has to drop the state, the timer and the node key together; a leftover key would keep
    // naming a node of a session that has ended.
    runTask(shell->_stopTunnel());
    EXPECT_FALSE(shell->autoMode._auto41State);
    EXPECT_FALSE(shell->autoMode._auto41PollTimer.isActive());
    EXPECT_FALSE(shell->autoMode._ui41CoreNodeKey);
}

// Walks a route check through failure, heal and success, then through a resume that skips the
// check, and last through a heal that finds no other node.
TEST_F(Auto41LiveTest, AFailedCheckHealsAndARecentSuccessSkipsTheNext)
{
    openSession();
    // The two answers are used in order: the check fails with "stall", then the heal gets
    // "switched". The 150 ms delay holds the intermediate message long enough for the wait below
    // to see it.
    script_({{"CGoMirvoCheckRoute", {{"delayMs", 150}, {"answers", {verdict("failed", {{"detail", "stall"}}), verdict("switched")}}}},
        {"CGoMirvoAutoState", {{"answer", coreState(QStringLiteral("proxy-2"), QStringLiteral("fi1.example"))}}}});
    shell->autoMode._auto41LastCheckOkAt.reset();
    // Run detached so that the test can look at the line while the check is still going; runTask
    // would return only after the message had been cleared.
    runDetached(shell->_auto41MaybeCheckRoute(), "the check");
    ASSERT_TRUE(waitUntil([this] { return line() == u"There seems to be an internet problem, switching server"; }));
    ASSERT_TRUE(waitUntil([this] { return !shell->autoMode._auto41CheckBusy; }));
    EXPECT_FALSE(line()) << "the heal switched: the line is cleared";
    EXPECT_TRUE(shell->autoMode._auto41LastCheckOkAt);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("АВТО 4.1: проверка 24 КБ не прошла (stall) — просим ядро сменить сервер")), 1);
    const auto calls = script->calls("CGoMirvoCheckRoute");
    // One call is the check and the other asks for the switch.
    ASSERT_EQ(calls.size(), 2);

    // A resume within 180 s of that success runs no check; the poll still runs.
    shell->autoMode._auto41LastCheckAt = QDateTime::currentDateTime().addSecs(-61);
    const int reads = tunnel->autoStateReads;
    // The step to wait for is passed as a task that ends at once, so what follows the resume runs
    // without delay.
    runTask(shell->_auto41AfterResume([]() -> QCoro::Task<void> { co_return; }()));
    EXPECT_EQ(routeCalls(), 2);
    EXPECT_GT(tunnel->autoStateReads, reads);

    // No other node: the heal's message stays on the line for 15 s.
    script_({{"CGoMirvoCheckRoute", {{"answers", {verdict("failed"), verdict("no_alternative")}}}}});
    // Both times are cleared, otherwise the success recorded above would let this call skip the
    // check and the new script would not be used.
    shell->autoMode._auto41LastCheckAt.reset();
    shell->autoMode._auto41LastCheckOkAt.reset();
    runTask(shell->_auto41MaybeCheckRoute());
    EXPECT_EQ(line(), u"No other working servers");
    // Moves the message's time back instead of waiting: at 14.5 s it still shows, and 1 ms past 15
    // s it is gone.
    shell->autoMode._auto41MessageAt = QDateTime::currentDateTime().addMSecs(-14'500);
    EXPECT_TRUE(line());
    shell->autoMode._auto41MessageAt = QDateTime::currentDateTime().addMSecs(-15'001);
    EXPECT_FALSE(line());
}

TEST_F(Auto41LiveTest, ChangeServerNotesTheCountries)
{
    // Each row decides one wording. de1 to fi1 crosses a border and names both countries; de1 to
    // de2 stays in Germany; the last starts from a tag and host that match no row, so there is no
    // country to name and the general words are used.
    const struct {
        QString fromTag, fromHost, toTag, toHost, note;
    } cases[] = {
        {QStringLiteral("proxy"), QStringLiteral("de1.example"), QStringLiteral("proxy-2"), QStringLiteral("fi1.example"), QStringLiteral("Germany → Finland")},
        {QStringLiteral("proxy"), QStringLiteral("de1.example"), QStringLiteral("proxy-3"), QStringLiteral("de2.example"), QStringLiteral("Another server in the country: Germany")},
        {QStringLiteral("gone"), QStringLiteral("9.9.9.9"), QStringLiteral("proxy-2"), QStringLiteral("fi1.example"), QStringLiteral("Server changed")},
    };
    for (const auto &c : cases) {
        // A new session for each round puts the core back on the starting node, since the round
        // before left it on its target.
        openSession(c.fromTag, c.fromHost);
        shell->subs._selectedServerRaw.reset(); // no flag to fall back on
        script->clearCalls();
        // The verdict and the state read after it name the same node, so the switch is settled at
        // the first look and needs no search.
        script_({{"CGoMirvoCheckRoute", {{"answer", verdict("switched", {{"from", toStdString(c.fromTag)}, {"to", toStdString(c.toTag)}})}}},
            {"CGoMirvoAutoState", {{"answer", coreState(c.toTag, c.toHost)}}}});
        const int reads = tunnel->autoStateReads;
        runTask(shell->_ui41ChangeServer());
        ASSERT_TRUE(shell->ui41._ui41SwitchNote) << c.note.toStdString();
        EXPECT_EQ(shell->ui41._ui41SwitchNote->line, c.note);
        EXPECT_EQ(shell->_ui41Model().switchNoteLine, c.note);
        EXPECT_LE(tunnel->autoStateReads - reads, 1) << "a decided switch does not poll";
        EXPECT_TRUE(switchIdle());
        EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Server switch: result mode=auto core=switched outcome=switched")), 1);
        // Cleared for each round, so that the count of one result line above holds for this switch
        // alone.
        VpnSystemLog::instance().clear();
    }
    EXPECT_TRUE(shell->ui41._ui41SwitchNoteTimer.isActive()) << "the note lives 4 s";
}

// Covers a switch the core has not settled when it answers: first one that ends well after a
// search, then one overtaken by a stop of the tunnel.
TEST_F(Auto41LiveTest, AnUndecidedSwitchSearchesAndAStopMakesItStale)
{
    openSession();
    Json searching = coreState(QString(), QString(), {{"phase", "searching"}, {"sticky", {{"searching", true}}}});
    // "searching_node" leaves the outcome open, so the shell has to read the state until a node
    // appears. Three reads still search and the fourth names proxy-2; with 20 ms between polls the
    // searching mark stays up long enough to be seen.
    script_({{"CGoMirvoCheckRoute", {{"answer", verdict("searching_node")}}},
        {"CGoMirvoAutoState", {{"answers", {searching, searching, searching, coreState(QStringLiteral("proxy-2"), QStringLiteral("fi1.example"))}}}}});
    runDetached(shell->_ui41ChangeServer(), "the switch");
    ASSERT_TRUE(waitUntil([this] { return shell->_ui41Model().switchSearching; }));
    ASSERT_TRUE(waitUntil([this] { return switchIdle(); }));
    EXPECT_FALSE(shell->_ui41Model().switchSearching);
    ASSERT_TRUE(shell->ui41._ui41SwitchNote);
    // The starting country comes from before the search, as the searching states carry an empty
    // tag and host.
    EXPECT_EQ(shell->ui41._ui41SwitchNote->line, u"Germany → Finland");

    // The tunnel stops while the core thinks: no note, no message, the outcome logged as stale.
    VpnSystemLog::instance().clear();
    script_({{"CGoMirvoCheckRoute", {{"delayMs", 300}, {"answer", verdict("switched", {{"to", "proxy-2"}})}}}});
    // The note of the first switch is removed, so that finding none at the end says something
    // about the second.
    shell->_ui41SetSwitchNote(std::nullopt);
    runDetached(shell->_ui41ChangeServer(), "the switch");
    // The first switch made one route call, so a second means this request has reached the double.
    // Its 300 ms delay leaves time to stop the tunnel before the answer arrives.
    ASSERT_TRUE(waitUntil([this] { return routeCalls() >= 2; }));
    runTask(shell->_stopTunnel());
    // The late "switched" is still logged, which is the sign that the detached switch has ended
    // and that the checks below look at its final result.
    ASSERT_TRUE(waitUntil([] { return systemLogLinesContaining(QStringLiteral("outcome=stale")) == 1; }));
    EXPECT_FALSE(shell->ui41._ui41SwitchNote);
    EXPECT_FALSE(shell->autoMode._auto41Message);
    EXPECT_TRUE(switchIdle());
}

// Taps on rows during a running session, with three ways to miss the wanted node: a core too old
// to be asked, a core that reports success but holds another node, and a node that fails.
TEST_F(Auto41LiveTest, TapsOnAutoNodes)
{
    // A core before build 89 cannot take a node: read-only, said once.
    openSession(QStringLiteral("proxy"), QStringLiteral("de1.example"), 88);
    // Two taps on different rows still give a single log line, and no route call goes out for
    // either.
    runTask(shell->_ui41TapAutoNode(rows[1]));
    runTask(shell->_ui41TapAutoNode(rows[2]));
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Серверы АВТО: ядро без выбора узла (нужно ядро 89+, сейчас Xray 1.8.4 (mirvo 88))")), 1);
    EXPECT_EQ(routeCalls(), 0);

    // "switched", but the core stays on another node: a mismatch, and from then on read-only.
    openSession();
    // The verdict claims proxy-2, the tag of the tapped rows[1], while the state read afterwards
    // names proxy-3. The state decides, so the claimed success ends as a mismatch.
    script_({{"CGoMirvoCheckRoute", {{"answer", verdict("switched", {{"from", "proxy"}, {"to", "proxy-2"}})}}},
        {"CGoMirvoAutoState", {{"answer", coreState(QStringLiteral("proxy-3"), QStringLiteral("de2.example"))}}}});
    runTask(shell->_ui41TapAutoNode(rows[1]));
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("outcome=targetMismatch")), 1);
    EXPECT_TRUE(shell->autoMode._auto41TargetIgnored);
    EXPECT_FALSE(shell->ui41._auto41RowSwitch.failedRaw()) << "a mismatch is no failure line";
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Серверы АВТО: ядро проигнорировало выбор узла (build=89)")), 1);
    // Once the core has ignored a choice, a tap ends before any request: the route count stays at
    // the one call made by the tap before.
    runTask(shell->_ui41TapAutoNode(rows[0]));
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("core=ignored_before outcome=readOnly")), 1);
    EXPECT_EQ(routeCalls(), 1);
    EXPECT_TRUE(shell->_auto41PickNoteVisible());

    // A node that fails: the row says so for a while, the banner says why.
    openSession();
    // openSession() leaves this flag alone, so it has to be lowered by hand; otherwise the tap
    // would again end as read-only and "target_failed" would not be asked for.
    shell->autoMode._auto41TargetIgnored = false;
    script_({{"CGoMirvoCheckRoute", {{"answer", verdict("target_failed")}}}});
    runTask(shell->_ui41TapAutoNode(rows[2]));
    EXPECT_EQ(shell->ui41._auto41RowSwitch.failedRaw(), rows[2].raw);
    EXPECT_EQ(banner(), u"This server is not responding");
}

// Before connecting, a tap only picks the node AUTO starts with, and the pool it is stored under
// depends on the subscription. The last part reconnects and shows a regular row refused while the
// core is on mobile nodes.
TEST_F(Auto41LiveTest, StartNodesBeforeConnectingAndTheLteGuard)
{
    openSession();
    // With the connection and the session both off, the tap is stored as a start node and not sent
    // to the core as a switch.
    shell->conn._vpnConnected = false;
    shell->autoMode._auto41SessionActive = false;
    runTask(shell->_ui41TapAutoNode(rows[3]));
    EXPECT_EQ(runTask(shell->_prefs->getAuto41LastWorking()).value(QStringLiteral("LTE")), u"m1.example:443")
        << "a mobile row goes under LTE while a regular pool exists";
    EXPECT_EQ(shell->autoMode._auto41StartNodeKey, u"m1.example:443");
    EXPECT_EQ(shell->_auto41MarkedIndex(shell->ui41._auto41ServerRows), 3);

    // Without regular nodes the mobile row starts the regular place.
    SubscriptionEntry lteOnly = shell->subs._subscriptions.front();
    // The same subscription with only the mobile row left, so no regular pool can be formed from
    // it.
    lteOnly.parsed.servers = {rows[3]};
    shell->subs._subscriptions = {lteOnly};
    // Drops any pools kept from the list of four rows; with those still in place the mobile row
    // would go under LTE again.
    shell->autoMode._autoModePools.reset();
    runTask(shell->_ui41TapAutoNode(rows[3]));
    EXPECT_EQ(runTask(shell->_prefs->getAuto41LastWorking()).value(QStringLiteral("REG")), u"m1.example:443");

    // Cellular, the core on its mobile pool, a state read just now and confirmed: refused.
    openSession(QStringLiteral("lte-1"), QStringLiteral("m1.example"));
    // The mobile tag and host alone are not enough, because coreState() gives the regular tier and
    // Wi-Fi by default; both are overridden to describe a core on its mobile pool over cellular.
    const Json onLte = coreState(QStringLiteral("lte-1"), QStringLiteral("m1.example"), {{"tier", "lte"}, {"uplink", "cellular"}});
    shell->autoMode._auto41State = Auto41State::tryParse(QString::fromStdString(onLte.dump()));
    // The next read gives the same state as the one held, so reading again before the refusal
    // confirms it instead of lifting it.
    script_({{"CGoMirvoAutoState", {{"answer", onLte}}}});
    EXPECT_TRUE(shell->_auto41NodeUnavailable(rows[1]));
    runTask(shell->_ui41TapAutoNode(rows[1]));
    EXPECT_EQ(banner(), u"This server is not available in AUTO right now");
    // Holds for the whole test: neither the start-node taps nor the refused one sent a route
    // request.
    EXPECT_EQ(routeCalls(), 0);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("core=lte_spill outcome=unavailableOnLte")), 1);
}

} // namespace
} // namespace mirvo::test::auto41_live
