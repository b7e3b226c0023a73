#pragma once

// One subscription the user has added: where it came from, what it parsed into, when it was
// fetched and the body it was parsed from. The subscription cache stores a list of them.

#include "core/iso_time.h"
#include "core/json.h"
#include "domain/subscription_models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace mirvo {

// A subscription's body as it was served, kept compressed: only writing the cache and exporting
// the subscription read it, while a large one (tens of megabytes of base64) would otherwise stay
// in memory whole for as long as the subscription is listed. Its fastest level takes about a
// tenth of a second for 40 MB and keeps a fifth of it.
class CompressedBody {
public:
    CompressedBody() = default;
    explicit CompressedBody(QByteArrayView bytes);
    CompressedBody(const QByteArray &bytes) : CompressedBody(QByteArrayView(bytes)) { } // NOLINT: reads as the bytes
    CompressedBody(const char *bytes) : CompressedBody(QByteArrayView(bytes)) { } // NOLINT: reads as the bytes

    QByteArray bytes() const;
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // The same bytes compress alike.
    bool operator==(const CompressedBody &other) const
    {
        return m_size == other.m_size && m_stored == other.m_stored && m_compressed == other.m_compressed;
    }

private:
    QByteArray m_compressed;
    qsizetype m_size = 0;
    bool m_stored = false; // kept as it is: the compression failed
};

// Hexadecimal microseconds since the epoch followed by 16 random bits in hexadecimal, unpadded.
QString generateSubscriptionId();

// What SubscriptionEntry::copyWith replaces; an absent member keeps the old value.
struct SubscriptionEntryChanges {
    std::optional<ParsedSubscription> parsed = {};
    std::optional<PreciseTime> fetchedAt = {};
    std::optional<bool> isOriginal = {};
    std::optional<CompressedBody> sourceBody = {};
};

struct SubscriptionEntry {
    QString id = {};
    QString url = {}; // empty for a subscription pasted or scanned as a body
    ParsedSubscription parsed = {};
    PreciseTime fetchedAt = {}; // UTC
    bool isOriginal = false; // the account's own subscription
    // The body as UTF-8 (see normalizedUtf8), compressed.
    std::optional<CompressedBody> sourceBody = {};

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
