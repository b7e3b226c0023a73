/*
 * Forwards the presses and edits of the v4.1 screens to the shell controller held in `m_shell`.
 * Calls that are coroutines go through `runDetached` with a short description of the work, while
 * the others run straight through. Each handler tests the pointer first, so a press without a
 * controller is dropped. Names coming from QML are parsed before use, and the sign-in handlers
 * also respect the shell's loading flag.
 */
#include "features/v41/shell/shell41_actions.h"

#include "core/detached_task.h"
#include "domain/subscription_device.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_hooks.h"

namespace mirvo {

Shell41Actions::Shell41Actions(QObject *parent) : QObject(parent) {}

void Shell41Actions::setShell(MainShellState *shell)
{
    // A plain pointer that this object neither owns nor watches. Null is a valid value and turns
    // every handler into a no-op.
    m_shell = shell;
}

Speedtest41FnVpn Shell41Actions::speedtestVpn() const
{
    // The choice is made at the moment of the call: hooks fetched while no controller was set stay
    // the refusing ones, even if `setShell` is called later.
    return m_shell ? m_shell->_ui41SpeedtestVpn() : speedtest41RefusingVpn();
}

void Shell41Actions::onPower()
{
    if (m_shell)
        m_shell->_ui41PowerManual();
}

void Shell41Actions::onChangeServer()
{
    if (m_shell)
        runDetached(m_shell->_ui41ChangeServer(), "the server change");
}

void Shell41Actions::onTurnOff()
{
    if (m_shell)
        runDetached(m_shell->_turnOffBlockedVpn(), "turning the VPN off");
}

void Shell41Actions::onDismissError()
{
    if (m_shell)
        m_shell->_clearStaleStartError();
}

void Shell41Actions::onSignIn()
{
    // The Subscription tab shows the account, or the sign-in.
    if (m_shell)
        m_shell->_shell41Nav->selectTab(Tab41::subscription);
}

void Shell41Actions::onAccountSignIn()
{
    // A press during loading is dropped, not queued, so a second sign-in cannot start on top of
    // the first.
    if (!m_shell || m_shell->subs._loading)
        return;
    // In code mode an unfinished code does nothing at all; it does not fall through to the e-mail
    // sign-in.
    if (m_shell->account._appLoginCodeMode) {
        if (m_shell->_appLoginCodeReady())
            runDetached(m_shell->_loginWithAppCode(), "signing in with an app code");
    } else {
        runDetached(m_shell->_login(), "signing in");
    }
}

void Shell41Actions::onThemeMode(const QString &mode)
{
    // A name the parser does not know gives an empty optional, and the theme then stays as it is
    // instead of falling back to a default.
    const std::optional<ThemeMode> parsed = themeModeFromName(mode);
    if (m_shell && parsed)
        runDetached(m_shell->_ui41SetThemeMode(*parsed), "changing the theme");
}

void Shell41Actions::onPickLanguage()
{
    if (m_shell)
        m_shell->_pickIosLocale();
}

void Shell41Actions::onPickServerLayout()
{
    if (m_shell)
        m_shell->_ui41PickServerLayout();
}

void Shell41Actions::onCheckUpdates()
{
    if (m_shell)
        runDetached(m_shell->_checkAppUpdateFromSettings(), "checking for updates");
}

void Shell41Actions::onAbout()
{
    if (m_shell)
        m_shell->_openAboutAppPage();
}

void Shell41Actions::onDiagnostics()
{
    if (m_shell)
        m_shell->_ui41OpenDiagnostics();
}

void Shell41Actions::onOpenApps()
{
    if (m_shell)
        m_shell->_shell41Nav->push(Sub41::windowsVpnApps);
}

void Shell41Actions::onServerMode(const QString &mode)
{
    // Parsed as in `onThemeMode`: an unknown name leaves the current server mode alone.
    const std::optional<ServerMode41> parsed = serverMode41FromName(mode);
    if (m_shell && parsed)
        runDetached(m_shell->_ui41SetServerMode(*parsed), "changing the server mode");
}

void Shell41Actions::onAddSubscription()
{
    if (m_shell)
        runDetached(m_shell->_showHomeAddSubscriptionSheet(), "the add sheet");
}

void Shell41Actions::onAddFromClipboard()
{
    if (m_shell)
        runDetached(m_shell->_handleAddFromClipboard(), "adding a subscription from the clipboard");
}

void Shell41Actions::onAddFromQr()
{
    if (m_shell)
        runDetached(m_shell->_handleAddFromQr(), "adding a subscription from a QR code");
}

void Shell41Actions::onCheckSubscription(const QString &link)
{
    if (m_shell)
        runDetached(m_shell->_ui41CheckSubscription(link), "checking a subscription link");
}

void Shell41Actions::onShareSubscription()
{
    if (m_shell)
        runDetached(m_shell->_ui41ShareSubscription(), "sharing a subscription");
}

void Shell41Actions::onReceiveSubscription()
{
    if (m_shell)
        runDetached(m_shell->_ui41ReceiveSubscription(), "receiving a subscription");
}

void Shell41Actions::onAlwaysOnTop(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41SetAlwaysOnTop(on), "keeping the window on top");
}

void Shell41Actions::onAutostart(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setWindowsAutostart(on), "changing autostart");
}

void Shell41Actions::onExitOnClose(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41SetExitOnClose(on), "changing what closing the window does");
}

void Shell41Actions::onAccountRefresh()
{
    if (m_shell)
        runDetached(m_shell->_runProfileSubscriptionRefresh(), "refreshing the account's subscription");
}

void Shell41Actions::onSignOut()
{
    if (m_shell)
        runDetached(m_shell->_logout(), "signing out");
}

void Shell41Actions::onDevicesRefresh()
{
    if (m_shell)
        runDetached(m_shell->_loadSubscriptionDevices(), "loading the account's devices");
}

void Shell41Actions::onDeviceUnlink(const QString &hwid)
{
    if (!m_shell)
        return;
    // The screen passes only the hwid, so the full device is looked up in the shell's current
    // list. An hwid no longer listed does nothing, and the return after the first match keeps a
    // duplicate from asking twice.
    for (const SubscriptionDevice &device : m_shell->account._devices) {
        if (device.hwid == hwid) {
            runDetached(m_shell->_confirmDeleteSubscriptionDevice(device), "unlinking a device");
            return;
        }
    }
}

void Shell41Actions::onAutoRenewChanged(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41ChangeAccountAutoRenew(on), "changing the subscription's auto-renewal");
}

void Shell41Actions::onToggleSignInMode()
{
    // The form must not change its mode under a sign-in that is still loading, hence the same
    // guard as in `onAccountSignIn`.
    if (!m_shell || m_shell->subs._loading)
        return;
    // The mode, the error and the digits change inside one `setState`, so the new form does not
    // open with the old one's error or a half-typed code. The lambda captures the shell pointer
    // itself, not this object.
    m_shell->setState([shell = m_shell] {
        shell->account._appLoginCodeMode = !shell->account._appLoginCodeMode;
        shell->account._loginError.reset();
        shell->_clearAppLoginDigits();
    });
    // Comes after the flip, so that the clipboard poll is brought in line with the new mode and
    // not the one just left.
    m_shell->_syncAppLoginClipboardPoll();
}

void Shell41Actions::onAppLoginCode(const QString &code)
{
    if (m_shell)
        m_shell->_setAppLoginCode(code);
}

} // namespace mirvo
