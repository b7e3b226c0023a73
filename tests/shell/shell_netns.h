#pragma once

// The shell end to end in network namespaces. Outside, `ShellNetnsTest` makes two namespaces for
// the purpose ("<prefix>c<pid>" for the client, "<prefix>s<pid>" for the servers, joined by a veth
// pair that exists only inside them), starts the servers there and runs this program again inside
// the client namespace. Inside, `InsideShellNetns` builds the shell with the stand-in core, the
// runner's net-probe handler and its end of the shell channel, as the program does at start-up.

#include "core/json.h"
#include "features/shell/main_shell_state.h"
#include "runner/net_probe_handler.h"

#include "native/core_double_fixture.h"
#include "runner/runner_shell_end.h"
#include "support/child_run.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace mirvo::test {

// Runs a tool to its end: its output when it succeeds, "(exit N) " and its output when it fails.
QString runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// The servers of these tests speak vmess over plain TCP, alterId 0.
// A share link to one of them, as a subscription lists it.
QString vmessShareLink(const QString &name, const QString &address, int port, const QString &uuid);
// An inbound of the server namespace's v2ray for that user.
Json vmessInbound(const QString &listen, int port, const QString &uuid);

class ShellNetnsTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Why this run cannot make namespaces (already inside one, not root), or nothing. A missing
    // tool fails instead: as root, what the setup script installs must be there.
    std::optional<QString> skipReason(const QStringList &tools);
    // Makes the two namespaces; the server side answers on each of `serverAddresses` besides its
    // end of the veth pair (10.200.1.1; the client is 10.200.1.2). Empty when done, else what failed.
    QString makeNamespaces(const QString &prefix, const QStringList &serverAddresses);
    // Starts `command` in the server namespace and, with `readyMarker`, waits until its output
    // shows it. Empty when started, else what it printed.
    QString startInServer(const QStringList &command, const QByteArray &readyMarker = {});
    // A v2ray server with these inbounds and a direct outbound.
    QString startV2ray(const Json &inbounds);
    // Runs the tests matching `filter` inside the client namespace and expects `passed` of them
    // ("1 test", "3 tests") to pass.
    void expectInsidePasses(const QString &filter, const QString &action, const QString &passed, int timeoutMs);

    QString m_client;
    QString m_server;
    QTemporaryDir m_dir;

private:
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

class InsideShellNetns : public CoreLibraryFixture {
protected:
    // The shell after start-up with a regular power button and no connection checks (their
    // endpoints lie outside the namespaces); `tunnel` replaces the real facade when given.
    void startShell(std::unique_ptr<TunnelChannel> tunnel = {});
    // Stops the tunnel and takes the shell down before the fixture's folders go.
    void stopShell();

    QObject m_bannerHost;
    std::unique_ptr<NetProbeHandler> m_netProbe;
    std::unique_ptr<RunnerShellEnd> m_runner;
    std::unique_ptr<MainShellState> shell;
};

} // namespace mirvo::test
