/*
 * Picks a server's probe target, and runs the raw and the UDP probe on worker threads while the
 * calling coroutine waits. Both probes load the core library on the worker, pass it a JSON request
 * and turn an object answer into a typed result; anything else becomes nothing. The UDP probe also
 * takes one of a fixed number of slots, leases a port and writes a private config file, and it
 * releases the slot and the file before it returns or rethrows.
 */
#include "native/xray/windows_tspu_probe.h"

#include "core/json.h"
#include "native/host_resolver.h"
#include "native/xray/loopback_port.h"
#include "native/xray/tunnel_proxy_server_bypass.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray/windows_proxy_ping_pool.h"
#include "native/xray/windows_xray_lib_bindings.h"
#include "native/xray/windows_xray_logs.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

namespace mirvo {

namespace {

// Touched on the main thread only.
int &_freeUdpProbeSlots()
{
    // Handed out by reference so that the probe lowers and raises the same counter; there is no
    // lock, so both changes must stay on the main thread.
    static int count = kTspuUdpProbes;
    return count;
}

std::optional<Json> _rawInIsolate(const Json &request)
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    return binding ? binding->tspuRawProbe(request) : std::nullopt;
}

std::optional<Json> _proxyInIsolate(const Json &request)
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    return binding ? binding->tspuProxyProbe(request) : std::nullopt;
}

QString _writeUdpProbeConfig(int port, const QString &config)
{
    // With process id 4120 and port 50123 the name is ping_4120_tspu_50123.json, so running
    // instances and probes on different ports do not overwrite each other's file.
    const QString name = QStringLiteral("ping_%1_tspu_%2.json").arg(QCoreApplication::applicationPid()).arg(port);
    writePrivateConfigFile(_pingConfigDir(), name, config);
    return _pingConfigDir() + u'/' + name;
}

} // namespace

QString tspuDownloadUrl(const QString &host)
{
    return QStringLiteral("https://%1/__down?bytes=%2").arg(host).arg(kTspuDownloadBytes);
}

int tspuFreeUdpProbeSlotCount()
{
    return _freeUdpProbeSlots();
}

QCoro::Task<TspuTargetOrSkip> windowsTspuTarget(HostResolver &resolver, SubscriptionServer server)
{
    auto resolving = resolveTunnelProxyServerBypass(resolver, server.raw, subscriptionParserEndpointReaders());
    const TunnelProxyServerBypassResolve resolved = co_await std::move(resolving);
    const QString config = VlessToXrayConfig::buildJsonOrThrow(server.raw, server.profile->dnsJson,
        server.profile->profileContextJson, server.profile->routingJson, {.windowsPingProbeSocksOnly = true});
    const std::optional<Json> decoded = parseJsonObject(config);
    const std::optional<Json> outbound = decoded ? tspuProxyOutbound(*decoded) : std::nullopt;
    // A config without a usable outbound is a skip with a reason; a builder error above leaves as
    // an exception.
    if (!outbound)
        co_return TspuTargetOrSkip::skip(QStringLiteral("в конфиге узла нет outbound"));
    co_return tspuTargetFromOutbound(*outbound, resolved.dialIpv4());
}

QCoro::Task<std::optional<TspuRawResult>> windowsTspuRawProbe(TspuTarget target)
{
    const Json request = target.toRequestJson();
    QFuture<std::optional<Json>> probe = QtConcurrent::run([request] { return _rawInIsolate(request); });
    const std::optional<Json> answer = co_await probe;
    if (!answer || !answer->is_object())
        co_return std::nullopt;
    co_return TspuRawResult::fromJson(*answer);
}

QCoro::Task<std::optional<TspuProxyResult>> windowsTspuUdpProbe(HostResolver &resolver, SubscriptionServer server,
    std::optional<QString> muxConfigJson, XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout,
    QString pingUrl, QString downloadUrl)
{
    int &freeSlots = _freeUdpProbeSlots();
    // No co_await stands between this test and the decrement, so two probes cannot take the same
    // last slot.
    if (freeSlots == 0)
        co_return std::nullopt;
    --freeSlots;
    const LoopbackPortLease lease;
    const int port = lease.port();
    const SocksInboundAuth auth = SocksInboundAuth::random();
    QString file;
    // Held until the cleanup below is done, so failure and success share one path.
    std::exception_ptr error;
    std::optional<TspuProxyResult> result;
    try {
        auto building = buildSocksProbeConfig(resolver, server, port, auth, muxPolicy, muxConfigJson);
        const QString config = co_await std::move(building);
        file = _writeUdpProbeConfig(port, config);
        // Whole seconds, cut down and then held to 1..30: 2500 ms gives 2, 400 ms gives 0 and so
        // 1, 45 s gives 30.
        const qint64 seconds
            = std::clamp<qint64>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), 1, 30);
        // The proxy URL must carry the port and credentials the config was built with, and
        // "expected" the size that tspuDownloadUrl asks for.
        const Json request = {{"datDir", toStdString(windowsXrayBundleDirectory())}, {"configPath", toStdString(file)},
            {"pingTimeout", seconds}, {"pingUrl", toStdString(pingUrl)}, {"downloadUrl", toStdString(downloadUrl)},
            {"expected", kTspuDownloadBytes}, {"downloadTimeoutSec", 15}, {"stallSec", 5},
            {"proxy", toStdString(auth.proxyUrl(port))}};
        QFuture<std::optional<Json>> probe = QtConcurrent::run([request] { return _proxyInIsolate(request); });
        const std::optional<Json> answer = co_await probe;
        if (answer && answer->is_object())
            result = TspuProxyResult::fromJson(*answer);
    } catch (...) {
        error = std::current_exception();
    }
    ++freeSlots;
    removeFileQuietly(file);
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

} // namespace mirvo
