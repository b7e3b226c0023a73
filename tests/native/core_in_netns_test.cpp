// The runner with the real stand-in core, and the adapter clean-up, inside a network namespace
// made for the purpose: a TUN, its routes and rules never touch this machine's own network.
//
// CoreInNetns makes the namespace "mv22<pid>" and runs this same test program inside it with
// `ip netns exec`, limited to the tests that start and stop cores (InsideNetns here and the
// runner's tests with the double); those skip when run anywhere else.
#include "capture_lock.h"
#include "core_host.h"
#include "features/shell/vpn_capture_rules.h"
#include "native/left_capture_state.h"
#include "native/link_watch.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_wintun.h"
#include "native/xray/windows_xray_lib_tunnel.h"
#include "native/xray/windows_xray_logs.h"

#include "native/capture_link_cases.h"
#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/netns_prerequisites.h"
#include "runner/helper_start.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QHash>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

QString run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("(timed out)");
    }
    const QString output = QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 ? output : QStringLiteral("(exit %1) ").arg(process.exitCode()) + output;
}

TEST(CoreInNetns, RunsTheNamespaceTestsInANamespaceOfTheirOwn)
{
    if (insideTestNamespace())
        GTEST_SKIP() << "already inside the namespace";
    if (const std::string why = netnsUnavailableReason(true); !why.empty())
        GTEST_SKIP() << why;
    // A skipped leak test would read as a pass: as root, what the setup script installs must be there.
    ASSERT_FALSE(QStandardPaths::findExecutable("v2ray").isEmpty() || QStandardPaths::findExecutable("nft").isEmpty())
        << "v2ray and nftables are missing: run scripts/setup.sh";

    const QString ns = QStringLiteral("mv22%1").arg(getpid());
    ASSERT_EQ(run("ip", {"netns", "add", ns}), "") << "cannot make a network namespace";
    const QString lo = run("ip", {"-n", ns, "link", "set", "lo", "up"});

    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInsideNetnsVariable, "1");
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start("ip", {"netns", "exec", ns, QCoreApplication::applicationFilePath(), "--gtest_filter=InsideNetns.*:XrayLibTunnelTest.*"});
    const bool finished = inside.waitForFinished(600000); // about 35 s on a busy machine: ten times more
    if (!finished) {
        inside.kill();
        inside.waitForFinished();
    }
    const QString output = QString::fromUtf8(inside.readAll());
    const QString removed = run("ip", {"netns", "del", ns});

    EXPECT_EQ(lo, "");
    EXPECT_EQ(removed, "");
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

class InsideNetns : public TempDirFixture {
protected:
    void SetUp() override
    {
        if (!insideTestNamespace())
            GTEST_SKIP() << "runs only inside the namespace CoreInNetns makes";
        TempDirFixture::SetUp();
    }
    void TearDown() override
    {
        if (insideTestNamespace())
            TempDirFixture::TearDown();
    }

    static QString diagLog() { return readText(windowsXrayLogsDirectory() + "/mirvo_tunnel_diag.log"); }

    static QStringList linkNames()
    {
        QStringList names;
        for (const NetAdapter &adapter : windowsListNetAdapters().value_or(QList<NetAdapter>()))
            names.append(adapter.name);
        return names;
    }

    // The core's engine processes: children of this process.
    // The engines this test started: the core runs in the network helper, so they are its
    // children, not this process's.
    static QList<int> engineChildren()
    {
        QHash<int, int> parentOf;
        QList<int> engines;
        QDirIterator it("/proc");
        while (it.hasNext()) {
            const QString stat = readText(it.next() + "/stat");
            const qsizetype close = stat.lastIndexOf(u')');
            if (close < 0)
                continue;
            const QStringList fields = stat.mid(close + 2).split(u' ');
            const int pid = stat.left(stat.indexOf(u' ')).toInt();
            if (fields.size() > 1)
                parentOf.insert(pid, fields[1].toInt());
            if (stat.contains("(v2ray)"))
                engines.append(pid);
        }
        QList<int> pids;
        for (const int engine : engines) {
            for (int p = parentOf.value(engine); p > 1; p = parentOf.value(p)) {
                if (p == getpid()) {
                    pids.append(engine);
                    break;
                }
            }
        }
        return pids;
    }
};

TEST_F(InsideNetns, RealCoreBringsUpItsAdapterAndItsDeathIsNoticed)
{
    const Json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", Json::array({{{"tag", "tun-in"}, {"protocol", "tun"},
                         {"settings", {{"name", "MirvoVPN"}, {"MTU", 1500}, {"gateway", {"198.18.0.1/15"}},
                                          {"autoSystemRoutingTable", {"0.0.0.0/0"}}}}}})},
        {"outbounds", Json::array({{{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"stats", Json::object()},
        {"metrics", {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:21089"}}},
    };
    WindowsXrayLibTunnel tunnel;
    ASSERT_TRUE(tunnel.prepare()) << "the stand-in core beside the test program";
    try {
        runTask(tunnel.start(jsonCompact(config)), 60s);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << diagLog().toStdString();
    }
    EXPECT_TRUE(tunnel.isRunning());
    EXPECT_EQ(tunnel.bindIpv4(), "198.18.0.1");
    EXPECT_EQ(runTask(windowsWintunBindIpv4()), "198.18.0.1");
    EXPECT_TRUE(diagLog().contains(" bind=198.18.0.1\n")) << diagLog().toStdString();
    const QString coreLog = readText(windowsXrayLogsDirectory() + "/mirvo_tunnel_xray.log");
    EXPECT_TRUE(coreLog.contains("MirvoVPN up")) << coreLog.toStdString();

    tunnel.reconcileStillRunning();
    EXPECT_TRUE(tunnel.isRunning()) << "the core still serves its metrics";

    const QList<int> children = engineChildren();
    ASSERT_EQ(children.size(), 1);
    ::kill(children.first(), SIGKILL);
    QDeadlineTimer deadline(5s);
    while (tunnel.isRunning() && !deadline.hasExpired()) {
        spinEventLoop(50ms);
        tunnel.reconcileStillRunning();
    }
    EXPECT_FALSE(tunnel.isRunning());
    EXPECT_TRUE(diagLog().contains(" [Mirvo] core gone: metrics port 21089 free while running\n"));

    // The held core is released and its adapter is gone.
    runTask(tunnel.stop(), 30s);
    EXPECT_FALSE(linkNames().contains("MirvoVPN")) << linkNames().join(' ').toStdString();
    EXPECT_FALSE(runTask(windowsWintunAdapterPresent()));
    EXPECT_FALSE(diagLog().contains("still present")) << diagLog().toStdString();
}

TEST_F(InsideNetns, LeftoverLinksOfOursAreRemovedAndOthersKept)
{
    // A capture an earlier run left: its TUN with the capture's mark and owner, no longer held open
    // by anyone; beside it another program's TUN.
    ASSERT_EQ(run("ip", {"tuntap", "add", "dev", "MirvoVPN", "mode", "tun", "user", QString::number(getuid())}), "");
    ASSERT_EQ(run("ip", {"link", "set", "dev", "MirvoVPN", "alias", "mirvo_core capture"}), "");
    ASSERT_EQ(run("ip", {"tuntap", "add", "dev", "tun0", "mode", "tun"}), "");
    ASSERT_EQ(run("ip", {"addr", "add", "198.18.7.7/15", "dev", "MirvoVPN"}), "");

    // A ready answer is served from the cache until it is dropped.
    EXPECT_EQ(runTask(windowsWintunBindIpv4()), "198.18.7.7");
    ASSERT_EQ(run("ip", {"addr", "del", "198.18.7.7/15", "dev", "MirvoVPN"}), "");
    EXPECT_TRUE(runTask(windowsWintunDataplaneReady()));
    EXPECT_EQ(runTask(windowsWintunBindIpv4()), "198.18.7.7") << "every reader gets the whole cached answer";
    windowsWintunDropDataplaneSnapshot();
    const WintunDataplaneSnapshot zombie = runTask(_queryWintunDataplane());
    EXPECT_EQ(zombie.state, WindowsWintunDataplaneState::zombie);
    EXPECT_EQ(zombie.adapterName, "MirvoVPN");

    // The core's stop, asked before a start, removes the leftover at its first release.
    EXPECT_FALSE(runTask(windowsWintunPrepareForTunnelStart()));
    EXPECT_FALSE(linkNames().contains("MirvoVPN")) << linkNames().join(' ').toStdString();
    EXPECT_TRUE(linkNames().contains("tun0")) << "another program's adapter is never touched";
    EXPECT_TRUE(runTask(windowsWaitForWintunAdapterAbsent()));
    EXPECT_FALSE(runTask(windowsWintunPrepareForTunnelStart())) << "nothing left to clean";
    run("ip", {"link", "del", "tun0"});
}

// What `read` says in a child of this process running as `uid`: another account's window or core
// reading the links. The child of a threaded (and sanitised) process can hang in a lock another
// thread held at the fork: the read is bounded, and a child that does not answer in the patience
// is killed and said so.
template<typename Read> std::string readAs(uid_t uid, Read reading)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string text = setresuid(uid, uid, uid) == 0 ? reading() : "setresuid failed";
        (void)!write(pipeEnds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    const QDeadlineTimer deadline(mirvo::test::kPatience);
    bool ended = false;
    while (!ended) {
        pollfd ready {pipeEnds[0], POLLIN, 0};
        const int waited = poll(&ready, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited <= 0) {
            text = "the child did not answer in time: " + text;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            text.append(buffer, std::size_t(got));
        ended = got <= 0;
    }
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return text;
}

// leftCaptureState() as another account's window would read it.
std::string leftCaptureStateAs(uid_t uid)
{
    return readAs(uid, [] { return leftCaptureState().dump(); });
}

// The window's own look at the links, made before any network helper runs, judges as the core
// does: a TUN with the capture's alias and an owner that nobody holds open is a capture left
// behind (its owner's, or another user's for everyone else); one held open is nobody's leftover;
// a TUN of the capture's name without the alias is not the program's. The tunnel answers with it
// without binding the core.
TEST_F(InsideNetns, TheWindowsOwnReadFindsACaptureLeftBehind)
{
    const auto captureOf = [](const Json &state) { return jsonMemberText(state, "capture").toStdString(); };
    EXPECT_EQ(captureOf(leftCaptureState()), "absent");

    ASSERT_EQ(run("ip", {"tuntap", "add", "dev", "MirvoVPN", "mode", "tun", "user", "4321"}), "");
    EXPECT_EQ(captureOf(leftCaptureState()), "absent") << "a TUN of that name without the capture's alias";

    ASSERT_EQ(run("ip", {"link", "set", "dev", "MirvoVPN", "alias", "mirvo_core capture"}), "");
    const Json asRoot = leftCaptureState();
    EXPECT_EQ(captureOf(asRoot), "present");
    EXPECT_EQ(jsonMemberText(asRoot, "holder").toStdString(), "self");
    EXPECT_EQ(leftCaptureStateAs(4321),
        R"({"v":1,"engine":"none","capture":"present","detail":"left by a program that ended without stopping its core","holder":"self"})");
    EXPECT_EQ(leftCaptureStateAs(4322),
        R"({"v":1,"engine":"none","capture":"present","detail":"left by another user's program that ended without stopping its core","holder":"other_user"})");

    WindowsXrayLibBindings::forgetCachedBindings();
    TunnelChannel channel;
    EXPECT_EQ(vpnTunnelTruth(CoreCaptureState::parse(runTask(channel.mirvoCaptureState())), false),
        VpnTunnelTruth::blockedByKillSwitch);
    EXPECT_FALSE(WindowsXrayLibBindings::bindingAsked()) << "the read started a network helper";

    // Held open by a live process (here this one): carrier, and nothing left behind.
    const int fd = mirvo::test::openTun("MirvoVPN");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    run("ip", {"link", "set", "dev", "MirvoVPN", "up"});
    EXPECT_EQ(captureOf(leftCaptureState()), "absent");
    close(fd);
    run("ip", {"link", "del", "MirvoVPN"});
}

// Each case of the judgement's table (capture_link_cases.h) made of real links, and asked of the
// window (its read before any helper, and its adapter), the core (its capture state) and the
// helper (a host route, refused only beside another user's capture and in words that say whether
// it was left behind), each running as that user: they answer alike.
TEST_F(InsideNetns, TheWindowTheCoreAndTheHelperJudgeACaptureAlike)
{
    HelperFolder helper;
    ASSERT_EQ(run("ip", {"link", "add", "capup0", "type", "veth", "peer", "name", "capup1"}), "");
    const auto removeUplink = qScopeGuard([] { run("ip", {"link", "del", "capup0"}); });
    ASSERT_EQ(run("ip", {"addr", "add", "198.51.100.2/24", "dev", "capup0"}), "");
    ASSERT_EQ(run("ip", {"link", "set", "capup1", "up"}), "");
    ASSERT_EQ(run("ip", {"link", "set", "capup0", "up"}), "");
    ASSERT_EQ(run("ip", {"route", "add", "default", "via", "198.51.100.1"}), "");
    const QString uplink = QString::number(if_nametoindex("capup0"));
    const QString self = QString::number(kCaptureSelf);
    const auto words = [](CaptureJudgement::Others others) -> std::string {
        switch (others) {
        case CaptureJudgement::Others::None:
            return "failed 1"; // judged free to make, and refused by the kernel: no capability here
        case CaptureJudgement::Others::Held:
            return corelib::CaptureLock::kOtherUsersCapture;
        case CaptureJudgement::Others::Left:
            break;
        }
        return corelib::CaptureLock::kOtherUsersLeftCapture;
    };

    for (const CaptureCase &c : captureCases()) {
        SCOPED_TRACE(c.name);
        std::vector<int> held;
        for (const CaptureLinkSpec &link : c.links) {
            QStringList add {"tuntap", "add", "dev", link.name, "mode", "tun"};
            if (link.owner)
                add << "user" << QString::number(*link.owner);
            ASSERT_EQ(run("ip", add), "");
            if (link.alias) {
                ASSERT_EQ(run("ip", {"link", "set", "dev", link.name, "alias", kCaptureAlias}), "");
            }
            if (link.live) {
                held.push_back(mirvo::test::openTun(link.name));
                ASSERT_GE(held.back(), 0) << std::strerror(errno);
                ASSERT_EQ(run("ip", {"link", "set", "dev", link.name, "up"}), "");
            }
        }

        std::string expected = std::string(R"({"v":1,"engine":"none","capture":")") + c.capture + R"(","detail":")";
        if (*c.holder) {
            expected += std::string(std::string_view(c.holder) == "self"
                                   ? "left by a program that ended without stopping its core"
                                   : "left by another user's program that ended without stopping its core")
                + R"(","holder":")" + c.holder + R"("})";
        } else {
            expected += c.othersLive ? R"(","others_live":true})" : R"("})";
        }
        EXPECT_EQ(leftCaptureStateAs(kCaptureSelf), expected) << "the window";
        EXPECT_EQ(readAs(kCaptureSelf, [] { return corelib::CoreHost::instance().captureState().dump(); }), expected)
            << "the core";
        EXPECT_EQ(readAs(kCaptureSelf,
                      [] {
                          const QList<NetAdapter> adapters = windowsListNetAdapters().value_or(QList<NetAdapter>());
                          return std::string(std::ranges::any_of(adapters, windowsIsMirvoTunAdapter) ? "ours" : "none");
                      }),
            c.ownAdapter ? "ours" : "none")
            << "the window's adapter";
        const QString answer = callHelper({"--channel-uid", self, "--helper-uid", self, helper.plain(),
            "MirvoRouteAdd:203.0.113.7:198.51.100.1:#" + uplink + ":#1"});
        EXPECT_TRUE(answer.contains(QStringLiteral("\nMirvoRouteAdd ") + (c.others == CaptureJudgement::Others::None ? "1 " : "3 ")
            + QString::fromStdString(words(c.others)) + u'\n'))
            << "the helper: " << answer.toStdString();

        for (const int fd : held)
            close(fd);
        for (const CaptureLinkSpec &link : c.links)
            run("ip", {"link", "del", link.name});
    }
}

// The window follows the links with the watch the program hands the shell: each burst of news of a
// capture (another account's program making it, then dying and leaving it, then that account
// lifting it) is one report, after which the window's own read tells the truth. The tools here
// run while the event loop does not, so each step's news arrives as one burst.
TEST_F(InsideNetns, TheLinkWatchReportsEachBurstOfACapturesLifeOnce)
{
    const auto readAsAnotherUser = [] {
        const Json state = Json::parse(leftCaptureStateAs(4322));
        return jsonMemberText(state, "capture") + u' ' + jsonMemberText(state, "holder");
    };
    const std::unique_ptr<LinkWatch> watch = LinkWatch::subscribe();
    ASSERT_TRUE(watch) << "the kernel refused the subscription to its links";
    QSignalSpy reports(watch.get(), &LinkWatch::settled);

    // Made by that account's helper and held open by its engine.
    ASSERT_EQ(run("ip", {"tuntap", "add", "dev", "MirvoVPN", "mode", "tun", "user", "4321"}), "");
    ASSERT_EQ(run("ip", {"link", "set", "dev", "MirvoVPN", "alias", "mirvo_core capture"}), "");
    const int fd = mirvo::test::openTun("MirvoVPN");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(run("ip", {"addr", "add", "198.18.0.1/15", "dev", "MirvoVPN"}), "");
    ASSERT_EQ(run("ip", {"link", "set", "dev", "MirvoVPN", "up"}), "");
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }, 10s));
    EXPECT_FALSE(watch->pending());
    EXPECT_EQ(readAsAnotherUser(), "absent ") << "a capture its engine holds is nobody's leftover";

    // The engine died: its descriptor closed, the carrier went, the capture stands.
    close(fd);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }, 10s));
    EXPECT_EQ(readAsAnotherUser(), "present other_user");

    // That account's next start or stop removed it.
    ASSERT_EQ(run("ip", {"link", "del", "MirvoVPN"}), "");
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 3; }, 10s));
    EXPECT_FALSE(watch->pending());
    EXPECT_EQ(readAsAnotherUser(), "absent ");
}

} // namespace
