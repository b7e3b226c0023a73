/*
 * Gives QML the frame of the earlier screens by reading the shell controller anew on each call,
 * and hands tab changes, refreshes, links and the window pin back to it. Each getter has a
 * fallback for a missing shell, so the screens can be drawn without one. active and ready work as
 * a pair: one picks the set of screens, the other tells whether any may show yet.
 */
#include "features/shell/legacy_shell_state.h"

#include "core/detached_task.h"
#include "features/shell/home_sub_card.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/vpn_status_captions.h"

#include <QUrl>

#include <algorithm>

namespace mirvo {

LegacyShellState::LegacyShellState(QObject *parent) : ShellBoundState(parent)
{
    followHost();
}

bool LegacyShellState::active() const
{
    // Before the settings are read an absent preference counts as on: the v4.1 frame shows.
    return m_shell && !m_shell->_ui41Active() && m_shell->settings._uiPrefsLoaded;
}

// A finished start ends the wait even if the preferences were never read. active still requires
// them, so in that case the v4.1 frame is the one that shows.
bool LegacyShellState::ready() const
{
    return !m_shell || m_shell->settings._uiPrefsLoaded || m_shell->startup._bootstrapDone;
}

int LegacyShellState::tabIndex() const
{
    return m_shell ? m_shell->legacy._legacyTabIndex : 0;
}

int LegacyShellState::navIndex() const
{
    return m_shell ? m_shell->_bottomNavSelectedIndex() : 0;
}

int LegacyShellState::developerIndex() const
{
    return m_shell ? m_shell->_developerNavIndex() : 3;
}

bool LegacyShellState::signedIn() const
{
    return m_shell && m_shell->_signedIn();
}

bool LegacyShellState::supportUnread() const
{
    return m_shell && m_shell->account._supportUnread;
}

QString LegacyShellState::pageTitle() const
{
    return m_shell ? m_shell->_desktopChromePageTitle() : QString();
}

ProfileTabContent LegacyShellState::profile() const
{
    return m_shell ? m_shell->_profileTabContent() : ProfileTabContent {};
}

bool LegacyShellState::refreshing() const
{
    return m_shell && m_shell->account._profileSubRefreshing;
}

QString LegacyShellState::devicesTotal() const
{
    // Loaded is tested before loading, so a reload keeps the previous count on screen instead of
    // falling back to the spinner.
    if (m_shell && m_shell->account._devicesLoaded)
        return QString::number(m_shell->account._devicesTotal);
    return m_shell && m_shell->account._devicesLoading ? QString() : QStringLiteral("—");
}

QString LegacyShellState::statusText() const
{
    return m_shell ? m_shell->_desktopChromeVpnStatus() : QString();
}

int LegacyShellState::statusTone() const
{
    return int(m_shell ? m_shell->_vpnStatusCardCopy().color : VpnCaptionColor::grey);
}

bool LegacyShellState::alwaysOnTop() const
{
    return m_shell && m_shell->startup._windowAlwaysOnTop;
}

QColor LegacyShellState::statusColor(int tone, bool dark) const
{
    // The tone arrives from QML as a plain int, so it is bounded before the cast: 7 becomes 2 and
    // -1 becomes 0.
    return QColor::fromRgba(vpnCaptionRgb(VpnCaptionColor(std::clamp(tone, 0, 2)), dark));
}

void LegacyShellState::selectTab(int index)
{
    if (m_shell)
        m_shell->_selectLegacyTab(index);
}

void LegacyShellState::openDeveloper()
{
    if (m_shell)
        m_shell->_selectLegacyTab(m_shell->_developerNavIndex());
}

void LegacyShellState::refreshData()
{
    // A second request while a refresh is running is dropped, not queued.
    if (m_shell && !m_shell->account._profileSubRefreshing)
        runDetached(m_shell->_runProfileSubscriptionRefresh(), "refreshing the account's subscription");
}

void LegacyShellState::openRenewLink()
{
    const SubscriptionEntry *own = m_shell ? m_shell->_originalSubscription() : nullptr;
    // A null entry also covers a missing shell, so m_shell can be used after this test. The link
    // opens only while the profile view has a renew label.
    if (!own || m_shell->_profileTabContent().renewLabel.isEmpty())
        return;
    const QString link = own->parsed.responseHeaders.value(QStringLiteral("sub-expire-button-link")).trimmed();
    if (const std::optional<QUrl> url = subscriptionHeaderWebLink(link))
        runDetached(m_shell->_openUrl(*url), "opening the subscription's link");
}

void LegacyShellState::setAlwaysOnTop(bool on)
{
    if (m_shell)
        runDetached(m_shell->_ui41SetAlwaysOnTop(on), "keeping the window on top");
}

} // namespace mirvo
