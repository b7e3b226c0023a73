// Adapter readiness rules that need no adapter: which listing means a data plane, the start-up
// error texts, and the tunnel-log markers since the mark.
#include "native/xray/windows_wintun.h"
#include "native/xray/windows_xray_logs.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include "base/capture_links.h"

#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

TEST(WindowsWintunRules, DataplaneStateFromTheAdapterList)
{
    using State = WindowsWintunDataplaneState;
    struct Case {
        const char *name;
        QList<NetAdapter> adapters;
        // Only state, adapterName and bindIpv4 are compared, so a row need not describe anything
        // else.
        WintunDataplaneSnapshot expected;
    };
    // A capture of this user's whatever its name, as the judgement of the links says; any other link.
    const auto ours = [](const char *name, QStringList ipv4) {
        // Alias and owner together make the link ours. The name is left to the row, which lets
        // "mirvo1" pass as well as "MirvoVPN".
        return NetAdapter {.description = "tun", .ipv4 = ipv4, .name = name, .alias = kCaptureAlias,
            .owner = getuid(), .carrier = true};
    };
    // Without the last two arguments the link has no alias and no known owner, so it is foreign
    // whatever its name.
    const auto link = [](const char *kind, QStringList ipv4, const char *name, const char *alias = "",
                          std::optional<uid_t> owner = std::nullopt) {
        return NetAdapter {.description = kind, .ipv4 = ipv4, .name = name, .alias = alias, .owner = owner,
            .carrier = true};
    };
    const Case cases[] = {
        {"second of ours has the address",
            {link("veth", {"10.0.0.2"}, "eth0"), ours("MirvoVPN", {"10.9.9.9"}), ours("mirvo1", {"198.19.0.2"})},
            {"mirvo1", "198.19.0.2", State::ready}},
        {"link-local only", {ours("MirvoVPN", {"169.254.10.1"})}, {"MirvoVPN", std::nullopt, State::zombie}},
        {"outside the /15", {ours("MirvoVPN", {"198.20.0.1", "199.18.0.1", "198.18.0"})},
            {"MirvoVPN", std::nullopt, State::zombie}},
        {"another program's tun0", {link("tun", {"198.18.0.1"}, "tun0")}, {std::nullopt, std::nullopt, State::absent}},
        // A name alone makes no adapter ours: the lock, another user's capture, a foreign "MirvoVPN".
        {"names only",
            {link("tun", {"198.18.0.1"}, "MirvoVPN"), link("tun", {"198.18.0.2"}, "mirvo-lock", "", getuid()),
                link("tun", {"198.18.0.3"}, "mirvo1", kCaptureAlias, getuid() + 1)},
            {std::nullopt, std::nullopt, State::absent}},
        {"none", {}, {std::nullopt, std::nullopt, State::absent}},
    };
    for (const Case &c : cases) {
        const WintunDataplaneSnapshot s = _dataplaneFromAdapters(c.adapters);
        EXPECT_EQ(s.state, c.expected.state) << c.name;
        EXPECT_EQ(s.adapterName, c.expected.adapterName) << c.name;
        EXPECT_EQ(s.bindIpv4, c.expected.bindIpv4) << c.name;
    }
    // A listing that could not be had counts as absent, the same as an empty one.
    EXPECT_EQ(_dataplaneFromAdapters(std::nullopt).state, State::absent);
}

TEST(WindowsWintunRules, StartupErrorTexts)
{
    const QString notReady = "TUN: dataplane не готов (адаптер без IPv4 198.18.x). Повторите подключение; при "
                             "повторе — перезагрузка ПК.";
    const QString createdOnly = "TUN: интерфейс создан, но dataplane не поднялся (нет «MirvoVPN up» / IPv4 "
                                "198.18.x). Повторите подключение; при повторе — перезагрузка ПК.";
    EXPECT_EQ(windowsWintunDataplaneMissingMessage(std::nullopt), notReady);
    // Only this hint, trimmed first, selects the text about a created interface; "timeout" and no
    // hint share the general one.
    EXPECT_EQ(windowsWintunDataplaneMissingMessage(" created_without_up "), createdOnly);
    EXPECT_EQ(windowsWintunDataplaneMissingMessage("timeout"), notReady);

    // The marker word is turned into its message and a blank text stays empty. Output holding just
    // the core's banner and its config line names no cause, so it is replaced by the created-only
    // text. Other text is only trimmed, so a real cause such as a busy address reaches the user.
    const std::pair<QString, QString> formatted[] = {
        {"  wintun_dataplane_missing \n", notReady},
        {"  ", ""},
        {" TUN: own text ", "TUN: own text"},
        {"Xray 1.8 (A unified platform for anti-censorship.)\nReading config: stdin", createdOnly},
        {" Bad state: listen tcp: address already in use ", "Bad state: listen tcp: address already in use"},
    };
    for (const auto &[in, out] : formatted)
        EXPECT_EQ(windowsFormatTunnelStartupError(in), out) << in.toStdString();

    // Any one of these signs is enough: the error code, the Russian text or the mutex message.
    EXPECT_TRUE(tunnelWindowsOutputLooksLikeWintunAccessDenied("error 0x00000005"));
    EXPECT_TRUE(tunnelWindowsOutputLooksLikeWintunAccessDenied("Open: ОТКАЗАНО В ДОСТУПЕ"));
    EXPECT_TRUE(tunnelWindowsOutputLooksLikeWintunAccessDenied("Failed to take device installation mutex"));
    EXPECT_FALSE(tunnelWindowsOutputLooksLikeWintunAccessDenied("address already in use"));
}

class WindowsXrayTunReadyTest : public TempDirFixture {
protected:
    QString tunnelLog() const { return windowsXrayLogsDirectory() + "/mirvo_tunnel_xray.log"; }
    // The return type must be void, because ASSERT_TRUE leaves the function with a plain return.
    // The file closes at the end of the call, so the bytes are written out before the next check
    // reads the log.
    void append(const QByteArray &bytes)
    {
        QFile file(tunnelLog());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(bytes);
    }
};

TEST_F(WindowsXrayTunReadyTest, MarkersCountOnlySinceTheMark)
{
    runTask(windowsEnsureXrayRuntimeDirs());
    // The mark is set while the log does not exist yet, which must work for a first run.
    runTask(WindowsXrayTunReady::markLogStart());
    EXPECT_EQ(runTask(WindowsXrayTunReady::dataplaneFailureHint()), "timeout") << "no log at all";

    // Both markers are written before the second mark. If they counted, a new start would look
    // ready because of the previous run.
    append("earlier run: MirvoVPN created\nMirvoVPN up\n");
    runTask(WindowsXrayTunReady::markLogStart());
    EXPECT_FALSE(runTask(WindowsXrayTunReady::tailSawUpSinceMark()));
    append("core: MirvoVPN created\n");
    EXPECT_TRUE(runTask(WindowsXrayTunReady::tailSawCreatedSinceMark()));
    // The hint follows the progress since the mark: "timeout" with no marker, "created_without_up"
    // after the first, and nullopt once "up" is there.
    EXPECT_EQ(runTask(WindowsXrayTunReady::dataplaneFailureHint()), "created_without_up");
    append("core: MirvoVPN up\n");
    EXPECT_EQ(runTask(WindowsXrayTunReady::dataplaneFailureHint()), std::nullopt);
    EXPECT_TRUE(runTask(WindowsXrayTunReady::waitForDataplane()));

    // A log rotated away since the mark shows no markers.
    writeBytes(tunnelLog(), "MirvoVPN up\n");
    // The new log has 12 bytes, fewer than the 42 that stood before the mark, so its "up" must not
    // be taken for one of this start.
    EXPECT_FALSE(runTask(WindowsXrayTunReady::tailSawUpSinceMark()));
}

} // namespace
