#pragma once

// The latency of a balancer row is the best latency among its candidates. Candidates that are
// also ordinary servers (nodes) of the same sweep are measured anyway, so a balancer takes its
// time from those node rows as their results arrive and only the candidates that match no node
// are measured on their own. Every operation answers the balancer rows whose display changes now.

#include "domain/subscription_models.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mirvo {

using PingKeyFn = std::function<QString(const SubscriptionServer &)>;
// Balancer row key → its time now (none: no answer), only for rows that change.
using BalancerPingOutput = QList<std::pair<QString, std::optional<int>>>;

class BalancerPingCascade {
public:
    BalancerPingCascade(const QList<SubscriptionServer> &balancers, const PingKeyFn &keyOf,
        const QList<SubscriptionServer> &nodes);

    QStringList balancerKeys() const;
    // Candidates of one balancer measured directly.
    QStringList extrasOf(const QString &balancerKey) const;

    // Balancers with nothing to match or measure: no answer at once.
    BalancerPingOutput settleEmpty();
    // A node's first result counts; a second one is ignored.
    BalancerPingOutput onNodeResult(const QString &nodeKey, std::optional<int> ms);
    BalancerPingOutput onExtraResult(const QString &balancerKey, std::optional<int> ms);
    // Every balancer still without an answer gets none.
    BalancerPingOutput finish();
    // "balancer ok 80ms candidates=3 fromNodes=3 measured=0 node=<name>".
    QString describe(const QString &balancerKey) const;

private:
    struct Entry {
        QString name;
        int candidateCount = 0;
        QSet<QString> nodes;
        QStringList extras;
        QSet<QString> reportedNodes;
        int extraResults = 0;
        std::optional<int> best;
        bool emitted = false;
        bool settled = false;

        bool complete() const { return reportedNodes.size() >= nodes.size() && extraResults >= extras.size(); }
    };
    void offer(const QString &key, Entry &entry, std::optional<int> ms, BalancerPingOutput &out);

    std::vector<std::pair<QString, Entry>> m_entries; // in the order of the balancer servers
    QMap<QString, QList<int>> m_nodeIndex; // node row key → positions in m_entries
    Entry *find(const QString &key);
    const Entry *find(const QString &key) const;
};

// One list of matching node row keys per candidate raw text, in order (empty: no match). A JSON
// candidate matches a node with the same outbound first; any candidate falls back to a node with
// the same host (case and blanks ignored) and port (443 when a node has none).
QList<QStringList> matchBalancerCandidatesToNodes(const QList<BalancerCandidate> &candidates,
    const QStringList &candidateRaws, const PingKeyFn &keyOf, const QList<SubscriptionServer> &nodes);

// The outbound JSON with the keys that do not change where it goes ("tag", "remarks", "mux", …)
// removed and every object's keys sorted; none for anything that is not a JSON object.
std::optional<QString> _canonicalOutbound(const QString &raw);

} // namespace mirvo
