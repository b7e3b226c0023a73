/*
 * Stands between the settings screens and the shell controller. Getters read the shell's current
 * fields on each call and shape them into numbers, labels and lists for QML, with a fallback where
 * a shell is needed but none is attached. Changes go the other way, to the shell's own methods,
 * and are dropped without a shell. Sliders use a pair of calls: the drag call goes straight to the
 * shell, while the store call starts a detached task. Enums cross the border as plain integers, so
 * their numeric order is part of the contract with QML.
 */
#include "features/settings/shell_settings_state.h"

#include "core/app_assets.h"
#include "core/client_identity.h"
#include "core/detached_task.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/home41_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "services/app_update_service.h"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace mirvo {

QVariantList aboutDeviceRows(const QMap<QString, QString> &versionInfo, bool russian)
{
    QVariantList rows;
    if (versionInfo.contains(QStringLiteral("androidVersion"))) {
        QString value = versionInfo.value(QStringLiteral("androidVersion"));
        // The SDK number is only a suffix: 14 with SDK 34 reads "14 (SDK 34)", while an SDK
        // without a version gives no row at all.
        if (versionInfo.contains(QStringLiteral("androidSdk")))
            value += QStringLiteral(" (SDK ") + versionInfo.value(QStringLiteral("androidSdk")) + u')';
        rows.append(QVariantMap {{QStringLiteral("label"), QStringLiteral("Android")}, {QStringLiteral("value"), value}});
    }
    // The test is for the key, not for its text, so a key with an empty value still produces a
    // row.
    if (versionInfo.contains(QStringLiteral("deviceModel")))
        rows.append(QVariantMap {{QStringLiteral("label"), russian ? QStringLiteral("Устройство") : QStringLiteral("Device")},
            {QStringLiteral("value"), versionInfo.value(QStringLiteral("deviceModel"))}});
    return rows;
}

ShellSettingsState::ShellSettingsState(QObject *parent) : ShellBoundState(parent)
{
    // There may be no host shell to follow yet, so m_shell can be null after construction and the
    // members below test it before use.
    followHost();
}

ShellSettingsState::ShellSettingsState(MainShellState *shell, QObject *parent) : ShellBoundState(parent)
{
    attach(shell);
}

bool ShellSettingsState::russian() const
{
    // Without a shell there is no language to ask for, so texts fall back to English.
    return m_shell && m_shell->_l10n()->isRussian();
}

QString ShellSettingsState::tr2(const QString &english, const QString &russian) const
{
    // The parameter hides the method of the same name, hence the explicit this.
    return this->russian() ? russian : english;
}

bool ShellSettingsState::ready() const
{
    // The fallbacks below look like real settings (5, 30, 10), so this is how QML can tell whether
    // a shell stands behind them.
    return m_shell;
}

bool ShellSettingsState::ui41Active() const
{
    // This form yields true while no shell is attached. Flags written as "m_shell && ..." yield
    // false then.
    return !m_shell || m_shell->_ui41Active();
}

int ShellSettingsState::smartButtonMode() const
{
    // The cast covers the whole conditional, so the fallback also reaches QML as a number.
    // setSmartButtonMode() casts the number back, so both directions depend on the same enumerator
    // order.
    return int(m_shell ? m_shell->settings._smartVpnButtonMode : SmartVpnButtonMode::semiAuto);
}

int ShellSettingsState::connCheckInterval() const
{
    return m_shell ? m_shell->settings._vpnConnectionCheckIntervalSec : 5;
}

QString ShellSettingsState::connCheckLabel() const
{
    return m_shell ? m_shell->_connCheckLabel(connCheckInterval()) : QString();
}

QString ShellSettingsState::serverLayoutLabel() const
{
    return homeServerLayoutLabel41(russian(), m_shell ? m_shell->settings._homeServerLayout : HomeServerLayoutMode::list);
}

QString ShellSettingsState::themeLabel() const
{
    // The system case breaks out instead of returning, so the one return after the switch serves
    // it, a missing shell and a value outside the enum.
    switch (m_shell ? m_shell->root.themeMode : ThemeMode::system) {
    case ThemeMode::light:
        return tr2(QStringLiteral("Light"), QStringLiteral("Светлая"));
    case ThemeMode::dark:
        return tr2(QStringLiteral("Dark"), QStringLiteral("Тёмная"));
    case ThemeMode::system:
        break;
    }
    return tr2(QStringLiteral("System default"), QStringLiteral("Системная"));
}

QString ShellSettingsState::languageLabel() const
{
    const std::optional<QString> code = m_shell ? m_shell->settings._appLocale : std::nullopt;
    // No chosen locale and no shell both end here. Otherwise only the exact code "ru" reads as
    // Russian; another code, such as "de", would be shown as English.
    if (!code)
        return tr2(QStringLiteral("System"), QStringLiteral("Системный"));
    // The language names read the same in both languages.
    return *code == u"ru" ? QStringLiteral("Русский") : QStringLiteral("English");
}

bool ShellSettingsState::alwaysOnTop() const
{
    return m_shell && m_shell->startup._windowAlwaysOnTop;
}

bool ShellSettingsState::exitOnClose() const
{
    return m_shell && m_shell->startup._windowsExitOnClose;
}

bool ShellSettingsState::autostart() const
{
    return m_shell && m_shell->startup._windowsAutostartRegistered;
}

bool ShellSettingsState::autostartBusy() const
{
    return m_shell && m_shell->startup._windowsAutostartBusy;
}

int ShellSettingsState::gcTicker() const
{
    // The limits apply to what is reported and leave the shell's field alone: 200 reads as 120,
    // and 2 reads as 5. gcTickerText() goes through here, so the slider and its label agree.
    return std::clamp(m_shell ? m_shell->settings._xrayGcTickerSec : 30, 5, 120);
}

QString ShellSettingsState::gcTickerText() const
{
    // No blank before the unit.
    return QString::number(gcTicker()) + tr2(QStringLiteral("s"), QStringLiteral("с"));
}

int ShellSettingsState::muxPolicy() const
{
    return int(m_shell ? m_shell->settings._xrayMuxPolicy : XrayMuxPolicy::fromProfile);
}

QString ShellSettingsState::muxJson() const
{
    return m_shell ? m_shell->settings._muxConfigController->text() : QString();
}

void ShellSettingsState::setMuxJson(const QString &text)
{
    // Text equal to the current one is dropped, so a binding that writes back what it has just
    // read causes no further state change. The text only reaches the shell's controller here;
    // storeMuxJson() asks for it to be stored.
    if (m_shell && text != muxJson())
        m_shell->setState([&] { m_shell->settings._muxConfigController->setText(text); });
}

bool ShellSettingsState::tunnelExcludeEnabled() const
{
    // Reads as enabled while no shell is attached, as showTunnelRam() does.
    return !m_shell || m_shell->settings._tunnelExcludeEnabled;
}

bool ShellSettingsState::showTunnelRam() const
{
    return !m_shell || m_shell->settings._showTunnelRam;
}

int ShellSettingsState::pingMaxConcurrency() const
{
    return m_shell ? m_shell->settings._pingMaxConcurrency : 10;
}

int ShellSettingsState::pingProbesPerServer() const
{
    return m_shell ? m_shell->settings._pingProbesPerServer : 3;
}

int ShellSettingsState::pingTimeoutSec() const
{
    return m_shell ? m_shell->settings._pingTimeoutSec : 5;
}

QString ShellSettingsState::pingTimeoutText() const
{
    // Only the label is limited to 1..15; pingTimeoutSec() returns the field as it is. A value of
    // 20 is therefore labelled "15 s". Unlike the GC ticker's text, the unit here carries its own
    // blank.
    return QString::number(std::clamp(pingTimeoutSec(), 1, 15)) + tr2(QStringLiteral(" s"), QStringLiteral(" с"));
}

QString ShellSettingsState::appVersion() const
{
    // A shell can be attached before its package information is there, so both are tested before
    // the dereference below.
    if (!m_shell || !m_shell->startup._packageInfo)
        return QStringLiteral("—");
    const PackageInfo &info = *m_shell->startup._packageInfo;
    return AppBuildVariant::displayAppVersion(info.version, info.buildNumber);
}

QString ShellSettingsState::coreVersion() const
{
    // coreVersionMissing() is true for a null shell, which is what allows the other branch to use
    // m_shell without a test of its own. The missing case becomes an empty text and then the dash.
    const QString shown = coreVersionMissing()
        ? QString()
        : MainShellState::_xrayCoreVersionForDisplay(m_shell->startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion")));
    return shown.isEmpty() ? QStringLiteral("—") : shown;
}

bool ShellSettingsState::coreVersionMissing() const
{
    // QMap::value gives an empty string for an absent key. The test is made on the display form,
    // so a version that the formatter reduces to nothing also counts as missing.
    return !m_shell
        || MainShellState::_xrayCoreVersionForDisplay(m_shell->startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion")))
               .isEmpty();
}

QVariantList ShellSettingsState::deviceRows() const
{
    return m_shell ? aboutDeviceRows(m_shell->startup._nativeVersionInfo, russian()) : QVariantList();
}

bool ShellSettingsState::checkingUpdates() const
{
    return m_shell && m_shell->startup._manualUpdateCheckRunning;
}

bool ShellSettingsState::updatesConfigured() const
{
    // Asks the service class and not the shell, so the answer does not depend on ready().
    return AppUpdateService::updatesConfigured();
}

QVariantList ShellSettingsState::bypassApps() const
{
    QVariantList apps;
    // A list not loaded yet and a loaded list without entries both give an empty result;
    // bypassLoading() and bypassLoadError() help to tell them apart. The name also serves as the
    // id, so it is what QML passes back to setBypassAppChecked().
    if (m_shell && m_shell->legacy._installedApps) {
        for (const QString &name : *m_shell->legacy._installedApps)
            apps.append(QVariantMap {{QStringLiteral("id"), name}, {QStringLiteral("name"), name}});
    }
    return apps;
}

QStringList ShellSettingsState::bypassSelected() const
{
    return m_shell ? m_shell->settings._vpnBypassPackages : QStringList();
}

int ShellSettingsState::bypassMode() const
{
    return int(m_shell ? m_shell->settings._vpnAppFilterMode : VpnAppFilterMode::excludeSelectedFromVpn);
}

bool ShellSettingsState::bypassShowSystemApps() const
{
    return m_shell && m_shell->settings._vpnBypassShowSystemApps;
}

bool ShellSettingsState::bypassLoading() const
{
    return m_shell && m_shell->legacy._installedAppsLoading;
}

QString ShellSettingsState::bypassLoadError() const
{
    // No error and no shell both read as an empty text, so QML can test for emptiness alone.
    return m_shell ? m_shell->legacy._installedAppsError.value_or(QString()) : QString();
}

// The macro must expand to a string literal, as QStringLiteral accepts nothing else. All three
// links are CONSTANT properties, so bindings are not told of a later change.
QString ShellSettingsState::websiteLink() const { return QStringLiteral(MIRVO_WEBSITE_URL); }
QString ShellSettingsState::supportLink() const { return Ui41Host::instance().supportLink(); }
QString ShellSettingsState::channelLink() const { return Ui41Host::instance().channelLink(); }

void ShellSettingsState::setSmartButtonMode(int mode)
{
    // The range is checked before the cast, so a number from QML cannot become a mode without an
    // enumerator. This relies on auto_ being the highest one; with modes 0..2, a 3 is ignored.
    if (m_shell && mode >= 0 && mode <= int(SmartVpnButtonMode::auto_))
        runDetached(m_shell->_setSmartVpnButtonModeFromSettings(SmartVpnButtonMode(mode)), "changing the power button's mode");
}

void ShellSettingsState::dragConnCheck(int seconds)
{
    // Runs as a direct call without a task, which suits the many steps of one slider movement.
    // storeConnCheck() is the separate call for the value to be stored.
    if (m_shell)
        m_shell->_dragVpnConnectionCheckInterval(seconds);
}

void ShellSettingsState::storeConnCheck(int seconds)
{
    // The caller gets no result back; QML sees the effect by reading the properties again.
    if (m_shell)
        runDetached(m_shell->_storeVpnConnectionCheckInterval(seconds), "storing the connection check interval");
}

void ShellSettingsState::openPing()
{
    if (m_shell)
        m_shell->_openPingSettingsPage();
}

void ShellSettingsState::openApps()
{
    if (m_shell)
        m_shell->_shell41Nav->push(Sub41::windowsVpnApps);
}

void ShellSettingsState::pickServerLayout()
{
    if (m_shell)
        m_shell->_ui41PickServerLayout();
}

void ShellSettingsState::pickTheme()
{
    if (m_shell)
        runDetached(m_shell->_pickThemeMode(), "choosing the theme");
}

void ShellSettingsState::pickLanguage()
{
    if (m_shell)
        m_shell->_pickIosLocale();
}

void ShellSettingsState::setAlwaysOnTop(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41SetAlwaysOnTop(on), "keeping the window on top");
}

void ShellSettingsState::setExitOnClose(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41SetExitOnClose(on), "changing what closing the window does");
}

void ShellSettingsState::setAutostart(bool on)
{
    // The wish is not remembered here. autostart() goes on reporting the shell's registered flag,
    // so a switch has to follow that value and not its own last click.
    if (m_shell)
        runDetached(m_shell->_setWindowsAutostart(on), "changing autostart");
}

void ShellSettingsState::openAdvanced()
{
    if (m_shell)
        m_shell->_openAdvancedSettingsPage();
}

void ShellSettingsState::openDeveloper()
{
    if (m_shell)
        m_shell->_openDeveloperSettingsPage();
}

void ShellSettingsState::dragGcTicker(int seconds)
{
    if (m_shell)
        m_shell->_dragXrayGcTicker(seconds);
}

void ShellSettingsState::storeGcTicker(int seconds)
{
    if (m_shell)
        runDetached(m_shell->_storeXrayGcTicker(seconds), "storing the forced GC ticker");
}

void ShellSettingsState::setMuxPolicy(int policy)
{
    // The same guard as for the power button's mode: "on" has to remain the highest enumerator, or
    // higher policies would be ignored.
    if (m_shell && policy >= 0 && policy <= int(XrayMuxPolicy::on))
        runDetached(m_shell->_setXrayMuxPolicyFromSettings(XrayMuxPolicy(policy)), "changing the mux policy");
}

void ShellSettingsState::storeMuxJson()
{
    // No text is passed along, so an edit must have gone through setMuxJson() before this call.
    if (m_shell)
        runDetached(m_shell->_storeXrayMuxConfigJson(), "storing the mux JSON");
}

void ShellSettingsState::openTunnelExclude()
{
    if (m_shell)
        m_shell->_openTunnelExcludeSettingsPage();
}

void ShellSettingsState::setShowTunnelRam(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setShowTunnelRamFromSettings(on), "showing the tunnel's memory");
}

void ShellSettingsState::advancedPageClosed()
{
    storeMuxJson();
}

void ShellSettingsState::dragPing(int row, int value)
{
    // The row number is cast straight to the shell's PingSetting, so the rows of the page and that
    // enum must keep the same order. Rows such as -1 or 3 are ignored.
    if (m_shell && row >= 0 && row <= 2)
        m_shell->_dragPingSetting(MainShellState::PingSetting(row), value);
}

void ShellSettingsState::storePing(int row, int value)
{
    if (m_shell && row >= 0 && row <= 2)
        runDetached(m_shell->_storePingSetting(MainShellState::PingSetting(row), value), "storing a ping setting");
}

void ShellSettingsState::pingPageClosed()
{
    // The drag and store calls carry integers for three rows only. The probe address has no store
    // call among them and is left to the shell when the page closes.
    if (m_shell)
        runDetached(m_shell->_pingSettingsClosed(), "storing the ping probe address");
}

void ShellSettingsState::loadBypassApps()
{
    // Reading bypassApps() starts no loading, so a page that shows the list has to call this
    // itself.
    if (m_shell)
        runDetached(m_shell->_loadVpnBypassAppsList(), "loading the installed applications");
}

void ShellSettingsState::setBypassMode(int mode)
{
    // Compared with the two named modes instead of a range, so an enumerator added later is
    // refused until it is listed here.
    if (m_shell && (mode == int(VpnAppFilterMode::excludeSelectedFromVpn) || mode == int(VpnAppFilterMode::vpnOnlyForSelected)))
        runDetached(m_shell->_persistVpnAppFilterMode(VpnAppFilterMode(mode)), "changing the application list's mode");
}

void ShellSettingsState::setBypassAppChecked(const QString &id, bool checked)
{
    if (m_shell)
        runDetached(m_shell->_setVpnBypassPackageChecked(id, checked), "changing the application list");
}

void ShellSettingsState::setBypassShowSystemApps(bool show)
{
    if (m_shell)
        runDetached(m_shell->_setVpnBypassShowSystemApps(show), "showing the system applications");
}

void ShellSettingsState::openAbout()
{
    if (m_shell)
        m_shell->_openAboutAppPage();
}

void ShellSettingsState::checkUpdates()
{
    if (m_shell)
        runDetached(m_shell->_checkAppUpdateFromSettings(), "checking for updates");
}

void ShellSettingsState::openPrivacyPolicy()
{
    // The hook itself may be unset, in which case the press does nothing.
    if (m_shell && m_shell->_pushShellRoute)
        m_shell->_pushShellRoute(QStringLiteral("privacyPolicy"));
}

QString ShellSettingsState::privacyPolicyText(bool russian) const
{
    // The parameter, not the language in force, picks the file, so a reader can switch the
    // policy's language alone. With true the path is assets/legal/privacy_policy_ru.md.
    const QString language = russian ? QStringLiteral("ru") : QStringLiteral("en");
    return AppAssets::loadText(QStringLiteral("assets/legal/privacy_policy_") + language + QStringLiteral(".md")).value_or(QString());
}

void ShellSettingsState::openVpnNotice()
{
    if (m_shell && m_shell->_pushShellRoute)
        m_shell->_pushShellRoute(QStringLiteral("vpnNotice"));
}

void ShellSettingsState::openLink(const QString &link)
{
    // QUrl parses in its tolerant mode by default, so a blank inside the address is
    // percent-encoded instead of making the link invalid.
    if (m_shell)
        runDetached(m_shell->_openUrl(QUrl(link)), "opening a link");
}

} // namespace mirvo
