/*
 * Sorts a subscription's servers into a regular and a mobile pool and decides when a running
 * tunnel moves between them. buildAutoModePools filters and splits the list, makePool cuts each
 * side to the limit and finds its shared settings, and auto41SourcesFromPools turns the result
 * into profile sources. Balancer records never become pool members; they only lend their burst
 * observatory. nextAutoTier is separate from the building: it takes a state and the latest probe
 * facts and returns the next state, which the caller must keep and pass in again.
 */
#include "domain/auto_mode_pools.h"

#include "core/json.h"
#include "core/text_util.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace mirvo {

namespace {

bool isBalancerRecord(const SubscriptionServer &server)
{
    const auto &candidates = server.profile->balancerCandidates;
    return candidates && !candidates->isEmpty();
}

// A key missing from the map yields an empty optional, the same as a server without a ping. Zero
// is a valid measurement.
std::optional<int> pingOf(const AutoPingMsByKey &pings, const SubscriptionServer &server)
{
    const std::optional<int> ms = pings.value(trimText(server.raw));
    return ms && *ms >= 0 ? ms : std::nullopt;
}

// The burst observatory of a panel balancer's profile context, as JSON text.
std::optional<QString> burstObservatoryOf(const SubscriptionServer &server)
{
    const auto &context = server.profile->profileContextJson;
    if (!context || trimText(*context).isEmpty())
        return std::nullopt;
    const std::optional<Json> parsed = parseJsonObject(*context);
    if (!parsed)
        return std::nullopt;
    const Json *observatory = jsonMember(*parsed, "burstObservatory");
    if (!observatory || !observatory->is_object())
        return std::nullopt;
    return jsonCompact(*observatory);
}

// The value most texts share; blank ones count together as "empty" and win a tie against it.
std::optional<QString> majorityOf(const QList<std::optional<QString>> &values)
{
    // QHash has no fixed order, so the first appearances are listed here to make the choice
    // between equal counts repeatable.
    QList<QString> order;
    QHash<QString, int> counts;
    int empty = 0;
    for (const auto &value : values) {
        if (!value || trimText(*value).isEmpty()) {
            ++empty;
            continue;
        }
        if (!counts.contains(*value))
            order.append(*value);
        ++counts[*value];
    }
    std::optional<QString> best;
    int bestCount = 0;
    for (const QString &value : order) {
        // Strictly greater, so of two texts with the same count the one seen first stays.
        if (counts.value(value) > bestCount) {
            best = value;
            bestCount = counts.value(value);
        }
    }
    // Two copies of A against two blanks give A; one A against two blanks gives nothing.
    return best && bestCount >= empty ? best : std::nullopt;
}

std::optional<AutoModePool> makePool(AutoTier tier, const QList<SubscriptionServer> &servers,
    const std::optional<QString> &observatoryJson, const AutoPingMsByKey &pings)
{
    if (servers.isEmpty())
        return std::nullopt;
    AutoModePool pool;
    pool.tier = tier;
    pool.observatoryJson = observatoryJson;
    // Pings matter only above the limit; a tier that fits is taken whole, measured or not.
    if (servers.size() > kAutoModePoolLimit) {
        // Indexes are sorted instead of servers, so the chosen ones can be put back in
        // subscription order afterwards.
        QList<int> order(servers.size());
        std::iota(order.begin(), order.end(), 0);
        // Measured servers come before unmeasured ones, faster first. Two unmeasured servers
        // compare as equal, and the stable sort then leaves them in subscription order.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const auto pa = pingOf(pings, servers[a]);
            const auto pb = pingOf(pings, servers[b]);
            if (!pa || !pb)
                return pa.has_value() && !pb.has_value();
            return *pa < *pb;
        });
        // The set answers only whether an index was chosen; the loop over rising indexes restores
        // the order. Of 43 servers 40 stay, and overflowCount becomes 3.
        const QSet<int> kept(order.begin(), order.begin() + kAutoModePoolLimit);
        for (int i = 0; i < servers.size(); ++i) {
            if (kept.contains(i))
                pool.servers.append(servers[i]);
        }
    } else {
        pool.servers = servers;
    }
    pool.overflowCount = int(servers.size() - pool.servers.size());
    // Collected from the kept servers, so those cut above have no say in the pool's settings.
    QList<std::optional<QString>> routings;
    QList<std::optional<QString>> dnses;
    for (const SubscriptionServer &server : pool.servers) {
        routings.append(server.profile->routingJson);
        dnses.append(server.profile->dnsJson);
    }
    pool.routingJson = majorityOf(routings);
    pool.dnsJson = majorityOf(dnses);
    // Missing routing compares as empty text on both sides. Routings R, R and none give the pool R
    // and count one server as different.
    const QString poolRouting = pool.routingJson.value_or(QString());
    for (const auto &routing : routings) {
        if (routing.value_or(QString()) != poolRouting)
            ++pool.otherRoutingCount;
    }
    return pool;
}

// Each part starts with its own "; ", so it can be appended to the report as it is, and a pool
// with nothing to tell adds nothing.
QString poolReportPart(const std::optional<AutoModePool> &pool, const QString &name)
{
    QString text;
    if (!pool)
        return text;
    if (pool->otherRoutingCount > 0)
        text += QStringLiteral("; в %1 пуле %2 узл. с иной маршрутизацией").arg(name).arg(pool->otherRoutingCount);
    if (pool->overflowCount > 0)
        text += QStringLiteral("; в %1 пуле не поместилось %2 узл.").arg(name).arg(pool->overflowCount);
    return text;
}

QString pool41Part(const std::optional<AutoModePool> &pool)
{
    if (!pool || pool->isEmpty())
        return QStringLiteral("нет");
    return QStringLiteral("отдельные узлы (%1)").arg(pool->size());
}

// An empty pool gives no source, so a source that exists holds at least one node.
std::optional<Auto41PoolSource> sourceOf(const std::optional<AutoModePool> &pool)
{
    if (!pool || pool->isEmpty())
        return std::nullopt;
    Auto41PoolSource source;
    for (const SubscriptionServer &server : pool->servers)
        source.nodeRaws.append(server.raw);
    source.routingJson = pool->routingJson;
    source.dnsJson = pool->dnsJson;
    source.observatoryJson = pool->observatoryJson;
    return source;
}

} // namespace

QString autoTierName(AutoTier tier)
{
    return tier == AutoTier::lte ? QStringLiteral("lte") : QStringLiteral("regular");
}

QString autoTierSwitchLogLine(AutoTier tier, const QString &reason)
{
    return QStringLiteral("АВТО: переключение на ")
        + (tier == AutoTier::lte ? QStringLiteral("мобильные") : QStringLiteral("обычные")) + QStringLiteral(" узлы — ")
        + reason;
}

QString autoNoWorkingServersLogLine()
{
    return QStringLiteral("АВТО: рабочих серверов нет — ни обычные, ни мобильные узлы не отвечают");
}

AutoModePools buildAutoModePools(const QList<SubscriptionServer> &servers, const AutoPingMsByKey &pingMsByKey)
{
    QList<SubscriptionServer> regular;
    QList<SubscriptionServer> lte;
    std::optional<QString> regularObservatory;
    std::optional<QString> lteObservatory;
    bool regularBalancerSeen = false;
    bool lteBalancerSeen = false;
    QStringList lteNotes;
    // Both sets are shared by the two tiers, so a node listed as regular and again as mobile stays
    // only in the tier where it came first.
    QSet<QString> seenKeys;
    QSet<QString> seenEndpoints;
    for (const SubscriptionServer &server : servers) {
        const std::optional<QString> mobileField = server.mobileAccessMatchedField();
        if (isBalancerRecord(server)) {
            // The first balancer record of a tier that carries a burst observatory lends it.
            bool &seen = mobileField ? lteBalancerSeen : regularBalancerSeen;
            std::optional<QString> &observatory = mobileField ? lteObservatory : regularObservatory;
            // seen is set only once an observatory was really found, so a balancer record without
            // one leaves the search open for the next record of the tier.
            if (!seen) {
                observatory = burstObservatoryOf(server);
                seen = observatory.has_value();
            }
            continue;
        }
        if (server.isSelectionLocked() || trimText(server.raw).isEmpty())
            continue;
        const QString stableKey = trimText(server.stableSelectionKey);
        // Servers without a stable key can't be compared by it; for them the endpoint check below
        // is the only guard against duplicates.
        if (!stableKey.isEmpty()) {
            if (seenKeys.contains(stableKey))
                continue;
            seenKeys.insert(stableKey);
        }
        // The host is lowercased, so "Host" and "host" on the same port are one endpoint. A
        // missing port counts as 0.
        const QString endpoint = trimText(server.host).toLower() + u':' + QString::number(server.port.value_or(0));
        if (seenEndpoints.contains(endpoint))
            continue;
        seenEndpoints.insert(endpoint);
        if (mobileField) {
            lte.append(server);
            lteNotes.append(server.name + QStringLiteral(" (") + *mobileField + u')');
        } else {
            regular.append(server);
        }
    }

    AutoModePools pools;
    pools.regular = makePool(AutoTier::regular, regular, regularObservatory, pingMsByKey);
    pools.lte = makePool(AutoTier::lte, lte, lteObservatory, pingMsByKey);
    QString report = QStringLiteral("АВТО: обычных %1, мобильных %2")
                         .arg(pools.regular ? pools.regular->size() : 0)
                         .arg(pools.lte ? pools.lte->size() : 0);
    // The notes were gathered before the cut to the limit, so the list can name more mobile
    // servers than the count before it.
    if (!lteNotes.isEmpty())
        report += QStringLiteral(" — ") + lteNotes.join(QStringLiteral(", "));
    report += poolReportPart(pools.regular, QStringLiteral("обычный"));
    report += poolReportPart(pools.lte, QStringLiteral("мобильный"));
    report += QStringLiteral("; пулы 4.1: обычный — ") + pool41Part(pools.regular) + QStringLiteral(", мобильный — ")
        + pool41Part(pools.lte);
    pools.report = report;
    return pools;
}

bool autoModePoolsUsable(const QList<SubscriptionServer> &servers)
{
    // Pings are left out because they only affect which servers are kept, never whether a pool is
    // empty.
    return !servers.isEmpty() && !buildAutoModePools(servers).isEmpty();
}

Auto41Message autoUnavailableMessage(const QList<SubscriptionServer> &servers)
{
    return std::ranges::any_of(servers, isBalancerRecord) ? Auto41Message::autoGroupsWithoutServers
                                                          : Auto41Message::autoUnavailable;
}

std::optional<Auto41Sources> auto41SourcesFromPools(const std::optional<AutoModePools> &pools)
{
    if (!pools)
        return std::nullopt;
    std::optional<Auto41PoolSource> regular = sourceOf(pools->regular);
    std::optional<Auto41PoolSource> lte = sourceOf(pools->lte);
    // The regular pool takes the primary place whenever there is one, and a missing mobile pool
    // simply leaves lte empty. Only when there is no regular pool does the mobile one move up.
    if (regular)
        return Auto41Sources {.primary = std::move(*regular), .lte = std::move(lte), .lteOnly = false};
    if (lte)
        return Auto41Sources {.primary = std::move(*lte), .lte = std::nullopt, .lteOnly = true};
    return std::nullopt;
}

std::optional<SubscriptionServer> pickBalancerForRotationChip(
    const QList<SubscriptionServer> &servers, const std::optional<QString> &selectedRaw)
{
    std::optional<SubscriptionServer> first;
    for (const SubscriptionServer &server : servers) {
        if (!isBalancerRecord(server))
            continue;
        // A selected balancer ends the search at once, even after an earlier one was remembered. A
        // selected raw that belongs to an ordinary server matches nothing here, so the first
        // balancer is returned.
        if (selectedRaw && server.raw == *selectedRaw)
            return server;
        if (!first)
            first = server;
    }
    return first;
}

bool isBalancerPicked(const std::optional<SubscriptionServer> &picked, const std::optional<QString> &raw)
{
    // Two missing values are not a match: both sides must be present.
    return picked && raw && picked->raw == *raw;
}

// Works on a copy of the state and makes at most one tier change per call. A network change is
// handled first, then the case with both pools, then the cases with a single pool. With no pool at
// all the tier stays as it is.
AutoTierDecision nextAutoTier(const AutoTierStepInputs &in)
{
    AutoTierState s = in.state;
    const QDateTime &now = in.now;
    const auto gapPassed = [&now](const std::optional<QDateTime> &since) {
        if (!since)
            return true;
        const qint64 ms = since->msecsTo(now);
        // A negative span means the clock was set back; it counts as passed, so a switch time in
        // the future can't block changes. Otherwise 119999 ms is too early and 120000 ms is
        // enough.
        return ms < 0 || ms >= kAutoTierGapSeconds * 1000;
    };
    const auto changed = [](AutoTierState state, const char16_t *reason) {
        return AutoTierDecision {.state = std::move(state), .reason = QString::fromUtf16(reason)};
    };
    // Starts from defaults, so the end of stay, the back-off step and all flags are dropped with
    // the old tier.
    const auto fresh = [&now](AutoTier tier) {
        AutoTierState state;
        state.tier = tier;
        state.switchedAt = now;
        return state;
    };

    // A new network makes the earlier failures meaningless, so the flags and the back-off are
    // cleared even if the tier can't change yet.
    if (in.uplinkChanged) {
        s.exhausted = false;
        s.lteDown = false;
        s.backoffStep = 0;
        if (s.tier == AutoTier::lte && in.hasRegular) {
            if (gapPassed(s.switchedAt)) {
                s.tier = AutoTier::regular;
                s.switchedAt = now;
                s.returnAt.reset();
                s.probingRegular = true;
                return changed(s, u"сеть сменилась — проверяем обычные узлы");
            }
            // Too soon to move, so the return is booked for the moment the gap ends, replacing the
            // planned end of stay. After a switch at 12:00:00 and a network change at 12:00:50, it
            // falls due at 12:02:00.
            s.returnAt = s.switchedAt.value_or(now).addSecs(kAutoTierGapSeconds);
        }
    }

    if (in.hasRegular && in.hasLte) {
        // Two failed probes are enough on a cellular uplink; elsewhere it takes four.
        const bool offlineEnough = in.offline && in.failures >= (in.cellular ? 2 : 4);
        if (s.tier == AutoTier::lte) {
            // A mobile tier without an end of stay comes from a time when the subscription had
            // only mobile nodes, as fresh leaves returnAt empty. Regular nodes have appeared
            // since, so they get a trial.
            if (!s.returnAt && gapPassed(s.switchedAt)) {
                s.tier = AutoTier::regular;
                s.switchedAt = now;
                s.probingRegular = true;
                return changed(s, u"в подписке снова есть обычные узлы");
            }
            // Stands before the end-of-stay test so that a failing mobile pool is recorded in
            // lteDown even when the stay has run out too. That flag lets the next regular failure
            // end in exhausted instead of another round trip.
            if (offlineEnough && gapPassed(s.switchedAt)) {
                s.tier = AutoTier::regular;
                s.switchedAt = now;
                s.returnAt.reset();
                s.probingRegular = true;
                s.lteDown = true;
                return changed(s, u"на мобильных узлах интернета тоже нет");
            }
            // Needs no gap test: the shortest stay is 300 s, and a return booked by a network
            // change already waits out the 120 s.
            if (s.returnAt && now >= *s.returnAt) {
                s.tier = AutoTier::regular;
                s.switchedAt = now;
                s.returnAt.reset();
                s.probingRegular = true;
                return changed(s, u"проверяем обычные узлы");
            }
        } else if (!offlineEnough) {
            // Only a probe state that is not offline clears these flags; a few failures below the
            // threshold leave them standing.
            if (!in.offline) {
                s.exhausted = false;
                s.lteDown = false;
            }
            // The trial is passed once the gap has gone by without enough failures, and the next
            // mobile stay then starts again from the shortest.
            if (s.probingRegular && gapPassed(s.switchedAt)) {
                s.probingRegular = false;
                s.backoffStep = 0;
            }
        } else if (!s.exhausted) {
            // Mobile has already failed and now regular has as well. The tier stays regular and no
            // reason is given; exhausted keeps later failures from switching or reporting this
            // again.
            if (s.lteDown) {
                s.exhausted = true;
                s.lteDown = false;
                return AutoTierDecision {.state = s, .reason = std::nullopt, .noWorkingNodes = true};
            }
            // A failure during the trial skips the gap, so the user is not held on nodes that have
            // just failed again.
            if (s.probingRegular || gapPassed(s.switchedAt)) {
                // Stays grow only when a trial fails: 300 s at first, then 600, 1200 and 1800,
                // where the cap of 3 holds them. The cap also keeps the index inside the array.
                const int step = s.probingRegular ? std::min(s.backoffStep + 1, 3) : s.backoffStep;
                AutoTierState next = fresh(AutoTier::lte);
                // Set after fresh, which would otherwise wipe both the end of stay and the step.
                next.returnAt = now.addSecs(kAutoMobileStaySeconds[size_t(step)]);
                next.backoffStep = step;
                return changed(next,
                    s.probingRegular ? u"обычные снова без интернета сразу после возврата" : u"через обычные узлы нет интернета");
            }
        }
    } else if (in.hasRegular) {
        // With a single pool left there is nothing to weigh, so the move happens at once, without
        // the gap or any failures.
        if (s.tier != AutoTier::regular)
            return changed(fresh(AutoTier::regular), u"мобильных узлов в подписке нет");
    } else if (in.hasLte) {
        if (s.tier != AutoTier::lte)
            return changed(fresh(AutoTier::lte), u"обычных узлов в подписке нет");
    }
    // The tier is unchanged, but flags or returnAt may not be, so this state has to be kept as
    // well.
    return AutoTierDecision {.state = s};
}

} // namespace mirvo
