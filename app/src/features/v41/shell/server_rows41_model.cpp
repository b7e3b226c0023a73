/*
 * Flattens the shell's subscriptions into the rows of one list and answers the view's questions
 * and taps on them. A row holds a subscription id and a range of server indexes, not the servers:
 * sync rebuilds the rows, while data looks the servers up in the shell at each read. A change in
 * the shell therefore has to be followed by a sync. A single ping result takes a shorter way,
 * through an index from server keys to rows, and repaints just those. ServerRows41 holds the model
 * and passes its signals on.
 */
#include "features/v41/shell/server_rows41_model.h"

#include "core/app_assets.h"
#include "core/detached_task.h"
#include "core/text_util.h"
#include "domain/app_setting_enums.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/server_display_names.h"
#include "features/shell/server_row_cells.h"
#include "features/v41/server_row_status41.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "ui/country_flag.h"
#include "ui/country_flag_display.h"
#include "ui/pal41.h"
#include "ui/theme41.h"

#include <QColor>

#include <algorithm>

namespace mirvo {

ServerRows41Model::ServerRows41Model(QObject *parent) : QAbstractListModel(parent)
{
    Ui41Host &host = Ui41Host::instance();
    connect(&host, &Ui41Host::shellChanged, this, &ServerRows41Model::attachShell);
    connect(&host, &Ui41Host::revisionChanged, this, &ServerRows41Model::sync);
    connect(&host, &Ui41Host::languageChanged, this, &ServerRows41Model::sync);
    // The rows hand out finished colours, so a change of theme has to repaint them even when no
    // row moves.
    connect(&Theme41::instance(), &Theme41::darkChanged, this, &ServerRows41Model::sync);
    // A shell that was set before this model was made sends it no shellChanged, so it is taken up
    // here. The call also makes the first rows.
    attachShell();
}

void ServerRows41Model::attachShell()
{
    MainShellState *shell = Ui41Host::instance().shell();
    // The same shell keeps its connection: a second one would repaint each measured row twice. A
    // new shell must first lose the old one's, or pings of the former shell would go on reaching
    // these rows.
    if (shell != m_shell) {
        disconnect(m_pingRowConnection);
        m_shell = shell;
        if (shell)
            m_pingRowConnection = connect(shell, &MainShellState::pingRowChanged, this, &ServerRows41Model::onPingRow);
    }
    // Runs without a shell too, which leaves the list empty, so no row of the former shell stays
    // on screen.
    sync();
}

namespace {

// fromRgba keeps the alpha in the number, which QColor's plain constructor drops. `alpha` scales
// it: a half transparent colour with 0.5 comes out a quarter opaque.
QColor colour(QRgb rgb, double alpha = 1.0)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

} // namespace

void ServerRows41Model::setColumns(int columns)
{
    // The number is the step of the loop over servers in sync; with 0 that loop would never end.
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // In the other layouts a row holds one server whatever the width, so the number is just kept
    // for the next sync in panels.
    if (m_layout == u"panels")
        sync();
}

// Makes all rows anew from the shell, then tells the view as little as will do: a run of rows put
// in or taken out, a reset, or a plain repaint. AUTO's list, the layout and the key index are
// settled before the row signals go out, because the view reads data again while they are handled.
void ServerRows41Model::sync()
{
    const QString layout = m_shell ? homeServerLayoutName(m_shell->settings._homeServerLayout) : QStringLiteral("list");
    const bool panels = layout == u"panels";
    QList<Item> items;
    if (m_shell) {
        const MainShellState &shell = *m_shell;
        const bool autoMode = shell._autoModeActive();
        const std::optional<QString> currentId = shell._effectiveCurrentSubscriptionId();
        const QString selected = shell.subs._selectedServerRaw.value_or(QString());
        // At most a header and a row per server, and the add row: a long list is not regrown.
        qsizetype most = 1;
        for (const SubscriptionEntry &entry : shell.subs._subscriptions)
            most += 1 + entry.parsed.servers.size() + (m_commentsOpen.contains(entry.id) ? homeSubCommentRows(entry) : 0);
        items.reserve(most);
        for (const SubscriptionEntry &entry : shell.subs._subscriptions) {
            const QList<SubscriptionServer> &servers = entry.parsed.servers;
            const bool open = shell.subs._subCardExpanded.value(entry.id, true);
            const bool current = currentId == entry.id;
            // AUTO lists the current subscription's nodes, balancer entries aside.
            const bool autoRows = shell._ui41Active() && autoMode && current;
            // The header of an open card may be pinned at any time, that of AUTO's list only when
            // pinnedHeader is asked with `tall`. A folded card's header keeps the default.
            Item header {.header = true, .subId = entry.id};
            if (open && !autoMode)
                header.pin = Item::Pin::always;
            else if (autoRows)
                header.pin = Item::Pin::whenTall;
            items.append(std::move(header));
            // The body's comment lines past the card's first few, when the user asked for them.
            if (open && !autoMode && m_commentsOpen.contains(entry.id)) {
                // `first` here is an index into the body's comment lines, not into the servers. It
                // starts after the head, the lines the card shows by itself, so no line appears
                // twice.
                const qsizetype rows = homeSubCommentRows(entry);
                for (qsizetype line = 0; line < rows; ++line)
                    items.append(Item {.subId = entry.id, .first = int(homeSubCommentHead + line), .note = true});
            }
            if ((open && !autoMode) || autoRows) {
                // AUTO's rows skip the balancer entries, one server a line.
                const int perLine = panels && !autoRows ? m_columns : 1;
                const int count = int(servers.size());
                // In panels with 4 columns 10 servers make the rows 0 to 3, 4 to 7 and 8 to 9, the
                // last with a count of 2.
                for (int first = 0; first < count; first += perLine) {
                    // One server a line makes this skip drop exactly one server, and `first` stays
                    // an index into the unfiltered list, as serverOf needs.
                    if (autoRows && auto41IsBalancerRow(servers[first]))
                        continue;
                    items.append(Item {.subId = entry.id, .first = first, .count = std::min(perLine, count - first)});
                }
            } else {
                // A folded card keeps the connected server in sight.
                const bool pin = autoMode ? current && (shell._vpnUiTreatAsConnected() || shell.conn._vpnConnected)
                                          : !open && shell.conn._vpnConnected;
                // Without a choice `selected` is empty, and the test for that keeps a server with
                // an empty raw text from passing as chosen.
                const auto at = std::find_if(servers.cbegin(), servers.cend(), [&](const SubscriptionServer &s) {
                    return !selected.isEmpty() && s.raw == selected;
                });
                // A card that shows no list is thus its header alone or the header and this one
                // row.
                if (pin && at != servers.cend())
                    items.append(Item {.subId = entry.id, .first = int(at - servers.cbegin()), .count = 1, .pinned = true});
            }
            items.last().cardEnd = true;
        }
        // Two passes give each row its card's bounds, which pinnedHeader and pinnedCard then read
        // without a search. A header with two servers followed by a folded card's header gets
        // cardHeader 0, 0, 0, 3 here and cardLast 2, 2, 2, 3 below. Each card starts with its
        // header, so no row here is left with -1.
        for (int header = -1, row = 0; row < items.size(); ++row) {
            if (items[row].header)
                header = row;
            items[row].cardHeader = header;
        }
        // Runs backwards, since a card's last row is known only from its end.
        for (int last = -1, row = int(items.size()) - 1; row >= 0; --row) {
            if (items[row].cardEnd)
                last = row;
            items[row].cardLast = last;
        }
        // Comes after both passes, as it belongs to no card; without a shell there is no such row
        // either.
        items.append(Item {.addRow = true});
    }
    // syncAutoList overwrites the id, and the comparison below needs the one the present rows were
    // made with.
    const QString autoBefore = m_autoSubId;
    syncAutoList();
    // The index holds row numbers of the old list, so it must not outlive it; the next ping result
    // builds it again.
    m_rowsOfKeys.reset();
    const bool layoutMoved = layout != m_layout;
    // Has to be in place before the row signals: data answers KindRole from it as soon as the view
    // asks.
    m_layout = layout;
    // A row's kind follows the layout and, in the panels layout, whether its card is AUTO's list:
    // a row kept across such a change would keep the delegate of its old kind.
    const bool kindsMoved = layoutMoved || autoBefore != m_autoSubId;
    // Equal items mean only that the same rows stand in the same places. What they show is read
    // from the shell and may have changed, hence the repaint of all rows in the other branch.
    if (items != m_items || kindsMoved)
        replaceItems(std::move(items), kindsMoved);
    else if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
    // Follows the row signals, so a listener that asks the model now meets the rows of the new
    // layout.
    if (layoutMoved)
        emit layoutChanged();
    // Goes out at each sync, changed or not, because a card's texts can change while its rows
    // stay.
    emit cardsChanged();
}

// Keeps the view's delegates where it can. The rows alike at the start and at the end are set
// aside; if what remains is a single run put in or taken out, just that run is announced, and
// anything else resets the model. A reset is also forced when the kinds moved, since a kept row
// would keep its old delegate.
void ServerRows41Model::replaceItems(QList<Item> items, bool kindsMoved)
{
    const qsizetype before = m_items.size();
    const qsizetype after = items.size();
    qsizetype head = 0;
    while (head < before && head < after && m_items[head].sameRow(items[head]))
        ++head;
    // The tail stops where the head ended, or like rows would count twice: two rows growing to
    // three of the same sort give a head of 2 and must give a tail of 0, not 2.
    qsizetype tail = 0;
    while (tail < before - head && tail < after - head && m_items[before - 1 - tail].sameRow(items[after - 1 - tail]))
        ++tail;
    // head + tail == before means that no old row was lost, so rows were only added; == after
    // means that rows were only removed. With 3 rows before, 5 after, a head of 1 and a tail of 2,
    // rows 1 and 2 are new. A change at the very first row resets.
    const bool oneRun = !kindsMoved && head > 0 && (head + tail == before || head + tail == after);
    if (!oneRun) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return;
    }
    // Qt takes both bounds as inclusive, here in the numbering of the new list. The items must
    // change between begin and end, so that rowCount agrees with what the view has been told at
    // either moment.
    if (after > before) {
        beginInsertRows({}, int(head), int(after - tail - 1));
        m_items = std::move(items);
        endInsertRows();
    } else if (after < before) {
        // The bounds of a removal count in the old list, so they come from `before`.
        beginRemoveRows({}, int(head), int(before - tail - 1));
        m_items = std::move(items);
        endRemoveRows();
    } else {
        // No row came or went, but sameRow may accept items that are not equal, so the new ones
        // are taken over and the repaint below shows them.
        m_items = std::move(items);
    }
    // The rows that stayed may show otherwise now (a card's header says what was folded).
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
}

// The row of the header pinned for `row`, or -1. The pin is stored on the header, so all rows of a
// card give the same answer. The add row has no card and is turned away first.
int ServerRows41Model::pinnedHeader(int row, bool tall) const
{
    if (row < 0 || row >= m_items.size() || m_items[row].addRow)
        return -1;
    const int header = m_items[row].cardHeader;
    if (header < 0)
        return -1;
    const Item::Pin pin = m_items[header].pin;
    return pin == Item::Pin::always || (pin == Item::Pin::whenTall && tall) ? header : -1;
}

// Reads the header through data, so the pinned copy shows what the header row itself would. `end`
// is the card's last row, where the pin's reach stops. An empty map means that nothing is pinned.
QVariantMap ServerRows41Model::pinnedCard(int row, bool tall) const
{
    const int header = pinnedHeader(row, tall);
    if (header < 0)
        return {};
    const QModelIndex at = index(header);
    return {
        {QStringLiteral("header"), header},
        {QStringLiteral("end"), m_items[row].cardLast},
        {QStringLiteral("card"), data(at, CardRole)},
        {QStringLiteral("running"), data(at, RunningRole)},
        {QStringLiteral("runningText"), data(at, RunningTextRole)},
        {QStringLiteral("cancelling"), data(at, CancellingRole)},
    };
}

void ServerRows41Model::syncAutoList()
{
    // Emptied before anything is looked up, so that leaving AUTO, losing the shell or having no
    // current subscription leaves no tick and no unavailable node behind.
    m_autoSubId.clear();
    m_markedKey.clear();
    m_unavailableKeys.clear();
    QString note;
    if (m_shell && m_shell->_autoModeActive() && m_shell->_auto41PickNoteVisible())
        note = m_shell->_l10n()->isRussian()
            ? QStringLiteral("Выбор сервера в АВТО сейчас недоступен — сервер подбирается автоматически.")
            : QStringLiteral("Picking a server in AUTO is unavailable right now — the server is chosen automatically.");
    // Stands before the return below on purpose: when AUTO ends, the note has become empty and the
    // change still has to be announced.
    if (note != m_pickNote) {
        m_pickNote = note;
        emit pickNoteChanged();
    }
    if (!m_shell || !m_shell->_autoModeActive())
        return;
    const std::optional<QString> currentId = m_shell->_effectiveCurrentSubscriptionId();
    for (const SubscriptionEntry &entry : m_shell->subs._subscriptions) {
        if (entry.id != currentId)
            continue;
        // The rows made once for the subscription's list, kept against that very list: a sync
        // takes them as they are, neither copied nor compared (the row tags are cached against
        // their identity too).
        m_shell->ui41._auto41ServerRows = m_shell->_ui41SpeedtestRows();
        const QList<SubscriptionServer> &shown = m_shell->ui41._auto41ServerRows;
        m_autoSubId = entry.id;
        // The index counts in AUTO's own list, which need not match the entry's servers, so it is
        // turned into a key that any row can be compared with. A negative index leaves the key
        // empty: no node is ticked.
        const int marked = m_shell->_auto41MarkedIndex(shown);
        if (marked >= 0)
            m_markedKey = MainShellState::_pingKey(shown.at(marked));
        // The guard is read once for the whole list and the nodes it rules out are kept by key, so
        // data answers UnavailableRole with a lookup.
        const Auto41LteGuardInputs guard = m_shell->_auto41LteGuard();
        for (const SubscriptionServer &row : shown)
            if (auto41NodeUnavailableOnLte(row, guard))
                m_unavailableKeys.insert(MainShellState::_pingKey(row));
        return;
    }
}

// Tells whether a server is shown as a node of AUTO's list, which decides its tick, its second
// line and what a tap does. An empty m_autoSubId means that there is no such list, so it is tested
// before the ids are compared.
bool ServerRows41Model::inAutoList(const QString &subId, const SubscriptionServer &server) const
{
    return !m_autoSubId.isEmpty() && subId == m_autoSubId && !auto41IsBalancerRow(server);
}

// Made at the first need after a sync and kept until the next one. A key maps to a list because
// two subscriptions may hold the same server, and a panels row stands under the key of each of its
// servers.
const QHash<QString, QList<int>> &ServerRows41Model::rowsOfKeys() const
{
    if (!m_rowsOfKeys) {
        QHash<QString, QList<int>> rows;
        for (int row = 0; row < m_items.size(); ++row) {
            const Item &item = m_items[row];
            for (int slot = 0; slot < item.count; ++slot) {
                if (const SubscriptionServer *server = serverOf(item, slot))
                    rows[MainShellState::_pingKey(*server)].append(row);
            }
        }
        m_rowsOfKeys = std::move(rows);
    }
    return *m_rowsOfKeys;
}

// Repaints the rows that show this key; a key without a row does nothing. The loop walks its own
// copy of the row numbers, so it does not depend on the index staying alive while the signals are
// handled.
void ServerRows41Model::onPingRow(const QString &key)
{
    // The header's running state changes with the rows at the start and end of a sweep, which
    // come with a whole update anyway.
    for (const int row : rowsOfKeys().value(key))
        emit dataChanged(index(row), index(row));
}

// The list is flat: Qt asks a list model to report no children under a valid parent.
int ServerRows41Model::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

// Finds the server behind a slot in the shell's live list, so the pointer must not be kept past a
// change of the subscriptions. A null result is normal: a header, a slot beyond the row, or a
// server gone since the last sync. If a refresh left 3 servers, a row with first 4 gives null
// until the rows are rebuilt.
const SubscriptionServer *ServerRows41Model::serverOf(const Item &item, int slot) const
{
    if (!m_shell || item.header || slot < 0 || slot >= item.count)
        return nullptr;
    const int at = item.first + slot;
    for (const SubscriptionEntry &entry : m_shell->subs._subscriptions) {
        if (entry.id == item.subId)
            return at < entry.parsed.servers.size() ? &entry.parsed.servers[at] : nullptr;
    }
    return nullptr;
}

// Answers the roles shared by all rows first, then branches by kind: notes, headers, and last the
// server roles. A role that a note or a header does not have gives an invalid value.
QVariant ServerRows41Model::data(const QModelIndex &index, int role) const
{
    if (!m_shell || !index.isValid() || index.row() >= m_items.size())
        return {};
    const Item &item = m_items[index.row()];
    const MainShellState &shell = *m_shell;
    const ShellPingFields &pings = shell.pings;
    const bool russian = shell._l10n()->isRussian();
    switch (role) {
    case KindRole:
        if (item.header)
            return QStringLiteral("sub");
        if (item.addRow)
            return QStringLiteral("add");
        if (item.note)
            return QStringLiteral("note");
        if (item.pinned)
            return QStringLiteral("pinned");
        // Follows the number of servers sync puts in a row: AUTO's list has one a line in the
        // panels layout too, so its rows are plain server rows there.
        return m_layout == u"panels" && item.subId != m_autoSubId ? QStringLiteral("panels") : QStringLiteral("server");
    case SubIdRole:
        return item.subId;
    case CardEndRole:
        return item.cardEnd;
    default:
        break;
    }
    if (item.note) {
        switch (role) {
        case NoteRole: {
            const SubscriptionEntry *entry = entryOf(item.subId);
            // The lines are read live while item.first dates from the last sync, so an index past
            // the end gives an empty text.
            const QStringList *lines = entry ? &entry->parsed.bodyCommentLines : nullptr;
            return lines && item.first < lines->size() ? homeSubShownLine(lines->at(item.first)) : QString();
        }
        case NoteToggleRole: {
            // Under the last line: the control that shows only the first few again.
            const bool last = index.row() + 1 >= m_items.size() || !m_items[index.row() + 1].note;
            // The whole card is worked out for this one text, so only the last note row pays for
            // it; the others answer with an empty text at once.
            const SubscriptionEntry *entry = last ? entryOf(item.subId) : nullptr;
            return entry ? homeSubCard(*entry, cardInput(*entry), *shell._l10n()).commentsToggle : QString();
        }
        default:
            return {};
        }
    }
    if (item.header) {
        const bool running = pings._subPingRunning.value(item.subId);
        switch (role) {
        case TitleRole:
            if (const SubscriptionEntry *entry = entryOf(item.subId))
                return entry->displayTitle();
            return QString();
        case RunningRole:
            return running;
        case CardRole:
            return cardData(item.subId);
        case CancellingRole:
            // A request counts only while the sweep still runs, so a leftover flag shows nothing
            // on an idle header.
            return running && pings._subPingCancelRequested.value(item.subId);
        case RunningTextRole: {
            if (!running)
                return QString();
            const QString seconds = QString::number(pings._pingElapsedSec);
            // Both kinds of sweep set the same running flag; this id alone tells a TSPU check from
            // a ping. The seconds too are one counter and not one for each subscription.
            if (pings._tspuSweepSubId == item.subId)
                return russian ? QStringLiteral("Проверка ТСПУ (") + seconds + QStringLiteral(" с)")
                               : QStringLiteral("TSPU check (") + seconds + QStringLiteral(" s)");
            return russian ? QStringLiteral("Пинг. (") + seconds + QStringLiteral(" с)")
                           : QStringLiteral("Ping (") + seconds + QStringLiteral(" s)");
        }
        default:
            return {};
        }
    }

    // A panels row gives a list with one map for each of its servers. The keys are the role names,
    // so a card in a panel is read just like a single row.
    if (role == CardsRole) {
        QVariantList cards;
        const QHash<int, QByteArray> names = roleNames();
        for (int slot = 0; slot < item.count; ++slot) {
            QVariantMap card;
            for (auto name = names.cbegin(); name != names.cend(); ++name) {
                if (name.key() != CardsRole && name.key() != KindRole)
                    card.insert(QString::fromLatin1(name.value()), serverData(item, slot, name.key()));
            }
            // serverData answers neither of these, so they are set by hand; the id replaces the
            // invalid value the loop put there.
            card.insert(QStringLiteral("kind"), QStringLiteral("server"));
            card.insert(QStringLiteral("subId"), item.subId);
            cards.append(card);
        }
        return cards;
    }
    // A row with one server keeps it in slot 0. The further slots of a panels row are reached only
    // through CardsRole.
    return serverData(item, 0, role);
}

// Works out the row's whole state first and then picks the role asked for. All above the switch
// runs at each single read, for each role of each visible row, so it should stay cheap and change
// nothing.
QVariant ServerRows41Model::serverData(const Item &item, int slot, int role) const
{
    const SubscriptionServer *server = serverOf(item, slot);
    if (!server)
        return {};
    const MainShellState &shell = *m_shell;
    const ShellPingFields &pings = shell.pings;
    const AppL10n &l10n = *shell._l10n();
    const bool russian = l10n.isRussian();
    const bool dark = Theme41::instance().dark();
    // Ping results, checks, sweep targets and AUTO's marks all go by this key; the switch feedback
    // alone goes by the raw text.
    const QString key = MainShellState::_pingKey(*server);
    const bool locked = server->isSelectionLocked();
    // The automatic list ticks its marked node instead of the manual choice.
    const bool autoList = inAutoList(item.subId, *server);
    // The stored choice is trimmed before it is compared with the key; rowOfRaw treats trimmed raw
    // text as the key in the same way.
    const bool selected = autoList ? key == m_markedKey
                                   : shell.subs._selectedServerRaw && shell.subs._selectedServerRaw->trimmed() == key;
    const bool busyAlone = shell._serverRowSinglePingBusy(*server, item.subId);
    const ServerRowSwitchFeedback41 &feedback = shell.ui41._auto41RowSwitch;
    // The switch feedback belongs to the automatic list.
    const ServerRowPhase41 phase = serverRowPhase41(busyAlone, server->raw, autoList ? feedback.failedRaw() : std::nullopt,
        autoList ? feedback.switchingRaw() : std::nullopt);
    const ServerRowVisual41 visual = serverRowVisual41(
        autoList, autoList && key == m_markedKey, feedback.switchingRaw().has_value(), phase, shell.conn._vpnConnected);
    // There are three cases: no entry means not measured and shows no text, an entry without a
    // value is a failed ping and shows a dash, an entry with a value shows the figure.
    const auto ms = pings._pingMsByRaw.constFind(key);
    const bool measured = ms != pings._pingMsByRaw.cend();
    const auto check = pings._tspuChecks.constFind(key);
    const bool checked = check != pings._tspuChecks.cend();
    // The pointer made from this leads into the shell's own table and serves only within this
    // call; null says that no targets are stored for the subscription.
    const auto sweepTargets = pings._subPingProgress.constFind(item.subId);
    const ServerRowMeasurement measurement {
        .locked = locked,
        .sweepRunning = pings._subPingRunning.value(item.subId),
        .sweepTargets = sweepTargets == pings._subPingProgress.cend() ? nullptr : &sweepTargets.value(),
        .inFlight = pings._pingPendingRaws.contains(key),
        .hasPing = measured,
        .hasTspu = checked,
    };
    const Pal41 &pal = Pal41::of(dark);
    switch (role) {
    case TitleRole:
        return serverTitleForDisplay(*server);
    case RawRole:
        return server->raw;
    case SelectedRole:
        return selected;
    case LockedRole:
        return locked;
    case PingTextRole:
        if (!measured)
            return QString();
        return ms.value() ? l10n.msSuffix(*ms.value()) : QStringLiteral("—");
    case PingPendingRole:
        return measurement.inFlight;
    case PingFailedRole:
        return measured && !ms.value();
    case CanPingRole:
        // Refused while a sweep waits for this row; a row outside a sweep's targets stays open.
        return !locked && !busyAlone && !serverRowPingCellTransient(measurement, key);
    case TspuTextRole:
        return checked ? tspuCellChip(check->verdict(), dark, russian).text : QString();
    case TspuBanRole:
        return checked && check->verdict() == TspuVerdict::ban;
    case TspuColorRole: {
        // A verdict may have no colour of its own. Transparent keeps the role a real colour, which
        // a QML colour property can take, unlike an undefined value.
        const std::optional<QRgb> rgb = checked ? tspuCellChip(check->verdict(), dark, russian).color : std::nullopt;
        return rgb ? colour(*rgb) : QColor(Qt::transparent);
    }
    case TspuTipRole:
        return checked ? check->describe() : QString();
    case BusyRole:
        return visual.busy;
    case HighlightedRole:
        return visual.highlighted;
    case DimmedRole:
        return visual.dimmed;
    case SubLineRole: {
        // The automatic list tells only the node's state.
        if (autoList)
            return serverRowSubLineText41(l10n, visual.subLine, std::nullopt).value_or(QString());
        // The compact layout and locked servers have no second line of their own; the status
        // lines of a ping or a switch still show.
        const bool ownLine = !locked && m_layout != u"compact";
        const std::optional<QString> line = ownLine ? std::optional(shell._serverSecondLine(*server)) : std::nullopt;
        // These three tell of something under way or just failed, so they count even where the row
        // has no text of its own.
        const bool statusLine = visual.subLine == ServerRowSubLine41::pinging
            || visual.subLine == ServerRowSubLine41::switching || visual.subLine == ServerRowSubLine41::switchFailed;
        // A locked server ends here without any line. A compact row goes on only for a status
        // line.
        if (locked || (!statusLine && !line))
            return QString();
        return serverRowSubLineText41(l10n, visual.subLine, line).value_or(QString());
    }
    case SubLineColorRole:
        return colour(serverRowSubLineColor41(pal, visual.subLine, pal.text2));
    case SpinnerLabelRole:
        return serverRowSpinnerLabel41(l10n, visual.subLine).value_or(QString());
    case IsoRole:
        return serverIsoCode(*server).value_or(QString());
    case FlagEmojiRole: {
        // Only where no picture stands for the code: as a reused row takes the next server's
        // roles one by one, a code and the emoji of another never lay out an emoji meanwhile.
        const std::optional<QString> iso = serverIsoCode(*server);
        const FlagDisplay flag = countryFlagDisplay(iso, CountryFlag::emojiFromIsoCode(iso), AppAssets::root());
        return flag.kind == FlagDisplay::Kind::emoji ? flag.emoji : QString();
    }
    case ActiveRole:
        // The tick alone is not enough: the chosen server is active only while the shell treats
        // the VPN as connected.
        return selected && shell._vpnUiTreatAsConnected();
    case CurrentRole:
        return visual.current;
    case UnavailableRole:
        return autoList && m_unavailableKeys.contains(key);
    case SwitchingRole:
        return visual.switching;
    case CellRole:
        // QML gets a word and not the number of the enum value, so the delegates do not depend on
        // the order of the enum.
        switch (serverRowTrailingContent(measurement, key)) {
        case ServerPingCellContent::measuring:
            return QStringLiteral("measuring");
        case ServerPingCellContent::pending:
            return QStringLiteral("pending");
        case ServerPingCellContent::tspu:
            return QStringLiteral("tspu");
        case ServerPingCellContent::ping:
            return QStringLiteral("ping");
        case ServerPingCellContent::none:
            break;
        }
        return QStringLiteral("none");
    case PingColorRole:
        // The accent of the colour scheme is kept for a real figure; an unmeasured row and the
        // dash of a failed ping share the quiet text colour.
        return colour(measured && ms.value() ? AppColorScheme::of(dark).primary : pal.text2);
    case DotColorRole: {
        // A failed ping is graded too, with an empty value, while an unmeasured row has no dot.
        const std::optional<QRgb> rgb = measured ? pingLatencyQualityColor(ms.value()) : std::nullopt;
        return rgb ? colour(*rgb) : QColor(Qt::transparent);
    }
    // A selected row is marked as the kit marks a chosen card (the mode page's): the accent's
    // tick on the accent's soft fill; the connected one's tick is the theme's good colour.
    case TickColorRole:
        return colour(visual.current ? pal.good : pal.accent);
    case FillColorRole:
        return selected ? colour(pal.accentSoft) : colour(rowSystemRgb(RowSystemColor::tertiaryFill, dark));
    default:
        return {};
    }
}

// The names are what the delegates read, and data also takes them as the keys of the panels'
// cards: a role missing here is missing there too.
QHash<int, QByteArray> ServerRows41Model::roleNames() const
{
    return {
        {KindRole, "kind"},
        {SubIdRole, "subId"},
        {TitleRole, "title"},
        {RawRole, "raw"},
        {SelectedRole, "selected"},
        {LockedRole, "locked"},
        {PingTextRole, "pingText"},
        {PingPendingRole, "pingPending"},
        {PingFailedRole, "pingFailed"},
        {CanPingRole, "canPing"},
        {TspuTextRole, "tspuText"},
        {TspuBanRole, "tspuBan"},
        {BusyRole, "busy"},
        {HighlightedRole, "highlighted"},
        {DimmedRole, "dimmed"},
        {SubLineRole, "subLine"},
        {SubLineColorRole, "subLineColor"},
        {SpinnerLabelRole, "spinnerLabel"},
        {IsoRole, "iso"},
        {FlagEmojiRole, "flagEmoji"},
        {ActiveRole, "active"},
        {CurrentRole, "current"},
        {UnavailableRole, "unavailable"},
        {SwitchingRole, "switching"},
        {CellRole, "cell"},
        {PingColorRole, "pingColor"},
        {DotColorRole, "dotColor"},
        {TspuColorRole, "tspuColor"},
        {TspuTipRole, "tspuTip"},
        {TickColorRole, "tickColor"},
        {FillColorRole, "fillColor"},
        {CardsRole, "cards"},
        {CardRole, "card"},
        {CardEndRole, "cardEnd"},
        {RunningRole, "running"},
        {RunningTextRole, "runningText"},
        {CancellingRole, "cancelling"},
        {NoteRole, "note"},
        {NoteToggleRole, "noteToggle"},
    };
}

void ServerRows41Model::select(int row, int slot)
{
    if (row < 0 || row >= m_items.size())
        return;
    // A found server also proves that a shell is attached, which the calls below rely on.
    const SubscriptionServer *server = serverOf(m_items[row], slot);
    if (!server)
        return;
    // In AUTO a tap goes to the shell as a wish for that node and leaves the manual choice alone.
    // Outside it a locked server ignores the tap.
    if (inAutoList(m_items[row].subId, *server))
        runDetached(m_shell->_ui41TapAutoNode(*server), "a tap on an automatic node");
    else if (!server->isSelectionLocked())
        runDetached(m_shell->_selectServer(server->raw), "server choice");
}

void ServerRows41Model::pingRow(int row, int slot)
{
    if (row < 0 || row >= m_items.size())
        return;
    const SubscriptionServer *server = serverOf(m_items[row], slot);
    if (!server)
        return;
    // The shell may return an empty function, which means that a tap does nothing at this moment;
    // calling it unchecked would throw.
    if (const std::function<void()> tap = m_shell->_serverRowPingTap(*server, m_items[row].subId))
        tap();
}

void ServerRows41Model::pingSubscription(int row)
{
    // The sweep takes the whole subscription by its id, so only the header's row may start it.
    if (m_shell && row >= 0 && row < m_items.size() && m_items[row].header)
        runDetached(m_shell->_runServerPingSweep(m_items[row].subId), "the subscription ping");
}

void ServerRows41Model::tspuSubscription(int row)
{
    if (m_shell && row >= 0 && row < m_items.size() && m_items[row].header)
        runDetached(m_shell->_runTspuSweep(m_items[row].subId), "the TSPU check");
}

void ServerRows41Model::cancelPing(int row)
{
    // This only asks. The header shows the cancelling state until the sweep itself ends and its
    // running flag falls.
    if (m_shell && row >= 0 && row < m_items.size() && m_items[row].header)
        m_shell->_requestPingCancel(m_items[row].subId);
}

void ServerRows41Model::requestInfo(int row, int slot)
{
    if (row < 0 || row >= m_items.size())
        return;
    // The signal carries the id and the raw text instead of the row, as row numbers change with
    // each rebuild.
    if (const SubscriptionServer *server = serverOf(m_items[row], slot))
        emit infoRequested(m_items[row].subId, server->raw);
}

ServerRows41::ServerRows41(QObject *parent) : QObject(parent)
{
    // The model has run its first sync in its own constructor, before these connections exist, so
    // that one is not passed on and the revision does not count it.
    connect(&m_model, &ServerRows41Model::infoRequested, this, &ServerRows41::infoRequested);
    connect(&m_model, &ServerRows41Model::layoutChanged, this, &ServerRows41::layoutChanged);
    connect(&m_model, &ServerRows41Model::pickNoteChanged, this, &ServerRows41::pickNoteChanged);
    connect(&m_model, &ServerRows41Model::cardsChanged, this, [this] {
        // QML does not notice a change behind a method call. A binding that reads this counter
        // beside the call is worked out again after each sync.
        ++m_revision;
        emit revisionChanged();
    });
}

void ServerRows41::addSubscription()
{
    if (MainShellState *shell = Ui41Host::instance().shell())
        runDetached(shell->_showHomeAddSubscriptionSheet(), "the add sheet");
}

void ServerRows41::setColumns(int columns)
{
    if (columns == m_columns)
        return;
    // Keeps the number as asked, while the model raises its own to at least 1: a 0 stays 0 here
    // and lays out one column there.
    m_columns = columns;
    // The rows are laid out anew before the signal, so its listeners find them in the new width.
    m_model.setColumns(columns);
    emit columnsChanged();
}

// Only calculates. The rows follow once the columns are handed to setColumns.
QVariantMap ServerRows41::panelGrid(double offeredWidth, double screenWidth) const
{
    const ServerPanelGrid grid = serverPanelGrid(serverPanelsInnerWidth(offeredWidth, screenWidth));
    return {{QStringLiteral("columns"), grid.columns}, {QStringLiteral("cardWidth"), grid.cardWidth}};
}

// The topmost row that holds this server, or -1. Blanks around the raw text do not count. In
// panels the answer names the row but not the slot.
int ServerRows41Model::rowOfRaw(const QString &raw) const
{
    const QString key = raw.trimmed();
    if (m_rowsOfKeys) {
        // The index was filled from the top down, so its first entry is the same row the loop
        // below would find.
        const QList<int> rows = m_rowsOfKeys->value(key);
        return rows.isEmpty() ? -1 : rows.first();
    }
    // Asked as the page opens: one pass over the rows costs less than the index of every key,
    // which waits until a result needs it.
    for (int row = 0; row < m_items.size(); ++row) {
        const Item &item = m_items[row];
        for (int slot = 0; slot < item.count; ++slot) {
            const SubscriptionServer *server = serverOf(item, slot);
            if (server && trimmedView(server->raw) == key)
                return row;
        }
    }
    return -1;
}

int ServerRows41Model::selectedRow() const
{
    if (!m_shell)
        return -1;
    // The automatic list ticks its marked node, not the hand-picked server: the row to bring
    // into view is the ticked one, and with none ticked the list stays at its top.
    if (!m_autoSubId.isEmpty()) {
        if (m_markedKey.isEmpty())
            return -1;
        for (int row = 0; row < m_items.size(); ++row) {
            const Item &item = m_items[row];
            // Rows of other cards are passed over before any lookup. AUTO's list has one server a
            // row, so the first slot is enough.
            const SubscriptionServer *server = item.subId == m_autoSubId ? serverOf(item) : nullptr;
            if (server && inAutoList(item.subId, *server) && MainShellState::_pingKey(*server) == m_markedKey)
                return row;
        }
        return -1;
    }
    // Without AUTO's list the hand-picked server counts; it may be missing from all rows, as in a
    // folded card, and then the answer is -1 as well.
    return m_shell->subs._selectedServerRaw ? rowOfRaw(*m_shell->subs._selectedServerRaw) : -1;
}

} // namespace mirvo
