/*
 * Decides what a tap on a row of the automatic server list does, carries it out, and finds the row
 * to draw as the node in use. Rows are matched to nodes by the core's tags or by a node key taken
 * from the row's outbound JSON or its host and port. For a tap, auto41NodeTapAction picks the
 * action from the session flags, and runAuto41NodeTap then stores a start node or asks the core to
 * switch and reads its state back to see where it landed. Nothing is remembered between calls:
 * inputs and side effects are passed in.
 */
#include "features/v41/servers/servers_auto41.h"

#include "core/errors.h"
#include "core/json.h"
#include "domain/auto41_profile.h"
#include "domain/server_endpoint.h"

#include <memory>


namespace mirvo {

std::optional<QString> auto41RowEndpointKey(const SubscriptionServer &row)
{
    const std::optional<Json> outbound = parseJsonObject(row.raw.trimmed());
    if (!outbound)
        return std::nullopt;
    // Only TypeError means "no key" here; an exception of another type goes on to the caller.
    try {
        const OutboundEndpoint endpoint = extractEndpointForOutbound(*outbound);
        return auto41HostPortKey(endpoint.host, endpoint.port);
    } catch (const TypeError &) {
        return std::nullopt; // an address that is not text names no node
    }
}

std::optional<QString> auto41StartNodeKey(const SubscriptionServer &row)
{
    if (std::optional<QString> key = auto41RowEndpointKey(row))
        return key;
    return auto41HostPortKey(row.host, row.port);
}

QString auto41StartNodePool(const SubscriptionServer &row, std::optional<bool> hasRegularPool)
{
    // An unset hasRegularPool does not equal false, so unknown pools keep a mobile row on "LTE";
    // only a definite false turns it to "REG".
    if (!row.mobileAccessMatchedField() || hasRegularPool == false)
        return QStringLiteral("REG");
    return QStringLiteral("LTE");
}

QList<SubscriptionServer> serversTabRows(const QList<SubscriptionServer> &servers)
{
    QList<SubscriptionServer> rows;
    rows.reserve(servers.size());
    for (const SubscriptionServer &server : servers) {
        if (!auto41IsBalancerRow(server))
            rows.append(server);
    }
    return rows;
}

bool auto41IsBalancerRow(const SubscriptionServer &row)
{
    const auto &candidates = row.profile->balancerCandidates;
    return candidates && !candidates->isEmpty();
}

QString auto41NodeTapActionName(Auto41NodeTapAction action)
{
    // Indexed by the enum's value, so the order must match Auto41NodeTapAction in the header; a
    // new enumerator needs its name at the same place.
    static const char *const names[] = {"readOnly", "ignore", "coreSwitch", "setStartNode", "unavailableOnLte"};
    return QString::fromLatin1(names[int(action)]);
}

QString auto41NodeTapOutcomeName(Auto41NodeTapOutcome outcome)
{
    // The same rule as for the action names: one entry per Auto41NodeTapOutcome, in the order of
    // the enum.
    static const char *const names[] = {
        "readOnly", "ignored", "startNodeSet", "switched", "targetMismatch", "targetFailed", "notInPool", "failed", "unavailableOnLte"};
    return QString::fromLatin1(names[int(outcome)]);
}

bool auto41TargetSupported(const std::optional<QString> &versionText)
{
    // A version text that yields no build counts as unsupported; 88 gives false, 89 true.
    const std::optional<int> build = auto41CoreBuildOf(versionText);
    return build && *build >= kAuto41TargetCoreBuild;
}

// The order of the checks decides. A busy connect or switch is tested before the connection
// itself, so a tap in the middle of a connect does not store a start node. Missing tags and an
// earlier ignored target matter only in a connected automatic session: while disconnected, the
// same row still gives setStartNode.
Auto41NodeTapAction auto41NodeTapAction(const SubscriptionServer &row, const Auto41NodeTapInputs &in)
{
    if (!in.targetSupported)
        return Auto41NodeTapAction::readOnly;
    if (auto41IsBalancerRow(row) || row.isSelectionLocked() || !auto41StartNodeKey(row))
        return Auto41NodeTapAction::ignore;
    if (in.connectBusy || in.switchBusy)
        return Auto41NodeTapAction::ignore;
    if (!in.connected)
        return Auto41NodeTapAction::setStartNode;
    if (!in.autoSession)
        return Auto41NodeTapAction::ignore;
    if (in.targetIgnoredBefore || !in.tagsAvailable)
        return Auto41NodeTapAction::readOnly;
    return in.unavailableOnLte ? Auto41NodeTapAction::unavailableOnLte : Auto41NodeTapAction::coreSwitch;
}

// The arguments are taken by value because the coroutine suspends: its frame keeps its own copies
// while the caller's objects may change or go.
QCoro::Task<Auto41NodeTapResult> runAuto41NodeTap(Auto41NodeTapAction action, Auto41NodeTapEffects effects,
    SubscriptionServer row, QString pool, qint64 pressMs, std::optional<Auto41NodeTags> tags,
    std::optional<Auto41State> stateAtPress)
{
    switch (action) {
    case Auto41NodeTapAction::readOnly:
        co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::readOnly);
    case Auto41NodeTapAction::ignore:
        co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::ignored);
    case Auto41NodeTapAction::unavailableOnLte:
        co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::unavailableOnLte, Auto41Message::notInPool, QStringLiteral("lte_spill"));
    case Auto41NodeTapAction::setStartNode: {
        const std::optional<QString> key = auto41StartNodeKey(row);
        if (!key)
            co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::ignored);
        try {
            co_await effects.storeStartNode(pool, *key);
        } catch (const std::exception &) {
            // The pick holds for this run even when the settings could not keep it.
        }
        co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::startNodeSet);
    }
    case Auto41NodeTapAction::coreSwitch:
        break;
    }
    // Without a tag the core has nothing to be asked for, so the tap ends here, before any switch
    // is started.
    const std::optional<QString> tag = tags ? tags->tagForRow(row) : std::nullopt;
    if (!tag || tag->isEmpty())
        co_return Auto41NodeTapResult::of(Auto41NodeTapOutcome::notInPool, Auto41Message::notInPool, QStringLiteral("no_tag"));
    // Shared with the callback below, so the slot lives as long as either side holds it; it stays
    // empty when no route result is reported.
    auto kept = std::make_shared<std::optional<Auto41RouteResult>>();
    Switch41Effects switching = effects.switchEffects;
    // Replaces the caller's onResult in the copy only, to keep the core's answer for the result
    // code; the caller's own callback is not called for this switch.
    switching.onResult = [kept](const Auto41RouteResult &result) { *kept = result; };
    switching.onPhase = {};
    const Switch41Result result = co_await runServerSwitch(switching, pressMs, stateAtPress, tag);
    const QString coreCode = switch41CoreCode(*kept);
    if (!result.switched) {
        // Any message other than targetFailed and notInPool, or none at all, ends as failed.
        const Auto41NodeTapOutcome outcome = result.message == Auto41Message::targetFailed ? Auto41NodeTapOutcome::targetFailed
            : result.message == Auto41Message::notInPool                                ? Auto41NodeTapOutcome::notInPool
                                                                                         : Auto41NodeTapOutcome::failed;
        co_return Auto41NodeTapResult {false, outcome, result.message, std::nullopt, coreCode};
    }
    // The switch result alone does not prove that the core holds the asked node, so the state is
    // read again. A failed read leaves it empty rather than failing the tap.
    std::optional<Auto41State> state;
    try {
        state = co_await effects.switchEffects.readState();
    } catch (const std::exception &) {
        state.reset();
    }
    if (state && effects.switchEffects.onState)
        effects.switchEffects.onState(state);
    // tags is set at this point: a missing one would have given no tag above.
    if (tags->coreOnTag(state, *tag))
        co_return Auto41NodeTapResult {false, Auto41NodeTapOutcome::switched, std::nullopt, result.to, coreCode};
    const QString stateTag = state ? state->tag.trimmed() : QString();
    // Counts as ignored only on firm evidence. With "a" asked, a "switched" answer and an active
    // state on "b" set it; an unread, inactive or untagged state leaves it false, though the
    // outcome is targetMismatch either way.
    const bool ignored = coreCode == u"switched" && state && state->active && !stateTag.isEmpty() && stateTag != *tag;
    co_return Auto41NodeTapResult {ignored, Auto41NodeTapOutcome::targetMismatch, std::nullopt, result.to, coreCode};
}

QString auto41NodeTapLogLine(Auto41NodeTapAction action, Auto41NodeTapOutcome outcome, const QString &coreCode,
    qint64 elapsedMs, const std::optional<QString> &tag, const std::optional<QString> &to)
{
    // A missing or empty tag prints as "none" and a missing "to" drops its field: an ignored tap
    // with the defaults ends in "action=ignore tag=none core=none outcome=ignored elapsed=0ms".
    QString line = QStringLiteral("Серверы АВТО: нажатие узла action=") + auto41NodeTapActionName(action) + QStringLiteral(" tag=")
        + (tag && !tag->isEmpty() ? *tag : QStringLiteral("none")) + QStringLiteral(" core=") + coreCode
        + QStringLiteral(" outcome=") + auto41NodeTapOutcomeName(outcome) + QStringLiteral(" elapsed=")
        + QString::number(elapsedMs) + QStringLiteral("ms");
    if (to && !to->isEmpty())
        line += QStringLiteral(" to=") + *to;
    return line;
}

QString auto41TargetIgnoredLogLine(std::optional<int> build, const std::optional<QString> &versionText)
{
    QString line = QStringLiteral("Серверы АВТО: ядро проигнорировало выбор узла (build=")
        + (build ? QString::number(*build) : QStringLiteral("неизвестно")) + u')';
    if (versionText && !versionText->trimmed().isEmpty())
        line += QStringLiteral(" label=\"") + versionText->trimmed() + u'"';
    return line;
}

QString auto41PickUnsupportedLogLine(const std::optional<QString> &versionText)
{
    return QStringLiteral("Серверы АВТО: ядро без выбора узла (нужно ядро ") + QString::number(kAuto41TargetCoreBuild)
        + QStringLiteral("+, сейчас ") + (versionText && !versionText->isEmpty() ? *versionText : QStringLiteral("неизвестно"))
        + QStringLiteral(") — список только для просмотра");
}

std::optional<Auto41NodeTags> auto41BuiltProfileTags(bool ownProfile, const std::optional<DialPinMap> &dialPins,
    const QMap<QString, QString> &hostPortByTag, const QMap<QString, QString> &tagByRaw)
{
    if (!ownProfile || tagByRaw.isEmpty())
        return std::nullopt;
    // Keys are trimmed, so two raws that differ only in outer whitespace share one entry and the
    // later in map order wins.
    QHash<QString, QString> tagsByRow;
    for (auto it = tagByRaw.cbegin(); it != tagByRaw.cend(); ++it)
        tagsByRow.insert(it.key().trimmed(), it.value());
    Auto41NodeTags::Entries keys;
    for (auto it = hostPortByTag.cbegin(); it != hostPortByTag.cend(); ++it)
        keys.append({it.key(), it.value()});
    // Missing dial pins do not prevent the tags; they become an empty map.
    return Auto41NodeTags(std::move(tagsByRow), std::move(keys), dialPins.value_or(DialPinMap {}), QStringLiteral("profile"));
}

// Makes two full passes, so an endpoint match anywhere beats a host and port match: if row 0
// matches only by host and port and row 2 by its endpoint, the result is 2. Among equal matches
// the first row wins.
int auto41RowIndexByKey(const QList<SubscriptionServer> &rows, const std::optional<QString> &key)
{
    if (!key || key->trimmed().isEmpty())
        return -1;
    const QString wanted = key->trimmed().toLower();
    for (int i = 0; i < rows.size(); ++i)
        if (auto41RowEndpointKey(rows.at(i)) == wanted)
            return i;
    for (int i = 0; i < rows.size(); ++i)
        if (auto41HostPortKey(rows.at(i).host, rows.at(i).port) == wanted)
            return i;
    return -1;
}

int auto41MarkedRowIndex(const QList<SubscriptionServer> &rows, const Auto41MarkInputs &in)
{
    // An active core state outranks the remembered keys. Once it gives a tag or a host and port
    // key, a node found in no row yields -1, so that no stale row is marked in its place.
    if (in.liveSession && in.state && in.state->active) {
        if (in.tags && !in.tags->isEmpty()) {
            const std::optional<QString> tag = in.tags->currentTagOf(in.state);
            if (!tag)
                return -1;
            for (int i = 0; i < rows.size(); ++i)
                if (in.tags->tagForRow(rows.at(i)) == tag)
                    return i;
            return -1;
        }
        // Reached without usable tags. If the state gives no key either, the search falls through
        // to the remembered nodes.
        if (const std::optional<QString> coreKey = auto41HostPortKey(in.state->host, in.state->port)) {
            for (int i = 0; i < rows.size(); ++i)
                if (auto41RowEndpointKey(rows.at(i)) == coreKey)
                    return i;
            return -1;
        }
    }
    std::optional<QString> key = in.startNodeKey;
    // A live session skips the start node, which is only a pick for the next start, and takes the
    // last working node, "REG" before "LTE". With neither stored the key is empty and the lookup
    // returns -1.
    if (in.liveSession || !key || key->isEmpty()) {
        key = in.lastWorking.value(QStringLiteral("REG"));
        if (key->isEmpty())
            key = in.lastWorking.value(QStringLiteral("LTE"));
    }
    return auto41RowIndexByKey(rows, key);
}

// Every condition must hold, so anything unknown leaves the row available. An age of 15000 ms
// still counts and 15001 does not; an unset or negative age fails too.
bool auto41NodeUnavailableOnLte(const SubscriptionServer &row, const Auto41LteGuardInputs &in)
{
    const std::optional<Auto41State> &state = in.state;
    return in.connected && !in.connectBusy && in.autoModeActive && in.autoSession && in.targetSupported && state
        && state->active && in.stateAgeMs && *in.stateAgeMs >= 0 && *in.stateAgeMs <= 15000
        && (state->onLte() || state->notice == Auto41Notice::lte) && state->uplink == u"cellular"
        && !auto41IsBalancerRow(row) && !row.isSelectionLocked() && !row.mobileAccessMatchedField();
}

std::optional<DialPinMap> auto41ReadDialPinsFor(const QString &profileJson,
    const std::function<std::optional<QString>()> &currentProfileJson, const std::function<DialPinMap()> &readPins)
{
    try {
        // The pins are read before the profile is compared: a profile replaced during the read is
        // then noticed and the pins dropped. The reverse order could pair new pins with the old
        // profile.
        DialPinMap pins = readPins();
        if (currentProfileJson() != profileJson)
            return std::nullopt;
        return pins;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace mirvo
