// The network helper, the one process holding CAP_NET_ADMIN, started by a user who lacks it: it
// loads nothing its caller names, takes a channel only from the user it serves, serves only
// accounts polkit lets connect, lends only this program's VPN (its own host routes through the
// uplink, no other's touched), answers bad requests with errors, and ends as helper_main.cpp says.
#include "corelib/capture_lock.h"
#include "runner/helper_start.h"
#include "runner/private_polkit.h"
#include "runner/program_route.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int kNobody = 65534;

using mirvo::test::callHelper;
using mirvo::test::HelperFolder;

// A copy of the helper given the capability (HelperFolder), which root starts for "nobody", and a
// private polkit that lets "nobody" connect: the helper serves that account, as it serves a
// desktop user polkit allows.
class PrivilegedStartForNobody : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
            GTEST_SKIP() << "the helper asks polkit whether \"nobody\" may connect: " << missing.toStdString();
        ASSERT_TRUE(helper.ready());
    }

    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QStringLiteral("nobody")}};
    HelperFolder helper;
};

// A shared library whose constructor leaves "<its path>.loaded" beside itself, copied under
// the names the loaders look for.
void placeRecorder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(mirvo::test::binPath("helper_tests/libload_recorder.so"), path);
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0777);
}

QStringList loadedMarkers(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.loaded")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

TEST_F(PrivilegedStartForNobody, TheHelperHoldingTheCapabilityLoadsNothingItsCallerNames)
{
    // polkit lets "nobody" connect, and the check runs nothing of the table either.
    const QString rec = helper.path(QStringLiteral("rec"));
    placeRecorder(rec + QStringLiteral("/librecord.so"));
    placeRecorder(rec + QStringLiteral("/libaudit.so"));
    placeRecorder(rec + QStringLiteral("/libs/libnftables.so.1"));
    placeRecorder(rec + QStringLiteral("/dri/swrast_dri.so"));
    placeRecorder(rec + QStringLiteral("/gbm/dri_gbm.so"));
    placeRecorder(rec + QStringLiteral("/qt/platforms/libqoffscreen.so"));
    placeRecorder(rec + QStringLiteral("/gio/libgiorecord.so"));
    placeRecorder(rec + QStringLiteral("/ossl/record.so"));
    QDir().mkpath(rec + QStringLiteral("/bin"));
    for (const char *tool : {"v2ray", "v2ctl"}) {
        QFile script(rec + QStringLiteral("/bin/") + QLatin1String(tool));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"$0.loaded\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    ::chmod(QFile::encodeName(rec + QStringLiteral("/bin")).constData(), 0777);
    QFile conf(rec + QStringLiteral("/openssl.cnf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(("openssl_conf = init\n[init]\nengines = engines\n[engines]\nrecord = record\n[record]\ndynamic_path = "
        + rec + "/ossl/record.so\ninit = 1\n")
                   .toUtf8());
    conf.close();

    const QStringList variables {QStringLiteral("LD_PRELOAD=") + rec + QStringLiteral("/librecord.so"),
        QStringLiteral("LD_AUDIT=") + rec + QStringLiteral("/libaudit.so"),
        QStringLiteral("LD_LIBRARY_PATH=") + rec + QStringLiteral("/libs"),
        QStringLiteral("LIBGL_DRIVERS_DIR=") + rec + QStringLiteral("/dri"),
        QStringLiteral("LIBGL_DRIVERS_PATH=") + rec + QStringLiteral("/dri"),
        QStringLiteral("GBM_DRIVERS_PATH=") + rec + QStringLiteral("/gbm"),
        QStringLiteral("GBM_BACKENDS_PATH=") + rec + QStringLiteral("/gbm"),
        QStringLiteral("QT_PLUGIN_PATH=") + rec + QStringLiteral("/qt"),
        QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=") + rec + QStringLiteral("/qt/platforms"),
        QStringLiteral("GIO_MODULE_DIR=") + rec + QStringLiteral("/gio"),
        QStringLiteral("GIO_EXTRA_MODULES=") + rec + QStringLiteral("/gio"),
        QStringLiteral("OPENSSL_CONF=") + rec + QStringLiteral("/openssl.cnf"),
        QStringLiteral("OPENSSL_ENGINES=") + rec + QStringLiteral("/ossl"),
        QStringLiteral("OPENSSL_MODULES=") + rec + QStringLiteral("/ossl"),
        QStringLiteral("PATH=") + rec + QStringLiteral("/bin:/usr/bin:/bin"),
        QStringLiteral("MIRVO_LIBXRAY_DLL=") + rec + QStringLiteral("/librecord.so"),
        // Without it the sanitizer of a test build stops a process whose first library is not its own.
        QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")};
    const auto callerArguments = [&](bool withAudit) {
        QStringList arguments {QStringLiteral("--channel-uid"), QString::number(kNobody),
            QStringLiteral("--helper-uid"), QString::number(kNobody)};
        for (const QString &variable : variables)
            if (withAudit || !variable.startsWith(u"LD_AUDIT="))
                arguments << QStringLiteral("--set") << variable;
        return arguments;
    };

    // The same table given to a copy without the capability, which the loader serves as it
    // would any program: the recorder works, and would tell. (An audit module in a program of
    // the sanitized test build stops it before its first line.)
    const QString plain = callHelper(callerArguments(false) + QStringList {helper.plain()});
    EXPECT_TRUE(plain.contains(QStringLiteral("hello rights=0"))) << plain.toStdString();
    EXPECT_TRUE(loadedMarkers(rec).contains(rec + QStringLiteral("/librecord.so.loaded"))) << plain.toStdString();
    for (const QString &marker : loadedMarkers(rec))
        QFile::remove(marker);

    // Given the capability, it answers, runs the engine's tools from their fixed paths and the
    // core from its own folder, and nothing of the table is loaded or run.
    const QString granted = callHelper(callerArguments(true)
            + QStringList {helper.granted(), QStringLiteral("CGoXrayVersion"), QStringLiteral("CGoMirvoCoreBuild")},
        &polkit);
    EXPECT_TRUE(granted.contains(QStringLiteral("hello rights=1 "))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral(" error=\n"))) << "the core library loads: " << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("uid=65534\t65534"))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("CGoMirvoCoreBuild 1 "))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("exit 0"))) << granted.toStdString();
    EXPECT_EQ(loadedMarkers(rec), QStringList()) << granted.toStdString();
}

TEST_F(PrivilegedStartForNobody, TheChannelMustBeTheCallersOwn)
{
    const QString nobody = QString::number(kNobody);
    const struct {
        const char *name;
        QString channelUid; // who made the channel
        QString helperUid; // who runs the helper (empty: root)
        QString pkexecUid; // PKEXEC_UID in its environment
        bool served;
        QString identity; // its ids and effective capabilities once it serves
    } cases[] = {
        {"a user's own channel", nobody, nobody, {}, true, QStringLiteral("uid=65534\t65534 capeff=0000000000001000")},
        {"another user's channel", QStringLiteral("0"), nobody, {}, false, {}},
        {"root serves root", QStringLiteral("0"), {}, {}, true, QStringLiteral("uid=0\t0 capeff=")},
        {"root with a user's channel", nobody, {}, {}, false, {}},
        // pkexec's caller: the helper becomes that user, keeping the network capability alone.
        {"pkexec's caller", nobody, {}, nobody, true, QStringLiteral("uid=65534\t65534 capeff=0000000000001000")},
        {"not pkexec's caller", QStringLiteral("0"), {}, nobody, false, {}},
        {"pkexec's caller is no number", nobody, {}, QStringLiteral("65534x"), false, {}},
    };
    for (const auto &c : cases) {
        QStringList arguments {QStringLiteral("--channel-uid"), c.channelUid};
        if (!c.helperUid.isEmpty())
            arguments << QStringLiteral("--helper-uid") << c.helperUid;
        if (!c.pkexecUid.isEmpty())
            arguments << QStringLiteral("--set") << QStringLiteral("PKEXEC_UID=") + c.pkexecUid;
        const QString output
            = callHelper(arguments + QStringList {helper.granted(), QStringLiteral("CGoMirvoCoreBuild")}, &polkit);
        if (c.served) {
            EXPECT_TRUE(output.contains(QStringLiteral("hello rights=1 "))) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(c.identity)) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("CGoMirvoCoreBuild 1 ")))
                << c.name << ": " << output.toStdString();
        } else {
            EXPECT_TRUE(output.startsWith(QStringLiteral("no hello\n"))) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("exit 2"))) << c.name << ": " << output.toStdString();
        }
    }
}


// A network namespace of the test's own with an uplink: "up0" (198.51.100.2/24), one end of a
// veth pair whose other end stays in the namespace too, and a default route through
// 198.51.100.1. Nothing is sent anywhere.
class UplinkNamespace {
public:
    UplinkNamespace() : m_name("mvhr" + QString::number(getpid()))
    {
        m_ready = run({"netns", "add", m_name}) && ip({"link", "add", "up0", "type", "veth", "peer", "name", "up1"})
            && ip({"addr", "add", "198.51.100.2/24", "dev", "up0"}) && ip({"link", "set", "up1", "up"})
            && ip({"link", "set", "up0", "up"})
            && ip({"link", "set", "lo", "up"}) && ip({"route", "add", "default", "via", "198.51.100.1"});
    }
    ~UplinkNamespace() { run({"netns", "delete", m_name}); }
    bool ready() const { return m_ready; }
    QString name() const { return m_name; }

    bool ip(QStringList arguments) const { return run(QStringList {"-n", m_name} + arguments); }
    QString output(QStringList arguments) const
    {
        QProcess process;
        process.start(QStringLiteral("ip"), QStringList {"-n", m_name} + arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    int uplinkIndex(const QString &link = QStringLiteral("up0")) const
    {
        const QString line = output({"-o", "link", "show", link});
        return line.section(u':', 0, 0).toInt();
    }
    // The nftables table and the policy rules a capture stands on, and its interface.
    QString capture() const
    {
        QProcess nft;
        nft.start(QStringLiteral("ip"), {"netns", "exec", m_name, "nft", "list", "table", "inet", "mirvo_core"});
        nft.waitForFinished(30000);
        QString found = nft.exitCode() == 0 ? QStringLiteral("table ") : QString();
        for (const QString &rule : output({"-4", "rule", "show"}).split(u'\n'))
            if (rule.startsWith(u"900"))
                found += QStringLiteral("rule ");
        if (output({"link", "show"}).contains(QStringLiteral("MirvoVPN")))
            found += QStringLiteral("MirvoVPN");
        return found.trimmed();
    }

private:
    static bool run(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }
    QString m_name;
    bool m_ready = false;
};

QString base64Request(const nlohmann::json &request)
{
    return QString::fromLatin1(QByteArray::fromStdString(request.dump()).toBase64());
}

// The core's answer in a helper_caller line ("CALL 1 <base64 envelope>"), decoded.
nlohmann::json envelopeOf(const QString &output, const QString &call, int nth = 0)
{
    const QStringList lines = output.split(u'\n').filter(QRegularExpression(QStringLiteral("^") + call + QStringLiteral(" 1 ")));
    if (lines.size() <= nth)
        return nullptr;
    return nlohmann::json::parse(QByteArray::fromBase64(lines[nth].section(u' ', 2).toLatin1()).toStdString(), nullptr, false);
}

// Asked by another account, the helper makes a host route only through the uplink and to a host
// outside the machine, and removes only the routes it made: root's and another program's stay,
// and its own go when the window's channel ends.
TEST_F(PrivilegedStartForNobody, HostRoutesGoOnlyThroughTheUplinkAndOnlyTheHelpersOwnAreRemoved)
{
    UplinkNamespace space;
    if (!space.ready())
        GTEST_SKIP() << "no network namespace to be had here";
    ASSERT_TRUE(space.ip({"route", "add", "203.0.113.9/32", "via", "198.51.100.1", "proto", "static"}));
    ASSERT_TRUE(space.ip({"route", "add", "203.0.113.10/32", "dev", "lo"}));
    const QString uplink = QStringLiteral("#") + QString::number(space.uplinkIndex());
    const struct {
        QString call;
        QString answer;
    } calls[] = {
        {"MirvoRouteAdd:203.0.113.7:198.51.100.1:" + uplink + ":#1", "MirvoRouteAdd 1 created"},
        {"MirvoRouteAdd:203.0.113.8:198.51.100.50:" + uplink + ":#1",
            "MirvoRouteAdd 3 not through a default route's gateway"},
        {"MirvoRouteAdd:203.0.113.8:0.0.0.0:#1:#1", "MirvoRouteAdd 3 not through a default route's gateway"},
        {"MirvoRouteAdd:127.0.0.2:198.51.100.1:" + uplink + ":#1", "MirvoRouteAdd 3 not a host outside this machine"},
        {"MirvoRouteAdd:224.0.0.5:198.51.100.1:" + uplink + ":#1", "MirvoRouteAdd 3 not a host outside this machine"},
        {"MirvoRouteDelete:203.0.113.9:198.51.100.1:" + uplink + ":#1", "MirvoRouteDelete 1 0"},
        {"MirvoRoutesDeleteTo:203.0.113.9", "MirvoRoutesDeleteTo 1 0"},
        {"MirvoRoutesDeleteTo:203.0.113.10", "MirvoRoutesDeleteTo 1 0"},
    };
    QStringList arguments {"--channel-uid", QString::number(kNobody), "--helper-uid", QString::number(kNobody),
        "--netns", space.name(), helper.granted()};
    for (const auto &c : calls)
        arguments << c.call;
    const QString output = callHelper(arguments, &polkit);
    for (const auto &c : calls)
        EXPECT_TRUE(output.contains(c.answer + u'\n')) << c.call.toStdString() << ": " << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString();

    const QString routes = space.output({"-4", "route", "show"});
    EXPECT_TRUE(routes.contains(QStringLiteral("203.0.113.9 via 198.51.100.1"))) << routes.toStdString();
    EXPECT_TRUE(routes.contains(QStringLiteral("203.0.113.10 dev lo"))) << routes.toStdString();
    EXPECT_FALSE(routes.contains(QStringLiteral("203.0.113.7"))) << "the helper's route outlived its window";
    EXPECT_FALSE(routes.contains(QStringLiteral("203.0.113.8"))) << routes.toStdString();

    // While another user's capture stands (its lock interface is theirs), a route would send
    // that user's traffic to the host past their VPN.
    if (access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/net/tun to stand for another user's capture lock";
    ASSERT_TRUE(space.ip({"tuntap", "add", "dev", "mirvo-lock", "mode", "tun", "user", "4242"}));
    const QString refused = callHelper({"--channel-uid", QString::number(kNobody), "--helper-uid",
                                           QString::number(kNobody), "--netns", space.name(), helper.granted(),
                                           "MirvoRouteAdd:203.0.113.7:198.51.100.1:" + uplink + ":#1"},
        &polkit);
    EXPECT_TRUE(refused.contains(QStringLiteral(
        "MirvoRouteAdd 3 another user's VPN is connected on this computer\nMirvoRouteAdd code other_users_capture\n")))
        << refused.toStdString();
    EXPECT_FALSE(space.output({"-4", "route", "show"}).contains(QStringLiteral("203.0.113.7")));
}

// A start with members of the wrong type, or nested past any configuration, is an error: the
// helper neither crashes nor stays "starting", so the next start, a stop and its end still work.
TEST_F(PrivilegedStartForNobody, BadAndDeepStartsAreErrorsAndLeaveNothingStarting)
{
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    const QStringList starts {
        base64Request({{"datDir", 5}, {"configJSON", "{}"}}),
        base64Request({{"datDir", "/tmp"}, {"configJSON", deep}}),
        base64Request({{"datDir", "/tmp"}, {"configJSON", R"({"outbounds": []})"}}),
    };
    QStringList arguments {"--channel-uid", QString::number(kNobody), "--helper-uid", QString::number(kNobody),
        "--goodbye", helper.granted()};
    for (const QString &start : starts)
        arguments << QStringLiteral("CGoRunXrayFromJSON:") + start;
    arguments << QStringLiteral("CGoStopXray");
    const QString output = callHelper(arguments, &polkit);

    const std::string refusals[] = {"request member \"datDir\" is not a text", "nested deeper than 128 levels",
        "configuration has no outbound"};
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json answer = envelopeOf(output, QStringLiteral("CGoRunXrayFromJSON"), i);
        ASSERT_TRUE(answer.is_object()) << i << ": " << output.toStdString();
        EXPECT_EQ(answer.value("success", true), false) << answer.dump();
        EXPECT_NE(answer.value("error", "").find(refusals[i]), std::string::npos) << answer.dump();
    }
    EXPECT_EQ(envelopeOf(output, QStringLiteral("CGoStopXray")).value("success", false), true) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString();
}

// A shell script for the private polkit's mount namespace: a TUN device of `mode` over
// /dev/net/tun there alone (in a tmpfs at its first argument), then the rest of its arguments run.
QString tunDeviceOfMode(const QString &mode)
{
    return QStringLiteral("mount -t tmpfs -o mode=0755 tmpfs \"$1\"\n"
                          "mknod -m %1 \"$1/tun\" c 10 200\n"
                          "mount --bind \"$1/tun\" /dev/net/tun\n"
                          "shift\nexec \"$@\"\n")
        .arg(mode);
}

// A start whose engine captures everything into the TUN and sends it out direct; its data in `folder`.
QString captureStart(const QString &folder)
{
    const nlohmann::json config = {
        {"inbounds",
            {{{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
                {"settings", {{"name", "MirvoVPN"}, {"MTU", 1500}, {"gateway", {"198.18.0.1/15"}},
                                 {"autoSystemRoutingTable", {"0.0.0.0/0"}}}}}}},
        {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
    return QStringLiteral("CGoRunXrayFromJSON:")
        + base64Request({{"datDir", folder.toStdString()}, {"configJSON", config.dump()}});
}

// Root sets up captures with a copy of the helper that holds the capability, in a namespace of
// the test's own with an uplink.
class PrivilegedCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/net/tun to set up a capture";
        ASSERT_TRUE(helper.ready());
        if (!space.ready())
            GTEST_SKIP() << "no network namespace to be had here";
    }

    // A capture's start by account `uid`'s helper, started as pkexec starts it, over a TUN device
    // of `mode` (inside the private polkit's mount namespace alone); its data in `folder`.
    QString startCaptureAs(
        const mirvo::test::PrivatePolkit &polkit, const QString &uid, const QString &mode, const QString &folder)
    {
        const QTemporaryDir device;
        return polkit.run(QStringLiteral("/bin/sh"),
            {"-c", tunDeviceOfMode(mode), "sh", device.path(), mirvo::test::binPath("helper_tests/helper_caller"),
                "--channel-uid", uid, "--set", "PKEXEC_UID=" + uid, "--netns", space.name(), helper.granted(),
                captureStart(folder)});
    }

    HelperFolder helper;
    UplinkNamespace space;
};

// How the helper ends: a goodbye (the window's quit) stops the core and removes the capture; the
// channel's end without one (a crash) leaves the capture refusing traffic; a stop sent just before
// the end finishes its clean-up first.
TEST_F(PrivilegedCapture, AQuitRemovesTheCaptureACrashKeepsItAndAStopUnderWayFinishes)
{
    QTemporaryDir data;
    const QString start = captureStart(data.path());
    const struct {
        const char *name;
        QStringList calls;
        bool goodbye;
        QString left;
    } endings[] = {
        {"a goodbye", {start}, true, QString()},
        {"a stop under way, then the channel's end", {start, QStringLiteral("!CGoStopXray")}, false, QString()},
        {"the channel's end alone", {start}, false, QStringLiteral("table rule rule rule rule rule MirvoVPN")},
    };
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        QStringList arguments {"--netns", space.name()};
        if (ending.goodbye)
            arguments << QStringLiteral("--goodbye");
        const QString output = callHelper(arguments + QStringList {helper.granted()} + ending.calls);
        EXPECT_EQ(envelopeOf(output, QStringLiteral("CGoRunXrayFromJSON")).value("success", false), true)
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString();
        EXPECT_EQ(space.capture(), ending.left);
    }
    // The kill switch a crash left goes with the next stop of its user.
    const QString stop = callHelper({"--netns", space.name(), helper.granted(), "CGoStopXray"});
    EXPECT_TRUE(stop.contains(QStringLiteral("exit 0"))) << stop.toStdString();
    EXPECT_EQ(space.capture(), QString());
}

// A route another helper made (or one that died left) would send its host's traffic past a
// capture: once the helper's own capture stands, the routes with the program's mark that other
// helpers made go. Routes without that mark stay, whatever their protocol, and so does one the
// helper answered "exists" for, which the window relies on.
TEST_F(PrivilegedCapture, ACapturesStartRemovesOnlyTheProgramsRoutesTheWindowDoesNotRelyOn)
{
    constexpr std::uint16_t kAnotherAccount = 4242;
    const struct {
        const char *name;
        const char *host;
        std::optional<std::uint16_t> owner; // the helper's mark naming that user; else made by `ip`
        const char *protocol; // of a route `ip` makes
        bool asked; // the window asks for it before the start: "exists"
        bool stays;
    } routes[] = {
        {"another account's helper's", "203.0.113.30", kAnotherAccount, nullptr, false, false},
        {"root's own of the helpers' protocol", "203.0.113.31", std::nullopt, "77", false, true},
        {"root's static", "203.0.113.32", std::nullopt, "static", false, true},
        {"another account's helper's, answered \"exists\"", "203.0.113.33", kAnotherAccount, nullptr, true, true},
        // A helper of the same account that died left it: answered "exists", it is this helper's
        // own from then on, and goes with it.
        {"this account's helper's, answered \"exists\"", "203.0.113.34", 0, nullptr, true, false},
    };
    const int uplink = space.uplinkIndex();
    QStringList arguments {"--netns", space.name(), "--goodbye", helper.granted()};
    for (const auto &route : routes) {
        if (route.owner)
            ASSERT_TRUE(mirvo::test::addProgramRoute(
                space.name().toStdString(), route.host, "198.51.100.1", uplink, *route.owner))
                << route.name;
        else
            ASSERT_TRUE(space.ip({"route", "add", QLatin1String(route.host) + QStringLiteral("/32"), "via",
                "198.51.100.1", "metric", "1", "proto", QLatin1String(route.protocol)}))
                << route.name;
        if (route.asked)
            arguments << QStringLiteral("MirvoRouteAdd:%1:198.51.100.1:#%2:#1").arg(QLatin1String(route.host)).arg(uplink);
    }
    QTemporaryDir data;
    arguments << captureStart(data.path());
    const QString output = callHelper(arguments);
    EXPECT_EQ(output.count(QStringLiteral("\nMirvoRouteAdd 1 exists\n")), 2) << output.toStdString();
    EXPECT_EQ(envelopeOf(output, QStringLiteral("CGoRunXrayFromJSON")).value("success", false), true)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString();
    const QString table = space.output({"-4", "route", "show"});
    for (const auto &route : routes)
        EXPECT_EQ(table.contains(QLatin1String(route.host) + u' '), route.stays) << route.name << ": " << table.toStdString();
}

// Accounts whose ids do not fit in a route's mark (directory accounts have such ids): every route
// their helpers make carries the same mark.
constexpr mirvo::test::TestAccount kDirectoryAccounts[] = {{"mirvo-dir-a", 70001}, {"mirvo-dir-b", 70002}};

// helper_caller `arguments` in a mount namespace whose /etc/passwd adds kDirectoryAccounts.
QString callHelperWithDirectoryAccounts(const QStringList &arguments)
{
    QTemporaryDir dir;
    QFile passwd(QStringLiteral("/etc/passwd"));
    QByteArray accounts = passwd.open(QIODevice::ReadOnly) ? passwd.readAll() : QByteArray();
    for (const auto &account : kDirectoryAccounts)
        accounts += QByteArray(account.name) + ":x:" + QByteArray::number(account.uid) + ':'
            + QByteArray::number(account.uid) + "::/nonexistent:/usr/sbin/nologin\n";
    QFile copy(dir.filePath(QStringLiteral("passwd")));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(accounts) != accounts.size())
        return QStringLiteral("could not write ") + copy.fileName();
    copy.close();
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/usr/bin/unshare"),
        QStringList {"--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount --bind \"$0\" /etc/passwd && exec \"$@\"", copy.fileName(),
            mirvo::test::binPath("helper_tests/helper_caller")}
            + arguments);
    if (!process.waitForFinished(120000))
        return QStringLiteral("did not finish");
    return QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
}

// One account's helper made a route; meanwhile that route went (its uplink went down and up, or it
// was removed) and another account whose id carries the same mark made the same route. The first
// helper's end removes only what it made and still stands: the other account's route stays. With
// nothing in between its own route goes, as always.
TEST_F(PrivilegedCapture, AnAccountsEndNeverRemovesAnIdenticalRouteAnotherAccountMadeAfterItsOwnWent)
{
    const QString uplink = QString::number(space.uplinkIndex());
    // As the other account's helper makes it: protocol 77, realms 0xFFFF/19798.
    const QString othersRoute = QStringLiteral(
        "@ip route add 203.0.113.50/32 via 198.51.100.1 dev up0 metric 1 proto 77 realms 0xffff4d56");
    const QString defaultRoute = QStringLiteral("ip route replace default via 198.51.100.1");
    const struct {
        const char *name;
        QStringList between; // what happens while the first helper serves
        bool stays;
    } cases[] = {
        {"nothing in between", {}, false},
        {"the uplink went down and up", {"@ip link set up0 down && ip link set up0 up && " + defaultRoute, othersRoute},
            true},
        {"the route was removed", {"@ip route del 203.0.113.50/32", othersRoute}, true},
    };
    const QString first = QString::number(kDirectoryAccounts[0].uid);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = callHelperWithDirectoryAccounts(
            QStringList {"--channel-uid", first, "--set", "PKEXEC_UID=" + first, "--netns", space.name(), "--goodbye",
                helper.granted(), "MirvoRouteAdd:203.0.113.50:198.51.100.1:#" + uplink + ":#1"}
            + c.between);
        EXPECT_TRUE(output.contains(QStringLiteral("\nMirvoRouteAdd 1 created\n"))) << output.toStdString();
        EXPECT_EQ(output.count(QStringLiteral("\n@ 0\n")), c.between.size()) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString();
        const QString routes = space.output({"-4", "route", "show"});
        EXPECT_EQ(routes.contains(QStringLiteral("203.0.113.50 via 198.51.100.1")), c.stays) << routes.toStdString();
        space.ip({"route", "del", "203.0.113.50/32"});
        space.ip({"route", "replace", "default", "via", "198.51.100.1"});
    }
}

// A machine with two uplinks may share its default route between them (several nexthops): a host
// route goes through the gateway of either, on that gateway's own link.
TEST(PrivilegedStart, AHostRouteGoesThroughEitherGatewayOfADefaultRouteWithSeveralNexthops)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the uplinks";
    HelperFolder helper;
    UplinkNamespace space;
    ASSERT_TRUE(helper.ready());
    if (!space.ready())
        GTEST_SKIP() << "no network namespace to be had here";
    ASSERT_TRUE(space.ip({"link", "add", "up2", "type", "veth", "peer", "name", "up3"})
        && space.ip({"addr", "add", "198.51.101.2/24", "dev", "up2"}) && space.ip({"link", "set", "up3", "up"})
        && space.ip({"link", "set", "up2", "up"})
        && space.ip({"route", "replace", "default", "nexthop", "via", "198.51.100.1", "dev", "up0", "nexthop", "via",
            "198.51.101.1", "dev", "up2"}));
    const QString first = QStringLiteral("#") + QString::number(space.uplinkIndex());
    const QString second = QStringLiteral("#") + QString::number(space.uplinkIndex(QStringLiteral("up2")));
    const struct {
        QString call;
        QString answer;
    } calls[] = {
        {"MirvoRouteAdd:203.0.113.40:198.51.100.1:" + first + ":#1", "MirvoRouteAdd 1 created"},
        {"MirvoRouteAdd:203.0.113.41:198.51.101.1:" + second + ":#1", "MirvoRouteAdd 1 created"},
        {"MirvoRouteAdd:203.0.113.42:198.51.101.1:" + first + ":#1",
            "MirvoRouteAdd 3 not through a default route's gateway"},
    };
    QStringList arguments {"--netns", space.name(), helper.granted()};
    for (const auto &c : calls)
        arguments << c.call;
    const QString output = callHelper(arguments);
    for (const auto &c : calls)
        EXPECT_TRUE(output.contains(c.answer + u'\n')) << c.call.toStdString() << ": " << output.toStdString();
}

// A capture whose window was killed keeps refusing its user's traffic after its helper and the
// lock went: it is still a capture, and another account's host route, which would let that
// user's traffic to the host leave in clear beside it, is refused in words (a capture left
// behind) with a code.
TEST_F(PrivilegedCapture, BesideACaptureAKilledCallerLeftAnotherAccountsHostRouteIsRefused)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    using mirvo::test::kPolkitAllowedAccount;
    using mirvo::test::kPolkitOtherAccount;
    const mirvo::test::PrivatePolkit polkit {
        .allowedUsers = {QLatin1String(kPolkitAllowedAccount.name), QLatin1String(kPolkitOtherAccount.name)}};
    const QString first = QString::number(kPolkitAllowedAccount.uid);
    const QString second = QString::number(kPolkitOtherAccount.uid);
    QTemporaryDir data;
    ASSERT_EQ(::chown(QFile::encodeName(data.path()).constData(), kPolkitAllowedAccount.uid, kPolkitAllowedAccount.uid), 0);

    // The first account's helper, started as pkexec starts it, sets up a capture; its window dies
    // (the channel ends without a goodbye). The TUN device is open to every account, as a desktop
    // machine has it, inside the private polkit's mount namespace alone.
    const QString started = startCaptureAs(polkit, first, QStringLiteral("666"), data.path());
    ASSERT_EQ(envelopeOf(started, QStringLiteral("CGoRunXrayFromJSON")).value("success", false), true)
        << started.toStdString();
    ASSERT_EQ(space.capture(), QStringLiteral("table rule rule rule rule rule MirvoVPN")) << started.toStdString();
    ASSERT_FALSE(space.output({"link", "show"}).contains(QStringLiteral("mirvo-lock")));

    const QString refused = callHelper({"--channel-uid", second, "--helper-uid", second, "--netns", space.name(),
                                           helper.granted(),
                                           "MirvoRouteAdd:192.0.2.80:198.51.100.1:#" + QString::number(space.uplinkIndex())
                                               + ":#1"},
        &polkit);
    // Its words say the capture was left behind, not that a VPN is connected.
    EXPECT_TRUE(refused.contains(QStringLiteral("MirvoRouteAdd 3 ")
        + QLatin1String(mirvo::corelib::CaptureLock::kOtherUsersLeftCapture)
        + QStringLiteral("\nMirvoRouteAdd code other_users_left_capture\n")))
        << refused.toStdString();
    EXPECT_FALSE(space.output({"-4", "route", "show"}).contains(QStringLiteral("192.0.2.80")));

    // The first account's traffic to that host meets the capture, which refuses it at once.
    QProcess connect;
    connect.start(QStringLiteral("ip"),
        {"netns", "exec", space.name(), "setpriv", "--reuid", first, "--regid", first, "--clear-groups", "bash", "-c",
            "exec 3<>/dev/tcp/192.0.2.80/80"});
    ASSERT_TRUE(connect.waitForFinished(30000));
    EXPECT_TRUE(connect.readAllStandardError().contains("Connection refused"));
}

// A system whose TUN device lets only root open it (a container's 0600): the helper that holds the
// capability as the user still cannot open it, and says so by a code of its own (an install again
// would not help; the device's administrator can), with the device's mode in its words for the
// System log. Nothing of a capture is left.
TEST_F(PrivilegedCapture, ATunDeviceOnlyRootMayOpenIsRefusedWithItsMode)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    using mirvo::test::kPolkitAllowedAccount;
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(kPolkitAllowedAccount.name)}};
    const QString user = QString::number(kPolkitAllowedAccount.uid);
    QTemporaryDir data;
    ASSERT_EQ(::chown(QFile::encodeName(data.path()).constData(), kPolkitAllowedAccount.uid, kPolkitAllowedAccount.uid), 0);

    // Root's alone, inside the private polkit's mount namespace.
    const QString output = startCaptureAs(polkit, user, QStringLiteral("600"), data.path());
    const nlohmann::json answer = envelopeOf(output, QStringLiteral("CGoRunXrayFromJSON"));
    ASSERT_TRUE(answer.is_object()) << output.toStdString();
    EXPECT_EQ(answer.value("success", true), false) << answer.dump();
    EXPECT_EQ(answer.value("code", ""), "tun_device_restricted") << answer.dump();
    EXPECT_NE(answer.value("error", "").find("open /dev/net/tun (mode 0600, owner 0:0; this process runs as user "
                  + user.toStdString() + "): Permission denied"),
        std::string::npos)
        << answer.dump();
    EXPECT_EQ(space.capture(), QString());
}

// A hard link of the helper keeps its capability wherever it is made: in a folder its user may
// change, the library beside it is not loaded.
TEST_F(PrivilegedStartForNobody, TheCoreLibraryLoadsOnlyFromAFolderOnlyRootCanChange)
{
    const QString folder = helper.path(QStringLiteral("nobodys"));
    QDir().mkpath(folder);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    const QString linked = folder + QStringLiteral("/mirvo_core_helper");
    ASSERT_EQ(::link(QFile::encodeName(helper.granted()).constData(), QFile::encodeName(linked).constData()), 0);
    placeRecorder(folder + QStringLiteral("/libXray.so"));
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    const QString output = callHelper({"--channel-uid", QString::number(kNobody), "--helper-uid",
        QString::number(kNobody), linked, "CGoMirvoCoreBuild"}, &polkit);
    EXPECT_TRUE(output.contains(QStringLiteral("hello rights=1 symbols=0 error=refused to load ")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral(" may be changed by others than root\nerror code core_library_refused\n")))
        << output.toStdString();
    EXPECT_EQ(loadedMarkers(folder), QStringList()) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("CGoMirvoCoreBuild 2 "))) << output.toStdString();
}

TEST(PrivilegedStart, OnlyAccountsPolkitLetsConnectAreServed)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    using mirvo::test::kPolkitAllowedAccount;
    using mirvo::test::kPolkitOtherAccount;
    const QString allowed = QString::number(kPolkitAllowedAccount.uid);
    const QString notAllowed = QString::fromLatin1(mirvo::corehelper::kCallerNotAllowedWords);
    const QString unchecked = QString::fromLatin1(mirvo::corehelper::kCallerUncheckedWords);
    const struct {
        const char *name;
        QString uid; // who makes the channel and runs the helper (empty: root)
        QString pkexecUid; // PKEXEC_UID in its environment
        bool polkitRuns;
        QString refusal; // empty: served
        QString code; // the refusal's code, by which the window says it
    } cases[] = {
        {"the account the rule lets connect", allowed, {}, true, {}, {}},
        // No agent can ask these for the administrator's password.
        {"another account", QString::number(kPolkitOtherAccount.uid), {}, true, notAllowed, "caller_not_allowed"},
        {"nobody", QString::number(kNobody), {}, true, notAllowed, "caller_not_allowed"},
        // Without an authority nobody is let in silently ...
        {"the allowed account with no polkit", allowed, {}, false, unchecked, "caller_unchecked"},
        // ... but root, and pkexec's caller, who gave the administrator's password, are not asked about.
        {"root with no polkit", {}, {}, false, {}, {}},
        {"pkexec's caller with no polkit", {}, allowed, false, {}, {}},
    };
    for (const auto &c : cases) {
        const mirvo::test::PrivatePolkit polkit {
            .allowedUsers = {QLatin1String(kPolkitAllowedAccount.name)}, .running = c.polkitRuns};
        const QString uid = c.uid.isEmpty() ? QStringLiteral("0") : c.uid;
        QStringList arguments {QStringLiteral("--channel-uid"), c.pkexecUid.isEmpty() ? uid : c.pkexecUid};
        if (!c.uid.isEmpty())
            arguments << QStringLiteral("--helper-uid") << c.uid;
        if (!c.pkexecUid.isEmpty())
            arguments << QStringLiteral("--set") << QStringLiteral("PKEXEC_UID=") + c.pkexecUid;
        const QString output = callHelper(
            arguments + QStringList {helper.granted(), QStringLiteral("CGoMirvoCoreBuild"), QStringLiteral("CGoPing:{}")},
            &polkit);
        const std::string shown = std::string(c.name) + ": " + output.toStdString();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=1 "))) << shown;
            EXPECT_FALSE(output.contains(QStringLiteral("\nrefused "))) << shown;
            EXPECT_TRUE(output.contains(QStringLiteral("\nCGoMirvoCoreBuild 1 "))) << shown;
        } else {
            // The refusal in words and code, first in the hello and then as every call's answer;
            // the helper holds no capability any more and hosts no core.
            EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=0 symbols=0 error=\nrefused ") + c.refusal
                + QStringLiteral("\nrefused code ") + c.code + u'\n'))
                << shown;
            EXPECT_TRUE(output.contains(QStringLiteral("capeff=0000000000000000\n"))) << shown;
            for (const char *call : {"CGoMirvoCoreBuild", "CGoPing"})
                EXPECT_TRUE(output.contains(QStringLiteral("\n") + QLatin1String(call) + QStringLiteral(" 3 ") + c.refusal
                    + u'\n' + QLatin1String(call) + QStringLiteral(" code ") + c.code + u'\n'))
                    << shown;
        }
        EXPECT_TRUE(output.contains(QStringLiteral("\nexit 0\n"))) << shown;
    }
}

// pkcheck runs as the caller's account; holding the capability it is out of that account's reach,
// or the account could trace it, or write into it, and make it answer yes.
TEST(PrivilegedStart, TheCallerCannotReachThePolkitCheckWhileItWaits)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)}};
    // polkitd is started by a first question and then stopped, so the helper's pkcheck waits for
    // its answer while the account opens its memory (the right tracing needs too).
    const QString probe = QStringLiteral(
        "pkcheck --action-id \"$4\" --process $$ >/dev/null 2>&1 || true\n"
        "kill -STOP $(pgrep -x polkitd)\n"
        "\"$1\" --channel-uid $2 --helper-uid $2 \"$3\" CGoMirvoCoreBuild >/run/dbus/caller.out &\n"
        "until checker=$(pgrep -x pkcheck); do sleep 0.1; done\n"
        "if setpriv --reuid=$2 --regid=$2 --clear-groups /bin/sh -c \"exec 3</proc/$checker/mem\" 2>/dev/null; then\n"
        "    echo reached\n"
        "else\n"
        "    echo out of reach\n"
        "fi\n"
        "kill -CONT $(pgrep -x polkitd)\n"
        "wait\n"
        "cat /run/dbus/caller.out\n");
    const QString output = polkit.run(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), probe, QStringLiteral("probe"), mirvo::test::binPath("helper_tests/helper_caller"),
            QString::number(mirvo::test::kPolkitAllowedAccount.uid), helper.granted(),
            QLatin1String(mirvo::corehelper::kConnectActionId)});
    EXPECT_TRUE(output.startsWith(QStringLiteral("out of reach\nhello rights=1 "))) << output.toStdString();
}

} // namespace
