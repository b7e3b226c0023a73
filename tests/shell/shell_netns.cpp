/*
 * Builds the isolated network in which the shell tests run, and starts the shell inside it. On the
 * outside, two namespaces named after the process id are joined by a veth pair, servers are
 * started in one of them, and this same program is run again in the other; its exit status and
 * gtest summary decide the outer test. The steps report failure as text, where an empty string
 * means done, so namespaces must exist before servers start and servers before the inner run. On
 * the inside, stores, banner host and channel handlers are put in place before the shell starts,
 * and come down after it.
 */
#include "shell/shell_netns.h"

#include "core/base64.h"
#include "data/app_preferences.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"
#include "ui/app_user_banners.h"

#include "shell/shell_fixture.h"
#include "support/netns_prerequisites.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace std::chrono_literals;

namespace mirvo::test {

// Standard output and errors are merged so that a failing tool's message reaches the caller. A
// non-zero exit always yields a non-empty result, even from a silent tool: exit code 1 with no
// output gives "(exit 1) ". Callers that take an empty result as success depend on this.
QString runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    // Closing the input gives the tool its end of file; `ip -batch -` would otherwise wait for
    // more commands until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("(timed out)");
    }
    const QString output = QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 ? output : QStringLiteral("(exit %1) ").arg(process.exitCode()) + output;
}

// The port is written as a string here, while the inbound below takes it as a number. The uuid
// must be the same in both for the server to accept the client.
QString vmessShareLink(const QString &name, const QString &address, int port, const QString &uuid)
{
    const Json link = {{"v", "2"}, {"ps", name.toStdString()}, {"add", address.toStdString()}, {"port", std::to_string(port)},
        {"id", uuid.toStdString()}, {"aid", "0"}, {"scy", "auto"}, {"net", "tcp"}, {"type", "none"}, {"tls", ""}};
    return QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(link));
}

Json vmessInbound(const QString &listen, int port, const QString &uuid)
{
    return {{"listen", listen.toStdString()}, {"port", port}, {"protocol", "vmess"},
        {"settings", {{"clients", Json::array({{{"id", uuid.toStdString()}, {"alterId", 0}}})}}}};
}

void ShellNetnsTest::TearDown()
{
    // Servers go first: a namespace whose name is deleted lives on while a process still runs in
    // it. `ip netns exec` replaces itself with the command, so the kill reaches the server itself.
    for (const auto &process : m_servers) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    m_servers.clear();
    // A name is set only once its namespace was added, so a setup that failed halfway removes just
    // what it made.
    for (const QString &ns : {m_client, m_server}) {
        if (!ns.isEmpty())
            runTool(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), ns});
    }
}

std::optional<QString> ShellNetnsTest::skipReason(const QStringList &tools)
{
    if (!childAction().isEmpty())
        return QStringLiteral("already inside a namespace");
    if (const std::string why = netnsUnavailableReason(true); !why.empty())
        return QString::fromStdString(why);
    // Reached only when namespaces can be made, so an ordinary user's run skips before a missing
    // tool could fail it. EXPECT lets one run name all the missing tools.
    for (const QString &tool : tools)
        EXPECT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool.toStdString() << " is missing: run scripts/setup.sh";
    return std::nullopt;
}

QString ShellNetnsTest::makeNamespaces(const QString &prefix, const QStringList &serverAddresses)
{
    // The process id keeps parallel runs apart: prefix "x" in process 4321 gives "xc4321" and
    // "xs4321".
    const QString id = QString::number(getpid());
    const QString ip = QStringLiteral("ip");
    for (const QString &role : {QStringLiteral("c"), QStringLiteral("s")}) {
        const QString name = prefix + role + id;
        if (const QString failed = runTool(ip, {QStringLiteral("netns"), QStringLiteral("add"), name}); !failed.isEmpty())
            return failed;
        (role == QLatin1String("c") ? m_client : m_server) = name;
    }
    QString failed = runTool(ip, {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("c0"), QStringLiteral("netns"), m_client,
        QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("s0"),
        QStringLiteral("netns"), m_server});
    if (failed.isEmpty())
        failed = runTool(ip, {QStringLiteral("-n"), m_client, QStringLiteral("-batch"), QStringLiteral("-")},
            "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n");
    if (!failed.isEmpty())
        return failed;
    QByteArray serverSide = "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\n";
    for (const QString &address : serverAddresses)
        serverSide += "addr add " + address.toLatin1() + "/32 dev lo\n";
    return runTool(ip, {QStringLiteral("-n"), m_server, QStringLiteral("-batch"), QStringLiteral("-")}, serverSide);
}

QString ShellNetnsTest::startInServer(const QStringList &command, const QByteArray &readyMarker)
{
    // The process is stored before it starts, so TearDown also ends one that never became ready.
    // The reference stays good when the vector grows, since the vector holds only pointers.
    auto &process = *m_servers.emplace_back(std::make_unique<QProcess>());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral("ip"), QStringList {QStringLiteral("netns"), QStringLiteral("exec"), m_server} + command);
    // This confirms only that `ip` started; whether the command itself came up is shown by the
    // marker.
    if (!process.waitForStarted())
        return QStringLiteral("cannot start ") + command.join(QLatin1Char(' '));
    QByteArray output;
    // A sanitised test program can take many seconds to start on a loaded machine.
    for (QDeadlineTimer ready(kPatience); !readyMarker.isEmpty() && !output.contains(readyMarker)
         && process.state() == QProcess::Running && !ready.hasExpired();) {
        process.waitForReadyRead(100);
        output += process.readAll();
    }
    // Picks up what was printed between the last read and the end of the process, which may hold
    // the marker or the reason for a failure.
    output += process.readAll();
    return readyMarker.isEmpty() || output.contains(readyMarker) ? QString() : QString::fromUtf8(output);
}

// The log level must let warnings through, because v2ray logs the awaited " started" line at that
// level. The file name is fixed, so a second call in one test rewrites the configuration.
QString ShellNetnsTest::startV2ray(const Json &inbounds)
{
    const Json server = {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds}, {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
    const QString config = m_dir.filePath(QStringLiteral("v2ray_server.json"));
    writeBytes(config, jsonCompactBytes(server));
    return startInServer({QStandardPaths::findExecutable(QStringLiteral("v2ray")), QStringLiteral("-config"), config}, " started");
}

// The exit code alone is not enough: gtest also exits with 0 when the filter matches nothing or
// the tests are skipped, and then reports "0 tests" as passed.
void ShellNetnsTest::expectInsidePasses(const QString &filter, const QString &action, const QString &passed, int timeoutMs)
{
    const ChildOutcome inside = runChildTest(filter, action, QProcessEnvironment::systemEnvironment(),
        {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), m_client}, timeoutMs);
    const std::string output = (inside.output + inside.errors).toStdString();
    EXPECT_EQ(inside.exitCode, 0) << output;
    EXPECT_FALSE(inside.crashed) << output;
    EXPECT_TRUE(inside.output.contains(QStringLiteral("[  PASSED  ] ") + passed)) << output;
}

void InsideShellNetns::startShell(std::unique_ptr<TunnelChannel> tunnel)
{
    CoreLibraryFixture::SetUp();
    useLibrary(standInCorePath());
    MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(path(QStringLiteral("secure"))));
    VpnSystemLog::instance().clear();
    AppUserBanners::instance().attachHost(&m_bannerHost);
    m_netProbe = std::make_unique<NetProbeHandler>(BinaryMessenger::platform());
    // The runner's own shell channel answers the window and tray calls of start-up.
    m_runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
    shell = std::make_unique<MainShellState>();
    shell->_apiBaseUrl = kClosedLoopbackPanel;
    if (tunnel)
        shell->_tunnel = std::move(tunnel);
    shell->initState();
    // A time-out here returns from this function only, with the settings below not applied.
    ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }, 30s));
    // Set after bootstrap, because start-up loads the stored settings and would overwrite earlier
    // values.
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    runTask(AppPreferences().setVpnProminentDisclosureAccepted());
}

void InsideShellNetns::stopShell()
{
    // The shell is missing when the start failed before creating it; the rest is still taken down.
    if (shell) {
        runTask(shell->_tunnel->stop(), 30s);
        shell->dispose();
        spinEventLoop(200ms); // let detached tray and log writes finish
        shell.reset();
    }
    // The channel ends go after the shell, which may call them until it is gone.
    m_runner.reset();
    m_netProbe.reset();
    AppUserBanners::instance().detachHost(&m_bannerHost);
    MirvoSecureStorage::resetBackend();
    CoreLibraryFixture::TearDown();
}

} // namespace mirvo::test
