/*
 * Matches balancer candidates to node rows, then folds incoming latencies into a running best per
 * balancer. The constructor does the matching once and fills m_entries and m_nodeIndex, which
 * leads from a node key back to the balancers waiting on it. Node results and direct measurements
 * both pass through offer, which reports a row when its best time improves or when its last
 * awaited result leaves it without one. settleEmpty covers rows that wait for nothing, and finish
 * covers those still open at the end.
 */
#include "domain/balancer_ping_cascade.h"

#include "core/json.h"

#include <nlohmann/json.hpp>

namespace mirvo {

namespace {

// Host " Example.COM " with port 443 gives "example.com:443", so spelling differences do not
// prevent a match.
QString candidateHostPortKey(const QString &host, qint64 port)
{
    return host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

} // namespace

std::optional<QString> _canonicalOutbound(const QString &raw)
{
    const QString trimmed = raw.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')))
        return std::nullopt;
    std::optional<Json> decoded = parseJsonObject(trimmed);
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    // Only top-level members are removed; a nested "tag" still counts as a difference. Erasing an
    // absent key does nothing.
    for (const char *key : {"tag", "_profileOrdinal", "_mirvoHostId", "remark", "remarks", "mux"})
        decoded->erase(key);
    // nlohmann's plain json keeps object keys sorted, at every depth; arrays keep their order.
    const nlohmann::json sorted = nlohmann::json::parse(decoded->dump());
    return QString::fromStdString(sorted.dump());
}

QList<QStringList> matchBalancerCandidatesToNodes(const QList<BalancerCandidate> &candidates,
    const QStringList &candidateRaws, const PingKeyFn &keyOf, const QList<SubscriptionServer> &nodes)
{
    QMap<QString, QStringList> byCanonical;
    QMap<QString, QStringList> byHostPort;
    for (const SubscriptionServer &node : nodes) {
        // Rows that are balancers themselves are left out, so a balancer never waits on its own
        // row or on another balancer's.
        if (node.profile->balancerCandidates && !node.profile->balancerCandidates->isEmpty())
            continue;
        const QString key = keyOf(node);
        if (key.isEmpty())
            continue;
        if (const std::optional<QString> canonical = _canonicalOutbound(node.raw))
            byCanonical[*canonical].append(key);
        // Nodes whose raw text is not a JSON object are filed only here, so candidates can reach
        // them by host and port alone.
        byHostPort[candidateHostPortKey(node.host, node.port.value_or(443))].append(key);
    }
    QList<QStringList> matches;
    matches.reserve(candidateRaws.size());
    // Both candidate lists are read by the same index, so candidates[j] must describe
    // candidateRaws[j]. The result has one list per raw text; where candidates is shorter, the
    // remaining raw texts go without the host and port fallback.
    for (qsizetype j = 0; j < candidateRaws.size(); ++j) {
        QStringList keys;
        if (const std::optional<QString> canonical = _canonicalOutbound(candidateRaws[j]))
            keys = byCanonical.value(*canonical);
        if (keys.isEmpty() && j < candidates.size())
            keys = byHostPort.value(candidateHostPortKey(candidates[j].host, candidates[j].port));
        matches.append(keys);
    }
    return matches;
}

BalancerPingCascade::BalancerPingCascade(
    const QList<SubscriptionServer> &balancers, const PingKeyFn &keyOf, const QList<SubscriptionServer> &nodes)
{
    QSet<QString> seen;
    for (const SubscriptionServer &balancer : balancers) {
        const QString key = keyOf(balancer);
        // The first balancer with a given key wins, which keeps keys in m_entries unique and lets
        // find stop at the first hit.
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        const QStringList raws = balancer.profile->balancerCandidateRaws.value_or(QStringList());
        const QList<BalancerCandidate> pairs = balancer.profile->balancerCandidates.value_or(QList<BalancerCandidate>());
        const QList<QStringList> matches = matchBalancerCandidatesToNodes(pairs, raws, keyOf, nodes);
        Entry entry;
        entry.name = balancer.name;
        entry.candidateCount = int(raws.size());
        // Raw texts matching {a}, {a, b} and nothing give nodes {a, b}, one extra and a
        // candidateCount of 3. The set keeps a node shared by two candidates from being awaited
        // twice.
        for (qsizetype j = 0; j < raws.size(); ++j) {
            if (matches[j].isEmpty())
                entry.extras.append(raws[j]);
            else
                for (const QString &node : matches[j])
                    entry.nodes.insert(node);
        }
        // The size before the append is the index the new entry will get. The index must be filled
        // before the entry is moved below, and positions stay valid because entries are never
        // removed or reordered.
        const int position = int(m_entries.size());
        for (const QString &node : std::as_const(entry.nodes))
            m_nodeIndex[node].append(position);
        m_entries.emplace_back(key, std::move(entry));
    }
}

BalancerPingCascade::Entry *BalancerPingCascade::find(const QString &key)
{
    for (auto &[entryKey, entry] : m_entries)
        if (entryKey == key)
            return &entry;
    return nullptr;
}

const BalancerPingCascade::Entry *BalancerPingCascade::find(const QString &key) const
{
    return const_cast<BalancerPingCascade *>(this)->find(key);
}

QStringList BalancerPingCascade::balancerKeys() const
{
    QStringList keys;
    for (const auto &[key, entry] : m_entries)
        keys.append(key);
    return keys;
}

QStringList BalancerPingCascade::extrasOf(const QString &balancerKey) const
{
    const Entry *entry = find(balancerKey);
    return entry ? entry->extras : QStringList();
}

// Callers must count the result in reportedNodes or extraResults first, because complete() reads
// both.
void BalancerPingCascade::offer(const QString &key, Entry &entry, std::optional<int> ms, BalancerPingOutput &out)
{
    // Times of 120, 80 and 95 report 120, then 80, and nothing for 95. A missing, zero or negative
    // time is no latency and only counts towards completion.
    if (ms && *ms > 0 && (!entry.best || *ms < *entry.best)) {
        entry.best = ms;
        entry.emitted = true;
        out.append({key, ms});
    }
    // Reached with emitted still false only if no awaited result brought a usable time; settled
    // then keeps the row from being reported as unanswered again.
    if (!entry.emitted && !entry.settled && entry.complete()) {
        entry.settled = true;
        out.append({key, std::nullopt});
    }
}

BalancerPingOutput BalancerPingCascade::settleEmpty()
{
    BalancerPingOutput out;
    for (auto &[key, entry] : m_entries) {
        // No result will ever arrive for such an entry, so offer would never settle it.
        if (entry.nodes.isEmpty() && entry.extras.isEmpty() && !entry.settled) {
            entry.settled = true;
            out.append({key, std::nullopt});
        }
    }
    return out;
}

BalancerPingOutput BalancerPingCascade::onNodeResult(const QString &nodeKey, std::optional<int> ms)
{
    BalancerPingOutput out;
    // One node can serve several balancers, so a single result may change several rows. An unknown
    // node key yields an empty list and no output.
    for (const int position : m_nodeIndex.value(nodeKey)) {
        auto &[key, entry] = m_entries[size_t(position)];
        if (entry.reportedNodes.contains(nodeKey))
            continue;
        entry.reportedNodes.insert(nodeKey);
        offer(key, entry, ms, out);
    }
    return out;
}

BalancerPingOutput BalancerPingCascade::onExtraResult(const QString &balancerKey, std::optional<int> ms)
{
    BalancerPingOutput out;
    Entry *entry = find(balancerKey);
    // Direct results are counted, not identified, so each extra should deliver exactly one,
    // failures included. Surplus results and unknown balancer keys are dropped.
    if (!entry || entry->extraResults >= entry->extras.size())
        return out;
    ++entry->extraResults;
    offer(balancerKey, *entry, ms, out);
    return out;
}

BalancerPingOutput BalancerPingCascade::finish()
{
    BalancerPingOutput out;
    for (auto &[key, entry] : m_entries) {
        if (!entry.emitted && !entry.settled)
            out.append({key, std::nullopt});
    }
    return out;
}

QString BalancerPingCascade::describe(const QString &balancerKey) const
{
    const Entry *entry = find(balancerKey);
    if (!entry)
        return QStringLiteral("balancer ? key=") + balancerKey;
    const QString outcome = entry->best ? QStringLiteral("ok ") + QString::number(*entry->best) + QStringLiteral("ms")
                                        : QStringLiteral("FAIL");
    // The fromNodes figure counts matched candidates, not nodes: 3 candidates with 1 extra print
    // fromNodes=2 even if those two matched five nodes.
    return QStringLiteral("balancer ") + outcome + QStringLiteral(" candidates=") + QString::number(entry->candidateCount)
        + QStringLiteral(" fromNodes=") + QString::number(entry->candidateCount - entry->extras.size())
        + QStringLiteral(" measured=") + QString::number(entry->extras.size()) + QStringLiteral(" node=") + entry->name;
}

} // namespace mirvo
