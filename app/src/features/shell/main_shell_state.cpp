/*
 * Builds the shell controller's object graph and supplies the small operations its other methods
 * lean on: guarded state changes, two-language texts, banners, link opening and the tab index.
 * Work that shows on screen passes through the mounted flag, which starts false, so changes and
 * banners before mounting or after unmounting are dropped rather than queued. The two coroutines
 * can outlive the controller while they wait, so they look at a guarded pointer before touching
 * members again.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/http_client.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_download_service.h"
#include "data/subscription_geo_service.h"
#include "domain/subscription_parser.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"
#include "native/host_resolver.h"
#include "native/link_watch.h"
#include "native/net_probe_tcp_connect_prober.h"
#include "native/tunnel_channel.h"
#include "native/xray/ping_gates.h"
#include "native/xray/xray_log_level.h"
#include "services/server_host_probe_service.h"
#include "services/server_ping_service.h"
#include "services/vpn_exit_country_service.h"
#include "ui/app_user_banners.h"

#include <QDebug>
#include <QPointer>

namespace mirvo {

// Members are initialised in the header's declaration order, not in the order written here. Each
// prober, resolver or HTTP client must therefore stay declared above the service that takes a
// reference to it; destruction runs in reverse, so the service goes first.
MainShellState::MainShellState(QObject *parent)
    : QObject(parent)
    , _downloadService(std::make_unique<SubscriptionDownloadService>())
    , _authStorage(std::make_unique<AuthStorage>())
    , _subsCache(std::make_unique<MultiSubscriptionCache>())
    , _parser(std::make_unique<SubscriptionParser>())
    , _tunnel(std::make_shared<TunnelChannel>())
    , _prefs(std::make_unique<AppPreferences>())
    , _tunnelLogLevelResolver(std::make_unique<TunnelLogLevelResolver>())
    , _tcpConnectProber(std::make_unique<NetProbeTcpConnectProber>())
    , _pingService(std::make_unique<ServerPingService>(*_tcpConnectProber))
    , _exitCountryService(std::make_unique<VpnExitCountryService>())
    , _hostProbeTcpConnectProber(std::make_unique<NetProbeTcpConnectProber>())
    , _hostProbeResolver(std::make_unique<SystemHostResolver>())
    , _hostProbeService(std::make_unique<ServerHostProbeService>(*_hostProbeTcpConnectProber, *_hostProbeResolver))
    , _geoHttp(std::make_unique<HttpClient>())
    , _geoService(std::make_unique<SubscriptionGeoService>(*_geoHttp))
    , _pingLateRestore(std::make_unique<PingLateRestore>())
{
    account._loginEmailController = makeTextField();
    account._loginPasswordController = makeTextField();
    account._appLoginCodeController = makeTextField();
    account._codeVerification = new CodeVerification41(this);
    subs._subscriptionUrlController = makeTextField();
    settings._httpPingProbeUrlController = makeTextField(settings._httpPingProbeUrl);
    settings._muxConfigController = makeTextField();
    legacy._devTariffsController = makeTextField();
    legacy._devPaymentController = makeTextField();
    legacy._devCrypt4Controller = makeTextField();
    legacy._devUserAgentController = makeTextField();
    _shell41Nav = new Shell41Nav(this);
    // The row feedback changes its own data, so the change passed on is empty and serves only to
    // emit changed().
    ui41._auto41RowSwitch.setOnChanged([this] { setState([] { }); });
}

// Defaulted here because deleting the unique_ptr members needs the complete types included above.
// QObject children go later, in the base destructor, when these members no longer exist.
MainShellState::~MainShellState() = default;

TextFieldController *MainShellState::makeTextField(const QString &text)
{
    // The parent owns the field, so the raw pointers in the field structs are not to be deleted by
    // hand.
    return new TextFieldController(text, this);
}

void MainShellState::setState(const std::function<void()> &change)
{
    if (!m_mounted)
        return;
    // The change runs before the signal and within this call, so callers may capture locals by
    // reference and directly connected slots see the new values.
    change();
    emit changed();
}

std::shared_ptr<const AppL10n> MainShellState::_l10n() const
{
    return AppL10n::of();
}

QString MainShellState::_tr(const QString &english, const QString &russian) const
{
    return _l10n()->isRussian() ? russian : english;
}

void MainShellState::_showBanner(AppUserMessageKind kind, const QString &text, int visibleMs)
{
    if (m_mounted)
        showAppUserBanner(kind, text, visibleMs);
}

QCoro::Task<void> MainShellState::_openUrl(QUrl url)
{
    const QPointer<MainShellState> alive(this);
    // This copy keeps the launcher alive through the wait even if the controller is destroyed.
    const std::shared_ptr<DesktopLauncher> launcher = _desktopLauncher;
    const bool opened = co_await launcher->open(std::move(url));
    // The order matters: m_mounted may be read only once the pointer shows that the controller
    // still exists.
    if (!opened && alive && alive->m_mounted)
        _showBanner(AppUserMessageKind::error,
            _tr(QStringLiteral("Could not open link"), QStringLiteral("Не удалось открыть ссылку")));
}

QCoro::Task<void> MainShellState::_refreshNativeVersionInfo()
{
    const QPointer<MainShellState> alive(this);
    try {
        QMap<QString, QString> versions = co_await _tunnel->getVersionInfo();
        if (alive && m_mounted)
            setState([&] { startup._nativeVersionInfo = std::move(versions); });
    } catch (const std::exception &) {
        // The versions are informational; the screens keep what they showed.
    }
}

int MainShellState::_bottomNavSelectedIndex() const
{
    const int tabCount = _signedIn() ? 4 : 3;
    // The stored index is left unchanged. With index 3, a signed-out user has three tabs, 3 < 3
    // fails and 1 is returned; after signing in, 3 < 4 holds and tab 3 is selected again.
    return legacy._legacyTabIndex < tabCount ? legacy._legacyTabIndex : 1;
}

} // namespace mirvo
