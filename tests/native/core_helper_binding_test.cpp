// The core binding when the program's folder holds the network helper: every call reaches the
// core in the helper's process (never in this one), the groups of exports bind as they do in
// the library itself, calls run side by side, and the helper ends as corehelper/helper_main.cpp
// says: a quit or a SIGTERM stops the core.
#include "native/core_helper_fixture.h"
#include "features/shell/tunnel_failure_text.h"
#include "native/windows_elevation.h"

#include "core/errors.h"
#include "support/run_task.h"

#include <QProcess>

#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

class CoreHelperBindingTest : public CoreHelperFixture { };

TEST_F(CoreHelperBindingTest, ACallReachesTheCoreInTheHelperAndNeverLoadsItHere)
{
    // A copy of the double of its own, which nothing else of this test program maps.
    const QString core = path(QStringLiteral("core/libXrayDouble.so"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(core).path()));
    ASSERT_TRUE(QFile::copy(coreDoublePath(QStringLiteral("XrayDouble")), core));
    useCore(core);
    EXPECT_EQ(WindowsXrayLibBindings::_defaultDllPath(), clientPath());
    CoreDoubleScript script(CoreDoubleScript::Hosted {}, hostedCorePath());
    script.set({{"CGoPing", {{"answer", {{"success", true}, {"data", 77}}}}},
        {"CGoRunXrayFromJSON",
            {{"answer", {{"success", false}, {"error", "no TUN here"}, {"code", "tun_device_missing"}}}}}});
    const auto binding = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(binding, nullptr);

    EXPECT_EQ(binding->pingDelayMs("/c.json", "/dat", "socks5://127.0.0.1:1080", 5, "http://probe.test/"), 77);
    // A refusal comes back with its words and its code; the start took the engine's memory knobs.
    try {
        binding->runFromJSON("{\"log\":{}}", "/dat", "/dat/m", {.memoryLimitMb = 45, .gcPercent = 35});
        ADD_FAILURE() << "the start was not refused";
    } catch (const CoreRefusalError &e) {
        EXPECT_EQ(e.message(), "no TUN here");
        EXPECT_EQ(e.code(), corelib::CoreErrorCode::TunDeviceMissing);
        EXPECT_EQ(tunnelFailureText(e.message(), coreErrorCodeOf(std::current_exception()), false),
            tunnelFailureText({}, corelib::CoreErrorCode::TunDeviceMissing, false));
    }
    EXPECT_NO_THROW(binding->stop());
    EXPECT_TRUE(binding->xrayVersion().has_value());

    const QList<Json> pings = script.calls("CGoPing");
    ASSERT_EQ(pings.size(), 1);
    EXPECT_EQ(pings[0]["args"]["proxy"], "socks5://127.0.0.1:1080");
    EXPECT_EQ(pings[0]["args"]["timeout"], 5);
    const QList<Json> starts = script.calls("CGoRunXrayFromJSON");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0]["args"]["configJSON"], "{\"log\":{}}");
    EXPECT_EQ(starts[0]["args"]["goMemoryLimitMiB"], 45);
    EXPECT_EQ(starts[0]["args"]["goGcPercent"], 35);
    EXPECT_EQ(script.calls("CGoStopXray").size(), 1);

    // The double ran in the helper: it is not mapped here, and a helper of this process runs.
    EXPECT_EQ(dlopen(QFile::encodeName(core).constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(runningHelpers().size(), 1);
}

TEST_F(CoreHelperBindingTest, EveryGroupBindsAsItDoesInTheLibraryItself)
{
    struct Bound {
        bool memory, tunLimits, forceGc, autoMode, speedtest;
        std::optional<QString> build, heapProfile;
        bool operator==(const Bound &) const = default;
    };
    const auto boundBy = [](const std::shared_ptr<const WindowsXrayLibBindings> &b) {
        return Bound {b->memoryApiAvailable(), b->setTunLimits(), b->forceGc(), b->autoApiAvailable(),
            b->speedtestApiAvailable(), b->mirvoCoreBuild(), b->writeHeapProfile(QStringLiteral("/nonexistent/heap"))};
    };
    for (const char *double_ : {"XrayDouble", "XrayDoublePartial", "XrayDoubleMinimal"}) {
        const QString library = coreDoublePath(QString::fromLatin1(double_));
        qputenv(kCoreLibraryPathVariable, QFile::encodeName(library));
        setWindowsXrayBundleDirectoryOverride(path(QStringLiteral("nowhere")));
        WindowsXrayLibBindings::forgetCachedBindings();
        const auto here = WindowsXrayLibBindings::tryLoad();
        ASSERT_NE(here, nullptr) << double_;
        const Bound inProcess = boundBy(here);

        qunsetenv(kCoreLibraryPathVariable);
        setWindowsXrayBundleDirectoryOverride(programFolder());
        useCore(library);
        const auto there = WindowsXrayLibBindings::tryLoad();
        ASSERT_NE(there, nullptr) << double_;
        EXPECT_TRUE(boundBy(there) == inProcess) << double_;
    }
    // A helper whose folder has no core library: as a missing library.
    disconnectHelpers();
    QFile::remove(programFile(kCoreLibraryFileName));
    WindowsXrayLibBindings::forgetCachedBindings();
    EXPECT_EQ(WindowsXrayLibBindings::tryLoad(), nullptr);
}

TEST_F(CoreHelperBindingTest, CallsRunSideBySideAndAStopAnswersWhileAStartRuns)
{
    CoreDoubleScript script(CoreDoubleScript::Hosted {}, hostedCorePath());
    // Each ping waits until twenty have come in: only calls running at once all answer.
    script.set({{"CGoPing", {{"gather", 20}, {"answer", {{"success", true}, {"data", 5}}}}},
        {"CGoRunXrayFromJSON", {{"gather", 2}}}});
    std::vector<std::thread> pingers;
    std::atomic<int> answered {0};
    for (int i = 0; i < 20; ++i)
        pingers.emplace_back([&] {
            const auto binding = WindowsXrayLibBindings::tryLoad();
            if (binding && binding->pingDelayMs("/c.json", "/d", "socks5://127.0.0.1:1", 5, "http://x/") == 5)
                ++answered;
        });
    for (std::thread &pinger : pingers)
        pinger.join();
    EXPECT_EQ(answered, 20);

    // The first start waits for a second one; the stop in between is answered meanwhile.
    std::atomic<bool> firstStarted {false};
    std::thread first([&] {
        WindowsXrayLibBindings::tryLoad()->runFromJSON("{}", "/d", "/d/m");
        firstStarted = true;
    });
    ASSERT_TRUE(waitUntil([&] { return script.calls("CGoRunXrayFromJSON").size() == 1; }, 30s));
    const auto binding = WindowsXrayLibBindings::tryLoad();
    EXPECT_NO_THROW(binding->stop());
    EXPECT_FALSE(firstStarted);
    EXPECT_NO_THROW(binding->runFromJSON("{}", "/d", "/d/m"));
    first.join();
    EXPECT_TRUE(firstStarted);
}

// A window's crash, the channel's end without a goodbye, leaves the core as it is: the tests of the
// helper's start show the capture it keeps (tests/runner/privileged_start_test.cpp).
TEST_F(CoreHelperBindingTest, AQuitOrASigtermStopsTheCore)
{
    CoreDoubleScript script(CoreDoubleScript::Hosted {}, hostedCorePath());
    const auto binding = WindowsXrayLibBindings::tryLoad();
    ASSERT_NE(binding, nullptr);

    // The window's quit (its goodbye) and a SIGTERM (a log-out, a shut-down) stop the core first.
    const struct {
        const char *name;
        std::function<void(pid_t)> end;
    } endings[] = {
        {"a quit", [this](pid_t) { disconnectHelpers(); }},
        {"a SIGTERM", [](pid_t helper) { ::kill(helper, SIGTERM); }},
    };
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        script.clearCalls();
        EXPECT_NO_THROW(binding->runFromJSON("{}", "/d", "/d/m"));
        const QList<pid_t> helpers = runningHelpers();
        ASSERT_EQ(helpers.size(), 1);
        ending.end(helpers.first());
        EXPECT_TRUE(waitUntil([&] { return script.calls("CGoStopXray").size() == 1; }, 30s));
        EXPECT_TRUE(waitUntil([&] { return runningHelpers().isEmpty(); }, 30s));
    }
}

TEST_F(CoreHelperBindingTest, TheHelpersRightsDecideWhetherTheWindowAsksForThePassword)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the window's side as another user";
    // The window as "nobody", holding no capability: it asks the helper. A helper without the
    // capability needs the password (0). One holding it by its file serves "nobody" only if
    // polkit lets that account connect, which no authority here does
    // (tests/runner/privileged_start_test.cpp runs one that does): it refuses in words (2), and
    // the window shows them rather than ask for a password.
    const auto answerAsNobody = [] {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
                || setresuid(65534, 65534, 65534) != 0)
                _exit(10);
            const bool elevated = windowsProcessIsElevated();
            _exit(elevated ? 1 : networkHelperRefusal() ? 2 : 0);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(answerAsNobody(), 0);
    QProcess setcap;
    setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+eip"), programFile(kCoreHelperFileName)});
    ASSERT_TRUE(setcap.waitForFinished(30000));
    ASSERT_EQ(setcap.exitCode(), 0);
    EXPECT_EQ(answerAsNobody(), 2);
    // Root's helper is not asked about and holds every right.
    EXPECT_TRUE(windowsProcessIsElevated());
}

// The administrator's password is offered only where it can give the window a helper that
// connects: the helper holding the capability loads only a core nobody but root can change, so a
// core in a folder others may change (a build folder) is named before anyone is asked, and so is
// a system bus pkexec could not ask polkit over. Asked as "nobody" in a child with a mount
// namespace of its own, where /run/dbus is empty or holds a listening socket.
TEST_F(CoreHelperBindingTest, ThePasswordIsNotOfferedWhereItCannotHelp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own the program's folder and to make a mount namespace";
    if (!QFileInfo(QStringLiteral("/usr/bin/pkexec")).isExecutable())
        GTEST_SKIP() << "no pkexec here";
    const QString core = programFile(kCoreLibraryFileName);
    QFile::remove(core);
    ASSERT_TRUE(QFile::copy(coreDoublePath(QStringLiteral("XrayDouble")), core));
    WindowsXrayLibBindings::forgetCachedBindings();
    const QByteArray folder = QFile::encodeName(programFolder());
    const struct {
        const char *name;
        mode_t folderMode;
        uid_t coreOwner;
        bool busListens;
        std::optional<corelib::CoreErrorCode> code;
        const char *words; // contained in the words
    } cases[] = {
        {"root's folder, a bus", 0755, 0, true, std::nullopt, ""},
        {"root's folder, no bus", 0755, 0, false, corelib::CoreErrorCode::ElevationUnavailable,
            "no system bus listens on /run/dbus/system_bus_socket"},
        {"a folder others may write", 0775, 0, true, corelib::CoreErrorCode::CoreLibraryRefused,
            " may be changed by others than root"},
        {"a core of another user's", 0755, 65534, false, corelib::CoreErrorCode::CoreLibraryRefused,
            "libXray.so may be changed by others than root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(folder.constData(), c.folderMode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(core).constData(), c.coreOwner, c.coreOwner), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("tmpfs", "/run/dbus", "tmpfs", 0, "mode=0755") != 0)
                _exit(10);
            if (c.busListens) {
                const int bus = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::strcpy(address.sun_path, "/run/dbus/system_bus_socket");
                if (bus < 0 || bind(bus, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                    || listen(bus, 4) != 0 || ::chmod(address.sun_path, 0666) != 0)
                    _exit(11);
            }
            // The window as "nobody": root's own helper holds every right and is never elevated.
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(13);
            const std::optional<CoreRefusal> blocked = networkHelperElevationBlocked();
            // Asked to elevate all the same, it asks nobody and says the same.
            const bool elevated = blocked && windowsTryRelaunchElevated();
            const std::optional<CoreRefusal> failure = networkHelperElevationFailure();
            const QByteArray said = !blocked ? QByteArray("none")
                : elevated || !failure || failure->words != blocked->words
                ? QByteArray("elevation differs")
                : QByteArray::number(int(blocked->code)) + ' ' + blocked->words.toUtf8();
            const bool written = write(report[1], said.constData(), size_t(said.size())) == said.size();
            _exit(written ? 0 : 12);
        }
        close(report[1]);
        QByteArray said;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(report[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, got);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (!c.code) {
            EXPECT_EQ(said, "none");
            continue;
        }
        EXPECT_TRUE(said.startsWith(QByteArray::number(int(*c.code)) + ' ')) << said.toStdString();
        EXPECT_TRUE(said.contains(c.words)) << said.toStdString();
    }
    ::chmod(folder.constData(), 0755);
}

} // namespace
