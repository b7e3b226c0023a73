// The start pipeline and the stop of the tunnel facade.
#include "native/tunnel_channel.h"

#include "core/errors.h"
#include "data/app_preferences.h"
#include "data/tunnel_exclude_config_service.h"
#include "domain/tunnel_route_cidr.h"
#include "native/net_probe_channel.h"
#include "native/xray/loopback_port.h"
#include "native/xray/tunnel_proxy_server_bypass.h"
#include "native/xray/tunnel_traffic_stats.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray/windows_tunnel_policy.h"
#include "native/xray/windows_vpn_dns_app_routing.h"
#include "native/xray/windows_wintun.h"
#include "native/xray/xray_log_level.h"
#include "native/xray_config_builder.h"

#include <algorithm>

namespace mirvo {

namespace {

// A start's gathering runs concurrently; every task is awaited before the first failure is
// raised, so nothing is left running against this facade.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> &task, std::optional<T> &value, std::exception_ptr &failure)
{
    // Rethrows nothing: on an exception `value` stays empty and the exception is kept only if
    // `failure` is still null. The failure reported is therefore the first in the order of the
    // awaits, not the first in time.
    try {
        value = co_await task;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

QCoro::Task<void> settle(QCoro::Task<void> &task, std::exception_ptr &failure)
{
    try {
        co_await task;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

// Text that does not parse as a route is handed back unchanged rather than dropped, so the
// caller's list keeps its length.
QString _tunnelRouteCidrToDotted(const QString &text)
{
    const auto cidr = TunnelRouteCidr::tryParse(text);
    return cidr ? cidr->canonical() : text;
}

// Classifies by rethrowing, so `failure` must hold an exception: rethrowing a null pointer is
// undefined behaviour. start() calls this only with one it has just caught.
bool isFormatError(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FormatException &) {
        return true;
    } catch (const Json::parse_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

// AppError is tried before std::exception, so its own QString message is used whenever there is
// one. An exception of any other type gives an empty string, which _raiseStartFailure replaces
// with failureText().
QString formatErrorMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

} // namespace

// m_utf8 is made from the member m_message, because the parameter has already been moved from.
// This needs m_message declared before m_utf8 in the class, as members are initialised in
// declaration order.
TunnelStartException::TunnelStartException(
    QString message, std::optional<QString> code, corelib::CoreErrorCode coreCode)
    : m_message(std::move(message)), m_code(std::move(code)), m_coreCode(coreCode), m_utf8(m_message.toUtf8())
{
}

// An empty optional means that no route list is imposed. It stands for exclusions switched off, a
// list that comes down to the whole IPv4 range, and any failure on the way, so trouble with the
// exclusion settings does not stop a start.
QCoro::Task<std::optional<QStringList>> TunnelChannel::_computeTunIpv4IncludedRoutes()
{
    try {
        AppPreferences preferences;
        TunnelExcludeConfigService service(preferences);
        auto building = service.buildConfig();
        const TunnelExcludeConfig config = co_await building;
        if (!config.enabled())
            co_return std::nullopt;
        QStringList routes;
        for (const QString &route : config.effectiveIpv4IncludedRoutes())
            routes.append(_tunnelRouteCidrToDotted(route));
        if (routes.size() == 1 && routes.first() == QLatin1String("0.0.0.0/0"))
            co_return std::nullopt;
        co_return routes;
    } catch (...) {
        co_return std::nullopt;
    }
}

// The old pin is cleared before the test, so a server that needs no pin, or has no host or IPv4
// address, leaves the list empty instead of keeping the previous start's entry.
void TunnelChannel::_rememberDialPin(const TunnelProxyServerBypassResolve &server)
{
    m_primaryDialPins.clear();
    if (server.shouldPinDialIp() && server.host() && server.dialIpv4())
        m_primaryDialPins.append({server.host()->trimmed(), *server.dialIpv4()});
}

// Returns the configuration with its outbound hosts pinned, and as a side effect records the pins
// that do not belong to the primary outbound. With pins for a, b and c, and a as primary,
// m_poolDialPins ends up as b and c. A failure while reading the pins back only empties that list;
// the pinned text is still returned. A failure of the pinning itself reaches the caller.
QCoro::Task<QString> TunnelChannel::_pinPoolDialHosts(QString configuration)
{
    auto pinning = pinAllOutboundDialHosts(*m_resolver, configuration);
    const QString pinned = co_await pinning;
    m_poolDialPins.clear();
    try {
        if (const auto root = parseJsonObject(pinned)) {
            const DialPinMap all = dialPinsFromXrayRoot(*root);
            const DialPinMap primary = dialPinsFromXrayRoot(*root, {.primaryOnly = true});
            for (const auto &pin : all) {
                const bool isPrimary = std::any_of(
                    primary.cbegin(), primary.cend(), [&pin](const auto &p) { return p.first == pin.first; });
                if (!isPrimary)
                    m_poolDialPins.append(pin);
            }
        }
    } catch (...) {
        m_poolDialPins.clear();
    }
    co_return pinned;
}

// The watch is optional for both callers: its failures end here, so they fail neither a start nor
// a stop.
QCoro::Task<void> TunnelChannel::_windowsUplinkWatch(bool on)
{
    try {
        if (on) {
            auto started = m_xray.startUplinkWatch();
            co_await started;
        } else {
            auto stopped = m_xray.stopUplinkWatch();
            co_await stopped;
        }
    } catch (...) {
    }
}

QCoro::Task<void> TunnelChannel::start(TunnelStartParams params)
{
    // Lives in this coroutine's frame and is written by the pipeline through a reference, which
    // stays valid because the pipeline is awaited here.
    bool routesSet = false;
    std::exception_ptr failure;
    try {
        auto pipeline = _runStartPipeline(std::move(params), routesSet);
        co_await pipeline;
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is stored and the
        // route cleanup runs after the block.
        failure = std::current_exception();
    }
    // A failure before the pipeline set its routes, for instance while gathering, leaves the
    // existing host routes and m_proxyBypassHosts as they were.
    if (routesSet) {
        NetProbeChannel netProbe;
        m_proxyBypassHosts.clear();
        auto cleared = netProbe.clearProxyBypassHostRoutes();
        co_await cleared;
    }
    _raiseStartFailure(failure);
}

// Always throws. Malformed input keeps its own message; for everything else the startup error held
// by m_xray takes precedence over the text of the exception.
void TunnelChannel::_raiseStartFailure(std::exception_ptr failure)
{
    if (isFormatError(failure)) {
        const QString message = formatErrorMessage(failure).trimmed();
        throw TunnelStartException(message.isEmpty() ? WindowsXrayLibTunnel::failureText(failure) : message);
    }
    const QString errorText = WindowsXrayLibTunnel::failureText(failure);
    const QString formatted = windowsFormatTunnelStartupError(m_xray.consumeStartupError().value_or(errorText));
    // Both texts are searched because `formatted` may come from the stored startup error and then
    // contain nothing of `errorText`.
    const bool adminProblem = errorText.contains(QLatin1String("wintun_adapter_missing"))
        || formatted.contains(QLatin1String("wintun_adapter_missing"))
        || tunnelWindowsOutputLooksLikeWintunAccessDenied(formatted);
    throw TunnelStartException(formatted,
        adminProblem ? std::optional<QString>(QString::fromLatin1(TunnelStartException::kWintunAdminCode)) : std::nullopt,
        coreErrorCodeOf(failure));
}

QCoro::Task<void> TunnelChannel::_runStartPipeline(TunnelStartParams p, bool &routesSet)
{
    NetProbeChannel netProbe;
    // Done before the uplink is read below, so that the read does not rest on adapter data cached
    // before this start.
    auto invalidated = netProbe.invalidateAdapterCache();
    co_await invalidated;

    // Gather everything the configuration needs at once.
    auto geoCopy = _copySubscriptionGeoToWindowsXray(p.geoIpPath.value_or(QString()), p.geoPreSliced, p.geoSitePath.value_or(QString()));
    auto uplinkRead = netProbe.readPhysicalUplink();
    auto serverResolve = resolveTunnelProxyServerBypass(*m_resolver, p.raw, subscriptionParserEndpointReaders());
    auto tunRoutesRead = _computeTunIpv4IncludedRoutes();
    auto controlPlaneResolve = resolveControlPlaneBypassCidrs(*m_resolver, p.controlPlaneHosts);
    std::exception_ptr gatherFailure;
    // The outer optional tells whether the task delivered, the inner one is its answer: an empty
    // *uplink means no uplink was found. Once the gatherFailure check has passed, all four outer
    // optionals are filled and may be dereferenced.
    std::optional<std::optional<WindowsPhysicalUplink>> uplink;
    std::optional<TunnelProxyServerBypassResolve> server;
    std::optional<std::optional<QStringList>> tunRoutes;
    std::optional<QStringList> controlPlaneCidrs;
    co_await settle(geoCopy, gatherFailure);
    co_await settle(uplinkRead, uplink, gatherFailure);
    co_await settle(serverResolve, server, gatherFailure);
    co_await settle(tunRoutesRead, tunRoutes, gatherFailure);
    co_await settle(controlPlaneResolve, controlPlaneCidrs, gatherFailure);
    if (gatherFailure)
        std::rethrow_exception(gatherFailure);

    QStringList bypassCidrs = server->cidrs();
    for (const QString &cidr : *controlPlaneCidrs) {
        if (!bypassCidrs.contains(cidr))
            bypassCidrs.append(cidr);
    }
    const QStringList hostRoutes = tunnelProxyServerBypassHosts(bypassCidrs);

    auto routed = netProbe.setProxyBypassHostRoutes(hostRoutes);
    // The count only goes to the log: with 3 of 4 routes set, the line reads "proxy host routes
    // 3/4 before start" and the start goes on.
    const int routedCount = co_await routed;
    // From here on, any failure makes start() clear the host routes again.
    routesSet = true;
    m_proxyBypassHosts = hostRoutes;
    WindowsXrayLogs::appendDiagNow(
        QStringLiteral("proxy host routes %1/%2 before start").arg(routedCount).arg(hostRoutes.size()));

    TunnelConfigOptions options;
    options.muxPolicy = p.muxPolicy;
    options.muxConfigJson = p.muxConfigJson;
    options.windowsTunIpv4Routes = *tunRoutes;
    options.tunInterfaceName = QString::fromLatin1(kTunInterfaceName);
    options.windowsTunAutoSystemRoutes = true;
    // Each step below takes the JSON text the previous one returned. The bypass rules use the same
    // bypassCidrs the host routes came from, so the core's routing and the system's routes agree
    // on the addresses.
    QString text = VlessToXrayConfig::buildJsonOrThrow(p.raw, p.dnsJson, p.profileContextJson, p.routingJson, options);
    text = XrayConfigBuilder::applyBalancerFallbackTagJson(text, p.balancerFallbackTag);
    text = applyWindowsTunnelPolicyToXrayJson(text);
    text = applyWindowsProxyServerBypassRouting(text, bypassCidrs);
    text = applyResolvedProxyDialAddress(text, *server);
    _rememberDialPin(*server);
    auto pinning = _pinPoolDialHosts(text);
    text = co_await pinning;
    // Without a physical uplink this step is skipped and the start continues with no interface
    // bound.
    if (*uplink)
        text = applyWindowsProxyUplinkSockopt(text, (*uplink)->interface);
    text = applyWindowsMetricsEndpoint(applyTunnelTrafficStatsPolicy(text), pickFreeLoopbackPort());

    try {
        // The exclusion file is for the diagnostics screens; a failure to write it stops nothing.
        AppPreferences preferences;
        TunnelExcludeConfigService service(preferences);
        auto persisted = service.persistFromPrefs();
        co_await persisted;
    } catch (...) {
    }

    // The stats policy is applied a second time, to the text the log level step returns, so it has
    // the last word over that step.
    text = applyTunnelTrafficStatsPolicy(XrayLogLevel::applyLogLevelToConfigJson(text, p.xrayLogLevel));
    auto rotated = WindowsXrayLogs::rotateIfNeeded();
    co_await rotated;
    auto injected = WindowsXrayLogs::injectLogPaths(text);
    text = co_await injected;

    // Applying to a running core reuses the filter remembered from an earlier start, if there is
    // one; a filter changed in the preferences since then is not read here.
    std::optional<WindowsVpnAppFilter> appFilter = p.applyToRunningCore ? m_appFilter : std::nullopt;
    if (!appFilter) {
        AppPreferences preferences;
        auto reading = preferences.getWindowsVpnAppFilter();
        appFilter = co_await reading;
    }
    // A copy, so clearing its paths affects only this configuration. `appFilter` keeps the full
    // list and is what m_appFilter remembers.
    WindowsVpnAppFilter applied = *appFilter;
    if (!kCoreMatchesProcesses && !applied.paths.isEmpty()) {
        WindowsXrayLogs::appendDiagNow(
            QStringLiteral("per-application rules left out, the core cannot match processes (programs listed: %1)")
                .arg(applied.paths.size()));
        applied.paths.clear();
    }
    const QString configuration = keepCapturedResolverTrafficInTunnel(applyWindowsVpnDnsAndAppRouting(text, applied));

    // Applying to a running core stays within the traffic session already begun.
    if (!p.applyToRunningCore)
        m_xray.beginTrafficSession();
    auto watching = _windowsUplinkWatch(true);
    co_await watching;
    auto started = m_xray.start(configuration, p.applyToRunningCore);
    co_await started;
    // Reached only when the core has started, so a failed start leaves the previously remembered
    // filter in place.
    m_appFilter = appFilter;

    // The core's adapter changed the system routes: the host routes are set once more.
    auto rerouted = netProbe.setProxyBypassHostRoutes(hostRoutes);
    const int reroutedCount = co_await rerouted;
    WindowsXrayLogs::appendDiagNow(
        QStringLiteral("proxy host routes %1/%2 after start").arg(reroutedCount).arg(hostRoutes.size()));
}

// All three tasks are created before the first is awaited, and each is awaited even if another
// fails, so a route error cannot keep the core from being stopped. The first failure is then
// rethrown; the answer is never false.
QCoro::Task<bool> TunnelChannel::stop()
{
    m_memProtect.forceGcStreak = 0;
    NetProbeChannel netProbe;
    m_proxyBypassHosts.clear();
    auto routesCleared = netProbe.clearProxyBypassHostRoutes();
    auto coreStopped = m_xray.stop();
    auto watchStopped = _windowsUplinkWatch(false);
    std::exception_ptr failure;
    co_await settle(routesCleared, failure);
    co_await settle(coreStopped, failure);
    co_await settle(watchStopped, failure);
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

} // namespace mirvo
