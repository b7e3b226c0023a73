/*
 * Shows a dialog about one server and feeds it with direct probes of the host and a measurement
 * through the server's own proxy. The request first passes a row of refusals, from cheap checks of
 * state to a question to the tunnel, since the probes are meant to run only with the VPN off and
 * no ping under way. Then the probe settings are gathered, a pinger is built from them, and the
 * dialog content receives it as a callback. The content and the pinger live as long as the dialog
 * is shown and are shut down in that order, also after an error.
 */
#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"
#include "features/shell/server_info_probe.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/servers/server_info_dialog.h"
#include "l10n/app_l10n.h"
#include "native/xray/ping_gates.h"
#include "services/server_host_probe_service.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace mirvo {

// Turns the stored ping settings into usable ones. A timeout of 0 becomes 1 second and 40 becomes
// 15, while an address of nothing but spaces gives way to the default one.
ServerInfoProbeSettings serverInfoProbeSettings(int pingTimeoutSec, const QString &probeUrlSetting)
{
    const QString url = probeUrlSetting.trimmed();
    return {.timeout = std::chrono::seconds(std::clamp(pingTimeoutSec, 1, 15)),
        .probeUrl = url.isEmpty() ? AppPreferences::defaultHttpPingProbeUrl() : url};
}

namespace {

// The pinger is taken by value as a shared pointer, so it outlives a measurement that is still
// waiting. A missing result stays missing and does not turn into 0 ms.
QCoro::Task<std::optional<int>> measureThrough(std::shared_ptr<ServerInfoProxyPinger> pinger, SubscriptionServer server)
{
    const std::optional<qint64> ms = co_await pinger->measureOnce(std::move(server));
    co_return ms ? std::optional<int>(int(*ms)) : std::nullopt;
}

} // namespace

// The switch takes effect at once, before it is stored; _showServerExtendedHostInfo reads it on
// entry.
QCoro::Task<void> MainShellState::_setDevExtendedServerInfo(bool on)
{
    setState([&] { settings._devExtendedServerInfo = on; });
    co_await _prefs->setDevExtendedServerInfoEnabled(on);
}

QCoro::Task<void> MainShellState::_showServerExtendedHostInfo(SubscriptionServer server)
{
    if (!settings._devExtendedServerInfo || !mounted())
        co_return;
    const auto refuse = [this](const QString &english, const QString &russian) {
        _showBanner(AppUserMessageKind::warning, _tr(english, russian));
    };
    if (_anySubPingRunning() || pings._pingSweepMode) {
        refuse(QStringLiteral("Wait for the current ping to finish or cancel it."),
            QStringLiteral("Дождитесь окончания пинга или отмените его."));
        co_return;
    }
    // An entry with balancer candidates stands for several nodes, so there is no single address to
    // probe.
    if (const auto &candidates = server.profile->balancerCandidates; candidates && !candidates->isEmpty()) {
        refuse(QStringLiteral("For auto-select balancers, pick a regular node with an address."),
            QStringLiteral("Для «АВТОВЫБОР» выберите обычный узел с адресом."));
        co_return;
    }
    // The host is trimmed first, so spaces alone count as no address, the same as the placeholder
    // "unknown".
    const QString host = server.host.trimmed();
    if (host.isEmpty() || host == QLatin1String("unknown")) {
        refuse(QStringLiteral("This node has no address to probe."), QStringLiteral("У узла нет адреса для проверки."));
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    // A tunnel on its way up counts as on: the probes would race its routes.
    bool running = _vpnUiTreatAsConnected() || conn._vpnConnecting || conn._vpnStartInFlight;
    // The tunnel itself is asked only when the shell's own flags say it is off, because that
    // answer costs a wait.
    if (!running)
        running = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return;
    if (running) {
        refuse(QStringLiteral("Server information is available only while the VPN is off."),
            QStringLiteral("Информация о сервере доступна только при выключенном VPN."));
        co_return;
    }

    const ServerInfoProbeSettings probe =
        serverInfoProbeSettings(settings._pingTimeoutSec, settings._httpPingProbeUrlController->text());
    const std::chrono::milliseconds timeout = probe.timeout;
    // Stays null unless the policy is on; the stored text is not read for any other policy.
    std::optional<QString> muxJson;
    if (settings._xrayMuxPolicy == XrayMuxPolicy::on) {
        muxJson = co_await _prefs->getXrayMuxConfigJson();
        if (!alive)
            co_return;
    }
    // Checked again because the shell may have been unmounted during the waits above.
    if (!mounted() || !_showServerInfoDialog)
        co_return;
    const auto pinger = std::make_shared<ServerInfoProxyPinger>(
        probe.probeUrl, timeout, settings._xrayMuxPolicy, muxJson, _hostProbeResolver.get());
    const std::shared_ptr<const AppL10n> l10n = _l10n();
    ServerInfoDialogContent::Input input {
        .server = server,
        .nameText = _serverTitleForDisplay(server),
        .nameLabel = _tr(QStringLiteral("Name"), QStringLiteral("Название")),
        .probeTimeout = timeout,
        .probeService = _hostProbeService.get(),
        .measureProxy = [pinger, server] { return measureThrough(pinger, server); },
        .formatMs = [l10n](qint64 ms) { return l10n->msSuffix(ms); },
        .copyLabel = _tr(QStringLiteral("Copy share link"), QStringLiteral("Копировать ссылку")),
    };
    auto content = std::make_unique<ServerInfoDialogContent>(std::move(input));
    // A handler cannot contain co_await, so the error is kept here, the cleanup below runs with
    // its wait, and the error is thrown again afterwards.
    std::exception_ptr error;
    try {
        content->start();
        // The dialog gets a plain pointer; the content stays owned by this coroutine, which holds
        // it until the dialog has finished.
        auto shown = _showServerInfoDialog(content.get());
        co_await std::move(shown);
    } catch (...) {
        error = std::current_exception();
    }
    // From here on only locals are used, so the cleanup is completed even if the controller was
    // deleted while the dialog was open.
    content->close();
    co_await pinger->dispose();
    if (error)
        std::rethrow_exception(error);
}

} // namespace mirvo
