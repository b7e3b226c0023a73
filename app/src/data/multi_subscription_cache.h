#pragma once

// All the user's subscriptions in one file, "multi_subs_v1.json" in the application-support
// folder. Reading, decoding, encoding and writing run off the UI thread: a cache of 100,000
// servers takes seconds. Writes are queued one behind the other; each goes to a
// temporary file in the same folder that is flushed to disk and then renamed over the cache,
// so an interrupted write leaves the previous file whole. Loading migrates the single
// subscription of "subscription_cache_v10.json" when the cache holds nothing usable.

#include "domain/subscription_entry.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>

namespace mirvo {

class MultiSubscriptionCache {
public:
    static inline const QString fileName = QStringLiteral("multi_subs_v1.json");
    static inline const QString legacyFileName = QStringLiteral("subscription_cache_v10.json");

    MultiSubscriptionCache();

    // The stored entries in file order; never fails for a missing or unreadable file. Fails only
    // when a migrated legacy entry cannot be saved. Damage costs only what is damaged: a server
    // that does not read is left out, an entry whose own fields do not read keeps its id and URL
    // (see entriesToFetchAgain), and the damaged file is kept aside as "<name>.corrupt".
    QCoro::Task<QList<SubscriptionEntry>> load();

    // Writes the whole list once the writes queued before it have finished; fails with AppError
    // when this write fails (later writes run all the same).
    QCoro::Task<void> save(QList<SubscriptionEntry> entries);

    // Deletes the cache file once the queued writes have finished; failures are ignored.
    QCoro::Task<void> clear();

    static QString path();
    static QString legacyPath();

    // Whether an entry with this parse is worth a place in the list: servers, or what its
    // provider says instead of them. Anything else was a failed import; reading drops it.
    static bool keeps(const ParsedSubscription &parsed);

    // The time a damaged entry kept only by its URL is stored with until a fetch succeeds: such
    // an entry is kept by every later read, so its URL outlives a fetch that fails.
    static PreciseTime neverFetched();
    static bool awaitsFetch(const SubscriptionEntry &entry);

    // The entries the last load found damaged (servers that did not read, or an entry kept by
    // its URL alone) and that have a URL to fetch them from again.
    QStringList entriesToFetchAgain() const;

private:
    static std::optional<SubscriptionEntry> migrateLegacy(const QByteArray &legacyBytes);

    // Completes when the last queued write has finished, whatever its outcome.
    QFuture<void> m_writeChain;
    // Shared with a load in flight: the load resumes after its worker, possibly once this cache
    // is gone, and writes only here.
    std::shared_ptr<QStringList> m_fetchAgain = std::make_shared<QStringList>();
};

} // namespace mirvo
