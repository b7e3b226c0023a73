/*
 * Passes the Developer tab's reads and actions on to the attached shell, keeping no copy of the
 * shell's values. Each getter that reads the shell copes with there being none and answers null,
 * empty, false or a default. Actions start the shell's coroutines through runDetached and return
 * without waiting, so results show up later through the properties. Six network actions also
 * require idle(), while the others need only a shell or, for the heap profile, a connection.
 */
#include "features/shell/developer_tab_state.h"

#include "core/client_identity.h"
#include "core/detached_task.h"
#include "data/subscription_debug_dump.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"

#include <QVariantMap>

#include <algorithm>
#include <iterator>

namespace mirvo {

namespace {

// The position in this array is the style number QML sees, in both bannerStyle() and
// selectBannerStyle(). Reordering it changes what each number means to the page.
constexpr AppUserBannerStyle kStyles[] = {AppUserBannerStyle::legacyTopRight, AppUserBannerStyle::compactTopRight,
    AppUserBannerStyle::bottomToast, AppUserBannerStyle::topStrip, AppUserBannerStyle::snackBar};

} // namespace

DeveloperTabState::DeveloperTabState(QObject *parent) : ShellBoundState(parent)
{
    followHost();
}

bool DeveloperTabState::idle() const
{
    // Not the plain opposite of busy(): without a shell both are false, so the actions stay
    // blocked although nothing is shown as busy.
    return m_shell && !m_shell->subs._loading;
}

bool DeveloperTabState::busy() const
{
    return m_shell && m_shell->subs._loading;
}

QString DeveloperTabState::status() const
{
    // Shows the connection's last error, so the text may stem from something other than this tab's
    // actions.
    return m_shell ? m_shell->conn._lastError.value_or(QString()) : QString();
}

TextFieldController *DeveloperTabState::email() const
{
    // The text controllers belong to the shell's parts; null is answered while no shell is
    // attached, and QML bindings have to allow for that.
    return m_shell ? m_shell->account._loginEmailController : nullptr;
}

TextFieldController *DeveloperTabState::password() const
{
    return m_shell ? m_shell->account._loginPasswordController : nullptr;
}

TextFieldController *DeveloperTabState::userAgent() const
{
    return m_shell ? m_shell->legacy._devUserAgentController : nullptr;
}

TextFieldController *DeveloperTabState::importUrl() const
{
    return m_shell ? m_shell->subs._subscriptionUrlController : nullptr;
}

TextFieldController *DeveloperTabState::apiKey() const
{
    // The API key field is backed by the controller named for tariffs, and the tariff id field
    // below by the one named for payment.
    return m_shell ? m_shell->legacy._devTariffsController : nullptr;
}

TextFieldController *DeveloperTabState::tariffId() const
{
    return m_shell ? m_shell->legacy._devPaymentController : nullptr;
}

TextFieldController *DeveloperTabState::crypt4Link() const
{
    return m_shell ? m_shell->legacy._devCrypt4Controller : nullptr;
}

QString DeveloperTabState::activeUserAgent() const
{
    return ClientIdentity::userAgent();
}

QString DeveloperTabState::defaultUserAgent() const
{
    return ClientIdentity::userAgentMirvo();
}

QString DeveloperTabState::crypt4Result() const
{
    return m_shell ? m_shell->legacy._crypt4DiagText.value_or(QString()) : QString();
}

int DeveloperTabState::tariffCount() const
{
    // The list is kept as JSON, so its type is checked first: a null or an object counts as 0
    // tariffs instead of giving its own size.
    return m_shell && m_shell->legacy._devTariffs.is_array() ? int(m_shell->legacy._devTariffs.size()) : 0;
}

bool DeveloperTabState::extendedServerInfo() const
{
    return m_shell && m_shell->settings._devExtendedServerInfo;
}

bool DeveloperTabState::showProtocolInfo() const
{
    return m_shell && m_shell->settings._devShowProtocolInfo;
}

int DeveloperTabState::bannerStyle() const
{
    const AppUserBannerStyle style = m_shell ? m_shell->settings._appUserBannerStyle : AppUserBannerStyle::topStrip;
    // Without a shell the top strip gives index 3. A style missing from the array would give 5,
    // one past the last valid index.
    return int(std::find(std::begin(kStyles), std::end(kStyles), style) - std::begin(kStyles));
}

bool DeveloperTabState::connected() const
{
    return m_shell && m_shell->conn._vpnConnected;
}

bool DeveloperTabState::hasSubscription() const
{
    return m_shell && !m_shell->subs._subscriptions.isEmpty();
}

QString DeveloperTabState::dumpPath() const
{
    return SubscriptionDebugDump::resolvedPath();
}

QVariantList DeveloperTabState::headers() const
{
    QVariantList rows;
    // This check covers both a missing shell and an empty list; the m_shell access and last()
    // below rely on it.
    if (!hasSubscription())
        return rows;
    // The last entry of the list, which need not be the one fetched last.
    const QMap<QString, QString> &headers = m_shell->subs._subscriptions.last().parsed.responseHeaders;
    // QMap iterates in ascending key order, which gives the rows their name order without sorting.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        rows.append(QVariantMap {{QStringLiteral("name"), it.key()}, {QStringLiteral("value"), it.value()}});
    return rows;
}

QString DeveloperTabState::userInfo() const
{
    if (!hasSubscription())
        return {};
    // Reads the same last entry as headers(), so the two describe one subscription. A missing
    // value and a blank one both come out empty.
    return m_shell->subs._subscriptions.last().parsed.userInfo.value_or(QString()).trimmed();
}

void DeveloperTabState::signIn()
{
    // The check is made here too, so a call that does not come from a disabled button is also
    // ignored while the shell is loading.
    if (idle())
        runDetached(m_shell->_login(), "the developer's sign-in");
}

void DeveloperTabState::loadSubscriptionFromApi()
{
    if (idle())
        runDetached(m_shell->_loadSubscriptionFromApi(), "the account's subscription link");
}

void DeveloperTabState::refreshSubscription()
{
    if (idle())
        runDetached(m_shell->_downloadAndParse(), "the developer's subscription download");
}

void DeveloperTabState::loadTariffs()
{
    if (idle())
        runDetached(m_shell->_loadTariffs(), "the partner tariff list");
}

void DeveloperTabState::createPayment()
{
    if (idle())
        runDetached(m_shell->_createPayment(), "the test payment");
}

void DeveloperTabState::testCrypt4()
{
    if (idle())
        runDetached(m_shell->_runCrypt4Diagnostic(), "the crypt4 resolver test");
}

void DeveloperTabState::applyUserAgent()
{
    // The User-Agent actions need only a shell and may run while a subscription is loading.
    if (m_shell)
        runDetached(m_shell->_applyDevUserAgentOverride(), "applying the User-Agent override");
}

void DeveloperTabState::resetUserAgent()
{
    if (m_shell)
        runDetached(m_shell->_resetDevUserAgentOverride(), "resetting the User-Agent override");
}

void DeveloperTabState::shareDump()
{
    // The picker comes from this object's own folder questions, so the export asks through the
    // dialog on this page.
    if (m_shell)
        runDetached(m_shell->_shareLastSubscriptionDump(m_folders.picker()), "exporting the subscription response");
}

void DeveloperTabState::setExtendedServerInfo(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setDevExtendedServerInfo(on), "the extended server information option");
}

void DeveloperTabState::setShowProtocolInfo(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setDevShowProtocolInfo(on), "the protocol information option");
}

void DeveloperTabState::takeHeapProfile()
{
    // connected() is false without a shell, so it also guards the pointer.
    if (connected())
        runDetached(m_shell->_runCoreDebugHeapProfile(), "the core's heap profile");
}

void DeveloperTabState::selectBannerStyle(int style)
{
    // The number comes from QML and is range-checked before it indexes the array: 0 to 4 pass,
    // while -1 and 5 are ignored.
    if (m_shell && style >= 0 && style < int(std::size(kStyles)))
        runDetached(m_shell->_selectAppUserBannerStyle(kStyles[style]), "choosing the banner style");
}

void DeveloperTabState::previewBannerStyle()
{
    // A direct call, not a detached task like the other actions.
    if (m_shell)
        m_shell->_previewAppUserBannerStyle();
}

} // namespace mirvo
