#pragma once

// One subscription the user has added: where it came from, what it parsed into, when it was
// fetched and the body it was parsed from. The subscription cache stores a list of them.

#include "core/iso_time.h"
#include "core/json.h"
#include "domain/subscription_models.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo {

// Hexadecimal microseconds since the epoch followed by 16 random bits in hexadecimal, unpadded.
QString generateSubscriptionId();

// What SubscriptionEntry::copyWith replaces; an absent member keeps the old value.
struct SubscriptionEntryChanges {
    std::optional<ParsedSubscription> parsed = {};
    std::optional<PreciseTime> fetchedAt = {};
    std::optional<bool> isOriginal = {};
    std::optional<QByteArray> sourceBody = {};
};

struct SubscriptionEntry {
    QString id = {};
    QString url = {}; // empty for a subscription pasted or scanned as a body
    ParsedSubscription parsed = {};
    PreciseTime fetchedAt = {}; // UTC
    bool isOriginal = false; // the account's own subscription
    // The body as UTF-8 (see normalizedUtf8): a large one is kept at half the size of a text.
    std::optional<QByteArray> sourceBody = {};

    // Throws TypeError when a member has the wrong JSON type.
    static SubscriptionEntry fromJson(const Json &json);
    Json toJson() const;

    SubscriptionEntry copyWith(const SubscriptionEntryChanges &changes) const;

    // The profile title, else the URL's host, else "Подписка"; followed by "-" and the file
    // name the server gave the body, when it gave one.
    QString displayTitle() const;

    // The hexadecimal microsecond part of generateSubscriptionId alone.
    static QString _generateId();

    bool operator==(const SubscriptionEntry &) const = default;
};

} // namespace mirvo
