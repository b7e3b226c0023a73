// The v4.1 screens' navigation as the shell sees it: what a change of tab or sub-route starts,
// and navigation links on the v4.1 tabs.

#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/mobile_app_secrets.h"
#include "data/app_preferences.h"
#include "features/v41/shell/home41_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"

namespace mirvo {

namespace {

// The language sheet's row of the language in force, read as the settings row names it: none
// stored is the system's, and any code but "ru" is English.
int appLocaleChoice(const std::optional<QString> &code)
{
    if (!code)
        return 0;
    return *code == u"ru" ? 1 : 2;
}

} // namespace

void MainShellState::_ui41OnNav()
{
    if (!mounted())
        return;
    if (_shell41Nav->accountVisible() && !_signedIn() && !ui41._appLoginCodeModeDefaulted) {
        // The sign-in first offers the app code, when this build can use one; else e-mail and password.
        ui41._appLoginCodeModeDefaulted = true;
        ui41._appCodeSignInOffered = MobileAppSecrets::mobileAppSecretConfigured();
        account._appLoginCodeMode = ui41._appCodeSignInOffered;
    }
    _syncAppLoginClipboardPoll();
    // The support list paces its poll by whether it shows.
    _buildSupportTab();
    const bool devicesShown = _shell41Nav->accountVisible() || _shell41Nav->top() == Sub41::devices;
    if (devicesShown && _signedIn())
        runDetached(_loadSubscriptionDevices(), "loading the account's devices");
    if (_shell41Nav->tab() == Tab41::settings)
        runDetached(_refreshNativeVersionInfo(), "native version info");
}

void MainShellState::_ui41OpenLegacyTab(int oldTab)
{
    openLegacyTab41(*_shell41Nav, oldTab, _signedIn());
}

void MainShellState::_ui41OpenDiagnostics()
{
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("vpnLogs"));
}

void MainShellState::_pickIosLocale()
{
    runDetached(_pickAppLocale(), "choosing the language");
}

QCoro::Task<void> MainShellState::_pickAppLocale()
{
    if (!_pickIosOption)
        co_return;
    // The language names read the same in both languages; the sheet marks the one in force.
    const QStringList options {_tr(QStringLiteral("System"), QStringLiteral("Системный")), QStringLiteral("Русский"),
        QStringLiteral("English")};
    const QString title = _tr(QStringLiteral("App language"), QStringLiteral("Язык приложения"));
    const QPointer<MainShellState> alive(this);
    const std::optional<int> chosen = co_await _pickIosOption(title, options, appLocaleChoice(settings._appLocale));
    if (!alive || !chosen || *chosen < 0 || *chosen > 2 || !mounted())
        co_return;
    std::optional<QString> code;
    if (*chosen == 1)
        code = QStringLiteral("ru");
    else if (*chosen == 2)
        code = QStringLiteral("en");
    co_await _prefs->setAppLocale(code);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._appLocale = code; });
    std::optional<AppLocale> locale;
    if (code)
        locale = AppLocale::parse(*code);
    _changeAppLocale(locale);
}

void MainShellState::_ui41PickServerLayout()
{
    runDetached(_pickServerLayout(), "choosing the servers display");
}

QCoro::Task<void> MainShellState::_pickServerLayout()
{
    if (!_pickIosOption)
        co_return;
    const bool ru = _l10n()->isRussian();
    const QList<HomeServerLayoutMode> modes {HomeServerLayoutMode::list, HomeServerLayoutMode::panels, HomeServerLayoutMode::compact};
    QStringList options;
    for (const HomeServerLayoutMode mode : modes)
        options.append(homeServerLayoutLabel41(ru, mode));
    const QString title = _tr(QStringLiteral("Servers display"), QStringLiteral("Отображение серверов"));
    const QPointer<MainShellState> alive(this);
    const std::optional<int> chosen = co_await _pickIosOption(title, options, int(modes.indexOf(settings._homeServerLayout)));
    if (!alive || !chosen || *chosen < 0 || *chosen >= modes.size() || !mounted())
        co_return;
    co_await _setHomeServerLayout(modes.at(*chosen));
}

void MainShellState::_syncAppLoginClipboardPoll()
{
    // No sign-in page watches the clipboard on this build, so there is no watch to stop.
}

} // namespace mirvo
