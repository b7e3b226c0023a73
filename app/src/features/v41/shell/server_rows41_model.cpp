#include "features/v41/shell/server_rows41_model.h"

#include "core/detached_task.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/server_row_status41.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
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
    connect(&Theme41::instance(), &Theme41::darkChanged, this, &ServerRows41Model::sync);
    attachShell();
}

void ServerRows41Model::attachShell()
{
    MainShellState *shell = Ui41Host::instance().shell();
    if (shell != m_shell) {
        disconnect(m_pingRowConnection);
        m_shell = shell;
        if (shell)
            m_pingRowConnection = connect(shell, &MainShellState::pingRowChanged, this, &ServerRows41Model::onPingRow);
    }
    sync();
}

void ServerRows41Model::sync()
{
    QList<Item> items;
    if (m_shell) {
        for (const SubscriptionEntry &entry : m_shell->subs._subscriptions) {
            items.append({true, entry.id, -1, {}});
            for (int i = 0; i < entry.parsed.servers.size(); ++i)
                items.append({false, entry.id, i, MainShellState::_pingKey(entry.parsed.servers[i])});
        }
    }
    syncAutoList();
    const bool sameShape = items.size() == m_items.size()
        && std::equal(items.cbegin(), items.cend(), m_items.cbegin(), [](const Item &a, const Item &b) {
               return a.header == b.header && a.subId == b.subId && a.serverIndex == b.serverIndex && a.key == b.key;
           });
    if (!sameShape) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return;
    }
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
}

void ServerRows41Model::syncAutoList()
{
    m_autoSubId.clear();
    m_markedKey.clear();
    m_unavailableKeys.clear();
    QString note;
    if (m_shell && m_shell->_autoModeActive() && m_shell->_auto41PickNoteVisible())
        note = m_shell->_l10n()->isRussian()
            ? QStringLiteral("Выбор сервера в АВТО сейчас недоступен — сервер подбирается автоматически.")
            : QStringLiteral("Picking a server in AUTO is unavailable right now — the server is chosen automatically.");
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
        QList<SubscriptionServer> rows = serversTabRows(entry.parsed.servers);
        // Kept as it is while unchanged: the row tags are cached against this very list.
        if (rows != m_shell->ui41._auto41ServerRows)
            m_shell->ui41._auto41ServerRows = std::move(rows);
        const QList<SubscriptionServer> &shown = m_shell->ui41._auto41ServerRows;
        m_autoSubId = entry.id;
        const int marked = m_shell->_auto41MarkedIndex(shown);
        if (marked >= 0)
            m_markedKey = MainShellState::_pingKey(shown.at(marked));
        for (const SubscriptionServer &row : shown)
            if (m_shell->_auto41NodeUnavailable(row))
                m_unavailableKeys.insert(MainShellState::_pingKey(row));
        return;
    }
}

bool ServerRows41Model::inAutoList(const Item &item, const SubscriptionServer &server) const
{
    return !m_autoSubId.isEmpty() && item.subId == m_autoSubId && !auto41IsBalancerRow(server);
}

void ServerRows41Model::onPingRow(const QString &key)
{
    for (int row = 0; row < m_items.size(); ++row) {
        const Item &item = m_items[row];
        if (!item.header && item.key == key) {
            emit dataChanged(index(row), index(row));
            // The header's running state changes with the rows at the start and end of a sweep,
            // which come with a whole update anyway.
        }
    }
}

int ServerRows41Model::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

const SubscriptionServer *ServerRows41Model::serverOf(const Item &item) const
{
    if (!m_shell || item.header)
        return nullptr;
    for (const SubscriptionEntry &entry : m_shell->subs._subscriptions) {
        if (entry.id == item.subId)
            return item.serverIndex < entry.parsed.servers.size() ? &entry.parsed.servers[item.serverIndex] : nullptr;
    }
    return nullptr;
}

QString ServerRows41Model::subscriptionTitle(const QString &subId) const
{
    for (const SubscriptionEntry &entry : m_shell->subs._subscriptions) {
        if (entry.id == subId) {
            const QString title = entry.parsed.profileTitle.value_or(QString()).trimmed();
            return title.isEmpty() ? entry.url : title;
        }
    }
    return {};
}

QVariant ServerRows41Model::data(const QModelIndex &index, int role) const
{
    if (!m_shell || !index.isValid() || index.row() >= m_items.size())
        return {};
    const Item &item = m_items[index.row()];
    const MainShellState &shell = *m_shell;
    const ShellPingFields &pings = shell.pings;
    const AppL10n &l10n = *shell._l10n();
    const bool russian = l10n.isRussian();
    switch (role) {
    case KindRole:
        return item.header ? QStringLiteral("sub") : QStringLiteral("server");
    case SubIdRole:
        return item.subId;
    default:
        break;
    }
    if (item.header) {
        const bool running = pings._subPingRunning.value(item.subId);
        switch (role) {
        case TitleRole:
            return subscriptionTitle(item.subId);
        case RunningRole:
            return running;
        case CancellingRole:
            return running && pings._subPingCancelRequested.value(item.subId);
        case RunningTextRole: {
            if (!running)
                return QString();
            const QString seconds = QString::number(pings._pingElapsedSec);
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

    const SubscriptionServer *server = serverOf(item);
    if (!server)
        return {};
    const bool busyAlone = shell._serverRowSinglePingBusy(*server, item.subId);
    const ServerRowSwitchFeedback41 &feedback = shell.ui41._auto41RowSwitch;
    // The switch feedback belongs to the automatic list.
    const bool autoList = inAutoList(item, *server);
    const ServerRowPhase41 phase = serverRowPhase41(busyAlone, server->raw, autoList ? feedback.failedRaw() : std::nullopt,
        autoList ? feedback.switchingRaw() : std::nullopt);
    const ServerRowVisual41 visual = serverRowVisual41(
        autoList, autoList && item.key == m_markedKey, feedback.switchingRaw().has_value(), phase, shell.conn._vpnConnected);
    const auto ms = pings._pingMsByRaw.constFind(item.key);
    const bool measured = ms != pings._pingMsByRaw.cend();
    switch (role) {
    case TitleRole:
        return server->name.isEmpty() ? server->host : server->name;
    case RawRole:
        return server->raw;
    case SelectedRole:
        // The automatic list marks the node in use instead of the manual choice.
        return !autoList && shell.subs._selectedServerRaw && shell.subs._selectedServerRaw->trimmed() == item.key;
    case LockedRole:
        return server->isSelectionLocked();
    case PingTextRole:
        if (!measured)
            return QString();
        return ms.value() ? l10n.msSuffix(*ms.value()) : QStringLiteral("—");
    case PingPendingRole:
        return pings._pingPendingRaws.contains(item.key);
    case PingFailedRole:
        return measured && !ms.value();
    case CanPingRole:
        return !server->isSelectionLocked() && !shell._anySubPingRunning() && !pings._pingSweepMode;
    case TspuTextRole: {
        const auto check = pings._tspuChecks.constFind(item.key);
        if (check == pings._tspuChecks.cend())
            return QString();
        const std::optional<TspuVerdict> verdict = check->verdict();
        if (!verdict)
            return QStringLiteral("—");
        if (*verdict == TspuVerdict::ok)
            return russian ? QStringLiteral("ОК") : QStringLiteral("OK");
        if (*verdict == TspuVerdict::ban)
            return QStringLiteral("БАН ТСПУ");
        return QStringLiteral("?");
    }
    case TspuBanRole: {
        const auto check = pings._tspuChecks.constFind(item.key);
        return check != pings._tspuChecks.cend() && check->verdict() == TspuVerdict::ban;
    }
    case BusyRole:
        return visual.busy;
    case HighlightedRole:
        return visual.highlighted;
    case DimmedRole:
        return visual.dimmed;
    case SubLineRole:
        return serverRowSubLineText41(l10n, visual.subLine, std::nullopt).value_or(QString());
    case SubLineColorRole: {
        const Pal41 &pal = Pal41::of(Theme41::instance().dark());
        return QColor::fromRgba(serverRowSubLineColor41(pal, visual.subLine, pal.text2));
    }
    case SpinnerLabelRole:
        return serverRowSpinnerLabel41(l10n, visual.subLine).value_or(QString());
    case CurrentRole:
        return visual.current;
    case UnavailableRole:
        return autoList && m_unavailableKeys.contains(item.key);
    default:
        return {};
    }
}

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
        {CurrentRole, "current"},
        {UnavailableRole, "unavailable"},
        {RunningRole, "running"},
        {RunningTextRole, "runningText"},
        {CancellingRole, "cancelling"},
    };
}

void ServerRows41Model::select(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    const SubscriptionServer *server = serverOf(m_items[row]);
    if (!server)
        return;
    if (inAutoList(m_items[row], *server))
        runDetached(m_shell->_ui41TapAutoNode(*server), "a tap on an automatic node");
    else if (!server->isSelectionLocked())
        runDetached(m_shell->_selectServer(server->raw), "server choice");
}

void ServerRows41Model::pingRow(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    const SubscriptionServer *server = serverOf(m_items[row]);
    if (!server)
        return;
    if (const std::function<void()> tap = m_shell->_serverRowPingTap(*server, m_items[row].subId))
        tap();
}

void ServerRows41Model::pingSubscription(int row)
{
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
    if (m_shell && row >= 0 && row < m_items.size() && m_items[row].header)
        m_shell->_requestPingCancel(m_items[row].subId);
}

void ServerRows41Model::requestInfo(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    if (const SubscriptionServer *server = serverOf(m_items[row]))
        emit infoRequested(m_items[row].subId, server->raw);
}

ServerRows41::ServerRows41(QObject *parent) : QObject(parent)
{
    connect(&m_model, &ServerRows41Model::infoRequested, this, &ServerRows41::infoRequested);
    connect(&m_model, &ServerRows41Model::pickNoteChanged, this, &ServerRows41::pickNoteChanged);
}

int ServerRows41Model::rowOfRaw(const QString &raw) const
{
    const QString key = raw.trimmed();
    for (int row = 0; row < m_items.size(); ++row)
        if (!m_items[row].header && m_items[row].key == key)
            return row;
    return -1;
}

int ServerRows41Model::selectedRow() const
{
    return m_shell && m_shell->subs._selectedServerRaw ? rowOfRaw(*m_shell->subs._selectedServerRaw) : -1;
}

} // namespace mirvo
