// The subscription cards of the servers list: what a card's header, chips, warning and notes
// show, and the header's actions.

#include "features/v41/shell/server_rows41_model.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "features/shell/home_sub_card.h"
#include "features/shell/main_shell_state.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"

#include <QVariantList>

namespace mirvo {

namespace {

// An absent time goes to QML as an invalid value, so a chip without an anchor or a deadline needs
// no placeholder date.
QVariant optionalTime(const std::optional<QDateTime> &time)
{
    return time ? QVariant(*time) : QVariant();
}

} // namespace

// Searches the shell's live list at each call, so the pointer holds only until the subscriptions
// change. Null without a shell or when the id is gone, which can happen for a row made before the
// last change.
const SubscriptionEntry *ServerRows41Model::entryOf(const QString &subId) const
{
    if (!m_shell)
        return nullptr;
    for (const SubscriptionEntry &entry : m_shell->subs._subscriptions)
        if (entry.id == subId)
            return &entry;
    return nullptr;
}

// Needs an attached shell. The callers reach it with an entry from entryOf, which finds none
// without a shell. A subscription whose folding was never stored counts as open.
HomeSubCardInput ServerRows41Model::cardInput(const SubscriptionEntry &entry) const
{
    const MainShellState &shell = *m_shell;
    return {
        .now = shell._clock->nowUtc(),
        .open = shell.subs._subCardExpanded.value(entry.id, true),
        .autoMode = shell._autoModeActive(),
        .shownConnected = shell._vpnUiTreatAsConnected(),
        .selectedRaw = shell.subs._selectedServerRaw,
        .uptimeStart = shell.conn._vpnConnectedSince,
        .nextAutoUpdate = shell._subAutoUpdateNextAt(entry),
        .commentsOpen = m_commentsOpen.contains(entry.id),
    };
}

// Put together anew at each read of CardRole, so nothing here has to be kept in step with the
// shell; the view reads it again after the dataChanged of a sync. An unknown subscription gives an
// empty map.
QVariantMap ServerRows41Model::cardData(const QString &subId) const
{
    const SubscriptionEntry *entry = entryOf(subId);
    if (!entry)
        return {};
    MainShellState &shell = *m_shell;
    const AppL10n &l10n = *shell._l10n();
    const bool ru = l10n.isRussian();
    const HomeSubCardInput in = cardInput(*entry);
    const HomeSubCard card = homeSubCard(*entry, in, l10n);
    const bool autoCurrent = in.autoMode && shell._effectiveCurrentSubscriptionId() == entry->id;

    QVariantList chips;
    for (const HomeSubChip &chip : card.chips) {
        // The period goes as a double of milliseconds, the type RotationClock41::face takes. A
        // missing time or remainder goes as an invalid value, so every chip carries the same keys.
        chips.append(QVariantMap {
            {QStringLiteral("label"), chip.label},
            {QStringLiteral("value"), chip.value},
            {QStringLiteral("remaining"), chip.remaining ? QVariant(*chip.remaining) : QVariant()},
            {QStringLiteral("dimmed"), chip.dimmed},
            {QStringLiteral("countdown"), chip.countdown},
            {QStringLiteral("periodMs"), double(chip.period.count())},
            {QStringLiteral("anchor"), optionalTime(chip.anchor)},
            {QStringLiteral("deadline"), optionalTime(chip.deadline)},
        });
    }

    // This flag is asked for the screen as a whole and holds back the ping, the TSPU check and the
    // sheet alike; the refresh has its own, asked for each subscription.
    const bool blocked = shell._homeSubPullRefreshBlocked();
    const bool refreshBusy = shell._isSubRefreshBusy(entry->id);
    // A connection still being made counts as on. It dims the TSPU button and changes its tip, but
    // `tspuBlocked` follows `blocked` alone, so with just the VPN on the button is dimmed and not
    // blocked.
    const bool vpnOn = shell.conn._vpnConnected || shell.conn._vpnConnecting;
    // As lists fold: down while the card shows its servers (in AUTO, the current subscription's),
    // right while it is folded.
    const bool shownOpen = in.autoMode ? autoCurrent : in.open;
    // In AUTO `open` still carries the stored folding while the chevron follows `shownOpen`: the
    // current subscription, folded by hand before, gives open=false with the chevron "down".
    return {
        {QStringLiteral("title"), entry->displayTitle()},
        {QStringLiteral("open"), in.open},
        {QStringLiteral("chevron"), shownOpen ? QStringLiteral("down") : QStringLiteral("right")},
        {QStringLiteral("autoCurrent"), autoCurrent},
        {QStringLiteral("original"), entry->isOriginal},
        {QStringLiteral("refreshBusy"), refreshBusy},
        {QStringLiteral("refreshTip"), refreshBusy ? shell._refreshBlockedReason(entry->id)
                                                   : bilingual(ru, u"Refresh subscription", u"Обновить подписку")},
        {QStringLiteral("pingBlocked"), blocked},
        {QStringLiteral("pingTip"), bilingual(ru, u"Ping servers (PROXY)", u"Пинг серверов (PROXY)")},
        {QStringLiteral("tspuShown"), !in.autoMode},
        {QStringLiteral("tspuDimmed"), blocked || vpnOn},
        {QStringLiteral("tspuBlocked"), blocked},
        {QStringLiteral("tspuTip"), vpnOn ? bilingual(ru,
                                                u"The TSPU check runs only with the VPN off. Turn the VPN off and run it again.",
                                                u"Проверка ТСПУ работает только при выключенном VPN. Выключите VPN и запустите её снова.")
                                          : bilingual(ru, u"TSPU block check (experimental)", u"Проверка на блокировку ТСПУ (эксперимент)")},
        {QStringLiteral("manageBlocked"), blocked},
        {QStringLiteral("manageTip"), bilingual(ru, u"Manage subscription", u"Управление подпиской")},
        {QStringLiteral("chips"), chips},
        {QStringLiteral("warning"), card.warning},
        {QStringLiteral("warningButton"), card.warningButton},
        {QStringLiteral("announce"), card.announce},
        {QStringLiteral("announceRawCaption"), card.announceRaw.isEmpty() ? QString()
                : bilingual(ru, u"Announce header (could not decode as UTF-8 base64)",
                    u"Заголовок announce (не удалось декодировать как UTF-8 base64)")},
        {QStringLiteral("announceRaw"), card.announceRaw},
        {QStringLiteral("comments"), card.comments},
        {QStringLiteral("commentsToggle"), card.commentsToggle},
        // The notes in place of servers, where a list of them is shown.
        {QStringLiteral("emptyNotes"), (in.open && !in.autoMode && m_layout != u"panels") || autoCurrent ? card.emptyNotes : QStringList()},
    };
}

// In AUTO a tap makes the subscription the current one and leaves the stored folding alone;
// otherwise it flips the folding.
void ServerRows41Model::tapHeader(int row)
{
    if (!m_shell || row < 0 || row >= m_items.size() || !m_items[row].header)
        return;
    const QString id = m_items[row].subId;
    if (m_shell->_autoModeActive()) {
        runDetached(m_shell->_selectSmartCurrentSubscription(id), "choosing the subscription for AUTO");
        return;
    }
    // The default must be the one cardInput and sync use. A card without a stored value shows as
    // open, so its first tap has to fold it.
    const bool open = !m_shell->subs._subCardExpanded.value(id, true);
    // The folding changes in memory first and is saved by a detached task, so the screen does not
    // wait for the preferences.
    m_shell->setState([&] { m_shell->subs._subCardExpanded[id] = open; });
    runDetached(m_shell->_prefs->putSubscriptionCardExpanded(id, open), "saving a card's folding");
}

void ServerRows41Model::toggleComments(int row)
{
    // The header's control, or the one under the last line.
    if (!m_shell || row < 0 || row >= m_items.size() || !(m_items[row].header || m_items[row].note))
        return;
    const QString id = m_items[row].subId;
    // remove() tells whether the id was in the set: true means the notes were open and are now
    // closed, false means they were closed and the id goes in.
    if (!m_commentsOpen.remove(id))
        m_commentsOpen.insert(id);
    // The set belongs to this model and not to the shell, so no change of the shell would bring
    // the update; the note rows come and go only with a rebuild.
    sync();
}

void ServerRows41Model::holdHeader(int row)
{
    // A row of the card other than its header serves too, as only its subscription id counts. A
    // found entry also means that a shell is attached, so m_shell needs no check of its own.
    if (const SubscriptionEntry *entry = row >= 0 && row < m_items.size() ? entryOf(m_items[row].subId) : nullptr)
        runDetached(m_shell->_copySubscriptionHappBase64(*entry), "copying a subscription");
}

void ServerRows41Model::refreshSubscription(int row)
{
    if (!m_shell || row < 0 || row >= m_items.size() || !m_items[row].header)
        return;
    const QString id = m_items[row].subId;
    // A second refresh is not started over a running one; the tap answers with the reason instead.
    if (m_shell->_isSubRefreshBusy(id))
        m_shell->_showBanner(AppUserMessageKind::warning, m_shell->_refreshBlockedReason(id));
    else
        runDetached(m_shell->_refreshSubscription(id), "refreshing a subscription");
}

void ServerRows41Model::manageSubscription(int row)
{
    if (const SubscriptionEntry *entry = row >= 0 && row < m_items.size() ? entryOf(m_items[row].subId) : nullptr)
        runDetached(m_shell->_showSubscriptionManageSheet(*entry), "the subscription sheet");
}

void ServerRows41Model::openWarningLink(int row)
{
    const SubscriptionEntry *entry = row >= 0 && row < m_items.size() ? entryOf(m_items[row].subId) : nullptr;
    if (!entry)
        return;
    // cardData hands QML no link, so it is read from the entry's headers at the tap and is the one
    // held at that moment.
    const QString link = entry->parsed.responseHeaders.value(QStringLiteral("sub-expire-button-link"));
    // Only a web address opens; anything else does nothing, as an invalid one.
    if (const std::optional<QUrl> url = subscriptionHeaderWebLink(link))
        runDetached(m_shell->_openUrl(*url), "opening the subscription's link");
}

} // namespace mirvo
