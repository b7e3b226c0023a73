#include "features/shell/legacy_shell_state.h"

#include "core/detached_task.h"
#include "features/shell/home_sub_card.h"
#include "features/shell/main_shell_state.h"

#include <QUrl>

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
    if (m_shell && m_shell->account._devicesLoaded)
        return QString::number(m_shell->account._devicesTotal);
    return m_shell && m_shell->account._devicesLoading ? QString() : QStringLiteral("—");
}

QString LegacyShellState::devStatus() const
{
    return m_shell ? m_shell->conn._lastError.value_or(QString()) : QString();
}

QString LegacyShellState::devTariffs() const
{
    if (!m_shell)
        return {};
    // One tariff a line, as the panel sent it.
    QStringList lines;
    const Json &tariffs = m_shell->legacy._devTariffs;
    if (tariffs.is_array())
        for (const Json &tariff : tariffs)
            lines.append(fromStdString(tariff.dump()));
    return lines.join(u'\n');
}

bool LegacyShellState::busy() const
{
    return m_shell && m_shell->subs._loading;
}

TextFieldController *LegacyShellState::devApiKey() const
{
    return m_shell ? m_shell->legacy._devTariffsController : nullptr;
}

TextFieldController *LegacyShellState::devTariffId() const
{
    return m_shell ? m_shell->legacy._devPaymentController : nullptr;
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
    if (m_shell && !m_shell->account._profileSubRefreshing)
        runDetached(m_shell->_runProfileSubscriptionRefresh(), "refreshing the account's subscription");
}

void LegacyShellState::openRenewLink()
{
    const SubscriptionEntry *own = m_shell ? m_shell->_originalSubscription() : nullptr;
    if (!own || m_shell->_profileTabContent().renewLabel.isEmpty())
        return;
    const QString link = own->parsed.responseHeaders.value(QStringLiteral("sub-expire-button-link")).trimmed();
    if (const std::optional<QUrl> url = subscriptionHeaderWebLink(link))
        runDetached(m_shell->_openUrl(*url), "opening the subscription's link");
}

void LegacyShellState::createPayment()
{
    if (m_shell && !m_shell->subs._loading)
        runDetached(m_shell->_createPayment(), "the test payment");
}

void LegacyShellState::loadTariffs()
{
    if (m_shell && !m_shell->subs._loading)
        runDetached(m_shell->_loadTariffs(), "the partner tariff list");
}

} // namespace mirvo
