// What a start asks the core to run: the selected server with its subscription's routing, DNS
// and profile context, the geo files it may use (asking the user when the subscription's own are
// missing), the mux JSON, the log level, the panel balancer's fallback tag and the control-plane
// hosts that stay outside the tunnel. In automatic mode a start runs the mode's start profile
// instead, and auto 4.1 refuses any configuration that is not its own two-balancer profile. The
// controller may be deleted during any wait; a start whose controller is gone resolves to nothing.
#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"
#include "data/geodata/geodata_store.h"
#include "data/geodata/geodata_token_scanner.h"
#include "domain/auto41_panel_guard.h"
#include "data/subscription_geo_service.h"
#include "features/shell/selected_server_rules.h"
#include "features/shell/text_field_controller.h"
#include "native/xray/tunnel_proxy_server_bypass.h"
#include "native/xray/xray_log_level.h"
#include "native/xray_geodata_config_stripper.h"

#include <QPointer>

namespace mirvo {

// An empty result means that nothing may be started or pushed. silent rules out the geo dialog,
// applyToRunning marks a change to a tunnel already up, and repairPanelBalancer lets such a change
// through although the tunnel does not run the automatic shape.
QCoro::Task<std::optional<ShellTunnelStartParams>> MainShellState::_resolveTunnelStartParamsForSelectedServer(
    bool silent, bool applyToRunning, bool repairPanelBalancer)
{
    const QPointer<MainShellState> alive(this);
    co_await _ensureAuto41Ready();
    if (!alive)
        co_return std::nullopt;

    // Auto 4.1 runs only from its own profile: where that cannot be built, nothing is pushed.
    const bool auto41Path = _autoModeActive() && (autoMode._auto41Supported || !autoMode._auto41SupportKnown);
    // The auto path also covers a core whose support is still unknown, so that it is refused below
    // and does not get an ordinary configuration. For a running tunnel without a session an attach
    // is tried first, and the flag is read again because the attach may not have produced one.
    if (auto41Path && autoMode._auto41Supported && applyToRunning && !repairPanelBalancer) {
        if (!autoMode._auto41SessionActive) {
            co_await _auto41AttachRunning(true);
            if (!alive)
                co_return std::nullopt;
        }
        if (autoMode._auto41SessionActive)
            _auto41RememberLiveNode();
    }
    std::optional<AutoModeStartProfile> profile;
    if (auto41Path) {
        // A running tunnel gets a new profile only if it already has the automatic shape or is
        // being repaired; a fresh start needs only a known core.
        if (autoMode._auto41SupportKnown && (!applyToRunning || autoMode._autoModeShapeRunning || repairPanelBalancer))
            profile = _autoModeStartProfile(true);
    } else {
        // Automatic mode on a core known not to support 4.1 comes here as well. Without a profile
        // the selected server is used further down.
        profile = _autoModeStartProfile();
    }
    const bool auto41 = profile && autoMode._auto41ProfileBuilt;
    // Anything short of a built 4.1 profile ends here. For example, applyToRunning on a tunnel
    // without the automatic shape and without a repair is refused as unconfirmed, while a fresh
    // start whose profile failed reports _autoModeProfileError.
    if (auto41Path && (!autoMode._auto41SupportKnown || (applyToRunning && !autoMode._autoModeShapeRunning && !repairPanelBalancer) || !auto41)) {
        QString reason;
        if (!autoMode._auto41SupportKnown)
            reason = QStringLiteral("возможности ядра не определены (ответа getVersionInfo нет)");
        else if (!applyToRunning || autoMode._autoModeShapeRunning || repairPanelBalancer)
            reason = autoMode._autoModeProfileError.value_or(QStringLiteral("профиль 4.1 не собран"));
        else
            reason = QStringLiteral("работающий туннель не подтверждён сессией АВТО 4.1");
        _auto41ReportPushSkipped(reason, applyToRunning, silent);
        co_return std::nullopt;
    }

    ShellTunnelStartParams params;
    QString lookupRaw;
    if (profile) {
        params.autoModeShape = true;
        params.auto41 = auto41;
        params.raw = profile->raw;
        params.dnsJson = profile->dnsJson;
        params.routingJson = profile->routingJson;
        params.profileContextJson = profile->profileContextJson;
        // The core gets the profile's raw, but the subscription and its geo files are looked up by
        // anchorRaw.
        lookupRaw = profile->anchorRaw;
    } else {
        const std::optional<QString> selected = subs._selectedServerRaw;
        if (!selected || selected->isEmpty())
            co_return std::nullopt;
        params.raw = *selected;
        // A selected raw that matches no known server still starts, only without routing, DNS and
        // profile context.
        if (const auto server = _serverForRaw(params.raw)) {
            params.routingJson = server->profile->routingJson;
            params.dnsJson = server->profile->dnsJson;
            params.profileContextJson = server->profile->profileContextJson;
            if (server->mirvoHostId)
                params.mirvoHostId = QString::number(*server->mirvoHostId);
        }
        lookupRaw = params.raw;
    }

    // The subscription's own geo files matter only when it declares some and the configuration
    // refers to geodata; otherwise there is neither a wait nor a question.
    const std::optional<SubscriptionEntry> entry = _subscriptionEntryForSelectedRaw(lookupRaw);
    if (entry && !entry->id.isEmpty() && entry->parsed.hasCustomHappGeo()
        && xrayConfigReferencesGeodata(params.dnsJson, params.profileContextJson, params.routingJson)) {
        TunnelGeoResolution geo = co_await _geoService->resolveGeoForTunnel(entry->parsed, entry->id);
        if (!alive)
            co_return std::nullopt;
        // Paths are taken as they are, and unavailable files lead to the stored choice or the
        // dialog. A result that is neither falls through to the trimmed lists below.
        if (geo.hasPaths()) {
            params.geoIpPath = geo.geoIpPath;
            params.geoSitePath = geo.geoSitePath;
        } else if (geo.unavailable) {
            const bool degraded = co_await _prefs->isGeoDegradedForSubscription(entry->id);
            if (!alive)
                co_return std::nullopt;
            if (degraded) {
                params.stripGeoRules = true;
            } else {
                // Without a way to ask, the start is refused; the rules are not dropped without
                // the user's consent.
                if (silent || !mounted())
                    co_return std::nullopt;
                const std::optional<GeoVpnStartChoice> choice = co_await _promptGeoUnavailableDialog(entry->id);
                if (!alive)
                    co_return std::nullopt;
                // A retry means one forced sync and one more look. If there are still no paths the
                // start ends, without a second dialog.
                if (choice == GeoVpnStartChoice::retry) {
                    const SubscriptionGeoSyncOptions forced {.force = true};
                    co_await _geoService->syncGeoForSubscription(entry->parsed, entry->id, forced);
                    if (!alive)
                        co_return std::nullopt;
                    geo = co_await _geoService->resolveGeoForTunnel(entry->parsed, entry->id);
                    if (!alive || !geo.hasPaths())
                        co_return std::nullopt;
                    params.geoIpPath = geo.geoIpPath;
                    params.geoSitePath = geo.geoSitePath;
                } else if (choice == GeoVpnStartChoice::degraded) {
                    params.stripGeoRules = true;
                } else {
                    co_return std::nullopt;
                }
            }
        }
    }

    // All three texts are stripped, because a geodata reference in any of them would need a file
    // that is not there.
    if (params.stripGeoRules) {
        params.routingJson = XrayGeodataConfigStripper::stripRoutingJson(params.routingJson);
        params.dnsJson = XrayGeodataConfigStripper::stripDnsJson(params.dnsJson);
        params.profileContextJson = XrayGeodataConfigStripper::stripProfileContextJson(params.profileContextJson);
    } else if (!params.geoIpPath && !params.geoSitePath) {
        const std::optional<GeodataPaths> trimmed =
            co_await _prepareGeodataForSubscription(params.dnsJson, params.profileContextJson, params.routingJson, lookupRaw);
        if (!alive)
            co_return std::nullopt;
        if (trimmed) {
            params.geoIpPath = trimmed->geoIpPath;
            params.geoSitePath = trimmed->geoSitePath;
            params.geoPreSliced = true;
        }
    }

    params.muxConfigJson = muxConfigJsonForStart(settings._xrayMuxPolicy, settings._muxConfigController->text());
    params.xrayLogLevel = co_await _tunnelLogLevelResolver->resolveForTunnel();
    if (!alive)
        co_return std::nullopt;
    if (auto41Path) {
        // The check runs on the final context, after any stripping, and a violation refuses the
        // start even though the profile was built. Passing it clears the remembered skip reason.
        if (const auto violation = auto41PanelBalancerViolation(params.profileContextJson)) {
            _auto41ReportPushSkipped(
                QStringLiteral("конфиг отклонён — панельный балансировщик (") + *violation + u')', applyToRunning, silent);
            co_return std::nullopt;
        }
        autoMode._auto41LastSkipReason.reset();
    }
    co_return params;
}

std::optional<QString> MainShellState::_balancerFallbackTagForRaw(const QString &raw) const
{
    return balancerFallbackTagForRaw(_allServers(), pings._pingMsByRaw, raw);
}

QStringList MainShellState::_controlPlaneBypassHosts() const
{
    QStringList urls;
    for (const auto &entry : subs._subscriptions)
        urls.append(entry.url);
    // Before an API client exists the default base address stands in, so the list covers the
    // control plane in that case too.
    return controlPlaneBypassHosts(_api ? _api->baseUrl() : ApiClient::defaultBaseUrl(), urls);
}

QCoro::Task<std::optional<GeodataPaths>> MainShellState::_prepareGeodataForSubscription(std::optional<QString> dnsJson,
    std::optional<QString> profileContextJson, std::optional<QString> routingJson, QString raw)
{
    // Trimming is an optimisation: any failure starts with the full lists.
    try {
        const std::optional<QString> subscriptionId = _findSelectionSlotForRaw(raw).subscriptionId;
        if (!subscriptionId)
            co_return std::nullopt;
        GeodataTokens tokens = GeodataTokenScanner::scan(dnsJson, profileContextJson, routingJson);
        // A configuration that names no geodata has nothing to trim, so the store is not asked.
        if (tokens.isEmpty())
            co_return std::nullopt;
        const std::optional<GeodataPaths> paths =
            co_await GeodataStore::instance().prepareForSubscription(*subscriptionId, std::move(tokens));
        // A result with neither path is treated like no result, so the caller does not mark empty
        // paths as pre-sliced.
        if (!paths || (!paths->geoIpPath && !paths->geoSitePath))
            co_return std::nullopt;
        co_return paths;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<GeoVpnStartChoice>> MainShellState::_promptGeoUnavailableDialog(QString subscriptionId)
{
    // With nobody to ask the answer is cancel, while a dialog closed without an answer gives
    // nullopt; the caller starts nothing in either case.
    if (!mounted() || !_prompts)
        co_return GeoVpnStartChoice::cancel;
    const QPointer<MainShellState> alive(this);
    auto dialog = _prompts->geoUnavailable(subscriptionId);
    const std::optional<GeoPromptAnswer> answer = co_await dialog;
    if (!answer || !alive)
        co_return std::nullopt;
    // Only the degraded choice can be remembered; it later skips the dialog through
    // isGeoDegradedForSubscription.
    if (answer->choice == GeoVpnStartChoice::degraded && answer->remember)
        co_await _prefs->setGeoDegradedForSubscription(subscriptionId);
    const GeoVpnStartChoice choice = answer->choice;
    co_return choice;
}

TunnelStartParams MainShellState::_tunnelStartRequest(const ShellTunnelStartParams &params) const
{
    TunnelStartParams request;
    // The fallback tag, hosts, mux policy and label are read at this moment and not taken from
    // params, so they reflect the state when the request is built. The shell's own marks, such as
    // autoModeShape and stripGeoRules, are not passed on.
    request.balancerFallbackTag = _balancerFallbackTagForRaw(params.raw);
    request.controlPlaneHosts = _controlPlaneBypassHosts();
    request.dnsJson = params.dnsJson;
    request.geoIpPath = params.geoIpPath;
    request.geoPreSliced = params.geoPreSliced;
    request.geoSitePath = params.geoSitePath;
    request.muxConfigJson = params.muxConfigJson;
    request.muxPolicy = settings._xrayMuxPolicy;
    request.profileContextJson = params.profileContextJson;
    request.routingJson = params.routingJson;
    request.serverLabel = _selectedServerLabel();
    request.raw = params.raw;
    request.xrayLogLevel = params.xrayLogLevel;
    return request;
}

} // namespace mirvo
