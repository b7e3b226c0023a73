#pragma once

// Finding a server of a subscription again: by stable key, by host id, or by its host
// fingerprint (address, port and Reality public key).

#include "domain/subscription_models.h"

#include <QString>
#include <optional>

namespace mirvo {

// Only a key held by exactly one server finds it.
std::optional<SubscriptionServer> findServerByStableKey(const ParsedSubscription &parsed, const QString &key);
std::optional<SubscriptionServer> findServerByHostId(const ParsedSubscription &parsed, qint64 id);
// Only `host`, `port` and `raw` of the fingerprint are read.
std::optional<SubscriptionServer> findServerByFingerprint(
    const ParsedSubscription &parsed, const SubscriptionServer &fingerprint);

bool hostFingerprintsEqual(const SubscriptionServer &a, const SubscriptionServer &b);

// The Reality public key of a share link ("pbk") or an outbound; the empty text when none.
QString hostPublicKeyFromRaw(const QString &raw);

} // namespace mirvo
