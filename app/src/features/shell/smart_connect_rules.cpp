/*
 * Picks a server from measured ping times and turns the state of the search into a progress
 * fraction. Both functions depend on their arguments alone.
 */
#include "features/shell/smart_connect_rules.h"

#include "core/text_util.h"

#include <algorithm>

namespace mirvo {

std::optional<QString> smartConnectPick(
    const QList<SubscriptionServer> &candidates, const PingMsByRaw &pingMsByRaw, bool preferRegular)
{
    struct Answered {
        QString key;
        int ms = 0;
        bool mobile = false;
    };
    QList<Answered> answered;
    for (const SubscriptionServer &server : candidates) {
        // Times are looked up by the trimmed raw text, and that trimmed key is also what the
        // caller gets back.
        const QString key = trimText(server.raw);
        const std::optional<int> ms = pingMsByRaw.value(key);
        if (ms && *ms > 0)
            answered.append({key, *ms, server.mobileAccessMatchedField().has_value()});
    }
    // Mobile servers are dropped only if a regular one answered; otherwise they remain and the
    // fastest of them wins.
    if (preferRegular && std::any_of(answered.cbegin(), answered.cend(), [](const Answered &a) { return !a.mobile; }))
        answered.removeIf([](const Answered &a) { return a.mobile; });
    const Answered *best = nullptr;
    for (const Answered &a : answered) {
        if (!best || a.ms < best->ms)
            best = &a;
    }
    return best ? std::optional<QString>(best->key) : std::nullopt;
}

double smartConnectProgress(SmartConnectPhase phase, int answered, int candidates)
{
    if (phase == SmartConnectPhase::connecting)
        return 1.0;
    // With 4 candidates, 3 answers give 0.6 and all 4 give 0.8.
    if (phase == SmartConnectPhase::searching && candidates > 0)
        return std::clamp(double(answered) / double(candidates + 1), 0.0, 1.0);
    return 0.0;
}

} // namespace mirvo
