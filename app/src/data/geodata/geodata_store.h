#pragma once

// Per-subscription copies of the shipped geoip/geosite lists holding only the codes the
// subscription's configuration uses. The full lists are unpacked once from the gzip assets into
// "<support>/geodata/originals"; the copies live in "<support>/geodata/subs/<id>" and are named
// after the codes, so a changed configuration simply gets new files.

#include "data/geodata/geodata_token_scanner.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

struct GeodataPaths {
    std::optional<QString> geoIpPath; // none when the configuration uses no geoip code
    std::optional<QString> geoSitePath; // none when it uses no geosite code

    bool operator==(const GeodataPaths &) const = default;
};

// The bytes of an asset ("assets/geodata/geoip.dat.gz"); nothing when it cannot be read.
using GeodataAssetLoader = std::function<std::optional<QByteArray>(const QString &assetPath)>;
using GeodataLogSink = std::function<void(const QString &line)>;

struct GeodataStoreOptions {
    GeodataAssetLoader loadAsset = {}; // default: the assets beside the app library
    GeodataLogSink log = {}; // default: the debug output
};

class GeodataStore {
public:
    using AssetLoader = GeodataAssetLoader;

    GeodataStore();
    explicit GeodataStore(GeodataStoreOptions options);

    // The process's store.
    static GeodataStore &instance();

    // Paths of trimmed copies for these codes; none when there are no codes. Errors of folders,
    // assets, reading or writing reach the caller.
    QCoro::Task<std::optional<GeodataPaths>> prepareForSubscription(QString subscriptionId, GeodataTokens tokens);
    // The originals folder with both full lists unpacked and current. Concurrent callers share
    // one unpacking; a failed one is forgotten, so the next call tries again.
    QCoro::Task<QString> ensureOriginals();
    // Deletes the subscription's copies; never fails.
    QCoro::Task<void> clearSubscription(QString subscriptionId);

    static QString rootFolder();
    static QString originalsFolder();
    static QString subscriptionFolder(const QString &subscriptionId);
    // An id names a folder of its own: empty ids, "." and "..", and ids with a path separator
    // are refused, so a damaged cache entry cannot point outside the store.
    static bool isUsableSubscriptionId(const QString &subscriptionId);
    // 32-bit FNV-1a over the UTF-16 units of the fingerprint, as 8 lower-case hex digits.
    static QString keyOf(const QString &fingerprint);
    // "geoip:sha256:geosite:sha256"-like version text of the assets; empty when unreadable.
    static QString assetVersionText(const std::optional<QByteArray> &versionJson);

    // Writes through a new file beside it and a rename, so a reader never sees half a file; a
    // link in the data folders is never written through.
    static void writeAtomic(const QString &target, const QByteArray &bytes);

    struct OriginalsOutcome {
        QString folder;
        QString error; // empty on success
        QStringList logLines;
    };

private:
    void log(const QString &message) const;
    QCoro::Task<void> cut(QStringList codes, QString kind, QString original, QString subscriptionId, QString target);

    GeodataStoreOptions m_options;
    struct PendingOriginals;
    std::shared_ptr<PendingOriginals> m_originals;
};

} // namespace mirvo
