/*
 * Provides a subscription with geoip and geosite lists cut down to the codes it uses.
 * prepareForSubscription names the copies after a hash of the tokens' fingerprint and returns at
 * once when they exist; otherwise it waits for ensureOriginals, which unpacks the full lists from
 * the assets, then has cut filter them, and last deletes copies of other code sets. Unpacking and
 * filtering run on worker threads, which hand back log lines and an error text; the awaiting
 * coroutine writes the log and throws. m_originals is shared between calls without a lock, so they
 * belong on one thread.
 */
#include "data/geodata/geodata_store.h"

#include "core/app_assets.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "core/gzip.h"
#include "core/json.h"
#include "core/text_util.h"
#include "data/geodata/geodata_filter.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace mirvo {

namespace {

const QString geoIpAsset = QStringLiteral("assets/geodata/geoip.dat.gz");
const QString geoSiteAsset = QStringLiteral("assets/geodata/geosite.dat.gz");
const QString versionAsset = QStringLiteral("assets/geodata/version.json");

// A link planted on the way is refused: what follows writes and deletes in this folder.
void ensureFolder(const QString &folder)
{
    int error = 0;
    if (!DataFolder::open(folder, true, &error))
        throw AppError(QStringLiteral("Cannot create folder %1 (%2)").arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void unpackAsset(const GeodataStore::AssetLoader &loader, const QString &asset, const QString &target)
{
    const auto packed = loader(asset);
    if (!packed)
        throw AppError(QStringLiteral("Asset %1 is missing").arg(asset));
    const auto bytes = gzipDecompress(*packed);
    if (!bytes)
        throw AppError(QStringLiteral("Asset %1 is not a gzip stream").arg(asset));
    // The target is written once decompression has succeeded, so a damaged asset leaves an earlier
    // list in place.
    GeodataStore::writeAtomic(target, *bytes);
}

// Runs on a worker thread: everything it needs comes in by value.
GeodataStore::OriginalsOutcome unpackOriginals(const QString &folder, const GeodataStore::AssetLoader &loader)
{
    GeodataStore::OriginalsOutcome outcome;
    outcome.folder = folder;
    // Errors come back as text instead of leaving the worker as exceptions, so the lines gathered
    // before a failure still reach the log.
    try {
        ensureFolder(folder);
        const QString version = GeodataStore::assetVersionText(loader(versionAsset));
        const QString versionFile = folder + QStringLiteral("/version.txt");
        const QString geoIp = folder + QStringLiteral("/geoip.dat");
        const QString geoSite = folder + QStringLiteral("/geosite.dat");
        // Unpacking is skipped when both lists exist and the recorded version equals the asset's.
        // Without a readable asset version there is nothing to compare, so the lists are unpacked
        // again.
        if (!version.isEmpty() && QFileInfo::exists(versionFile) && QFileInfo::exists(geoIp)
            && QFileInfo::exists(geoSite) && trimText(QString::fromUtf8(readWhole(versionFile))) == version)
            return outcome;

        outcome.logLines.append(QStringLiteral("распаковка полных баз (версия %1)")
                                    .arg(version.isEmpty() ? QStringLiteral("неизвестна") : version));
        unpackAsset(loader, geoIpAsset, geoIp);
        unpackAsset(loader, geoSiteAsset, geoSite);
        // Written last: if unpacking stops halfway after an update, the old or missing version
        // text does not match, and the next run unpacks again.
        if (!version.isEmpty())
            GeodataStore::writeAtomic(versionFile, version.toUtf8());
        outcome.logLines.append(QStringLiteral("распаковано: geoip %1 б, geosite %2 б")
                                    .arg(QFileInfo(geoIp).size())
                                    .arg(QFileInfo(geoSite).size()));
    } catch (const AppError &error) {
        outcome.error = error.message();
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

struct CutOutcome {
    QString error;
    QStringList logLines;
};

CutOutcome cutOnWorker(const QStringList &codes, const QString &kind, const QString &original,
    const QString &subscriptionId, const QString &target)
{
    CutOutcome outcome;
    try {
        const QByteArray bytes = readWhole(original);
        // Measures the filtering alone, without reading or writing.
        QElapsedTimer timer;
        timer.start();
        const GeodataFilterResult filtered = GeodataFilter::keepOnly(bytes, codes);
        const qint64 elapsedMs = timer.elapsed();
        // An unrecognised list is stored whole, so the subscription still gets a list to work
        // with. That copy counts as existing from then on and is not cut again while it stands.
        if (filtered.bailedOut) {
            outcome.logLines.append(kind + QStringLiteral(": формат не распознан, кладём полную базу"));
            GeodataStore::writeAtomic(target, bytes);
            return outcome;
        }
        // Absent codes are no error: the entries that were found are written, and when there are
        // none the copy is an empty file.
        if (!filtered.missing.isEmpty()) {
            outcome.logLines.append(QStringLiteral("%1 [%2]: в базе нет категорий %3")
                                        .arg(kind, subscriptionId, filtered.missing.join(QStringLiteral(", "))));
        }
        GeodataStore::writeAtomic(target, filtered.output);
        outcome.logLines.append(QStringLiteral("%1 [%2]: %3 → %4 б за %5 мс, категорий %6")
                                    .arg(kind, subscriptionId)
                                    .arg(bytes.size())
                                    .arg(filtered.output.size())
                                    .arg(elapsedMs)
                                    .arg(filtered.kept.size()));
    } catch (const AppError &error) {
        outcome.error = error.message();
    }
    return outcome;
}

// Deletes the copies of other code sets; a file that cannot be deleted is skipped, and so is
// the whole folder when a link stands on the way to it.
void dropOtherVersions(const QString &folder, const QString &key)
{
    const std::optional<DataFolder> dir = DataFolder::open(folder, false);
    if (!dir)
        return;
    // The dots on both sides match the key as a whole part of the name: for the key e40c292c,
    // geoip.e40c292c.dat stays and geoip.811c9dc5.dat goes. Names not ending in .dat are left
    // alone.
    const QString keep = QLatin1Char('.') + key + QLatin1Char('.');
    for (const QString &name : dir->fileNames()) {
        if (name.endsWith(QLatin1String(".dat")) && !name.contains(keep))
            dir->remove(name);
    }
}

} // namespace

// One unpacking run, shared by the callers waiting for it. The shared pointer keeps it alive for
// them after ensureOriginals drops it on failure, and reported lets its log lines appear once.
struct GeodataStore::PendingOriginals {
    QFuture<OriginalsOutcome> future;
    bool reported = false;
};

GeodataStore::GeodataStore() : GeodataStore(GeodataStoreOptions {}) { }

GeodataStore::GeodataStore(GeodataStoreOptions options) : m_options(std::move(options))
{
    // The loader is called later from a worker thread, so a custom one must work there.
    if (!m_options.loadAsset)
        m_options.loadAsset = AppAssets::load;
}

GeodataStore &GeodataStore::instance()
{
    static GeodataStore store;
    return store;
}

QString GeodataStore::rootFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/geodata");
}

QString GeodataStore::originalsFolder()
{
    return rootFolder() + QStringLiteral("/originals");
}

QString GeodataStore::subscriptionFolder(const QString &subscriptionId)
{
    return rootFolder() + QStringLiteral("/subs/") + subscriptionId;
}

bool GeodataStore::isUsableSubscriptionId(const QString &subscriptionId)
{
    // The id becomes one folder name below subs. An empty id or a single dot would mean subs
    // itself, two dots the whole geodata folder, and a slash some other place, which
    // clearSubscription would then ask to delete.
    return !subscriptionId.isEmpty() && subscriptionId != QLatin1String(".") && subscriptionId != QLatin1String("..")
        && !subscriptionId.contains(QLatin1Char('/')) && !subscriptionId.contains(QLatin1Char('\\'));
}

QString GeodataStore::keyOf(const QString &fingerprint)
{
    // FNV-1a over UTF-16 units, not bytes, wrapping at 32 bits: each unit is mixed in by xor
    // before the multiplication. The text "a" gives e40c292c and an empty one 811c9dc5; leading
    // zeros are kept, so the key has eight digits. Changing the calculation renames the copies,
    // and they would be cut anew.
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : fingerprint) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString GeodataStore::assetVersionText(const std::optional<QByteArray> &versionJson)
{
    if (!versionJson)
        return {};
    const auto json = parseJsonBytes(*versionJson);
    if (!json || !json->is_object())
        return {};
    // Digests "ab" and "cd" give "ab:cd"; with the geosite member absent the text is "ab:". A
    // member that is not an object makes the entire text empty, which unpackOriginals takes as an
    // unknown version.
    QString parts[2];
    const char *kinds[2] = {"geoip", "geosite"};
    for (int i = 0; i < 2; ++i) {
        const Json *member = jsonMember(*json, kinds[i]);
        if (!member)
            continue;
        if (!member->is_object())
            return {};
        const Json *sha = jsonMember(*member, "sha256");
        if (sha && sha->is_string())
            parts[i] = fromStdString(sha->get<std::string>());
    }
    return parts[0] + QLatin1Char(':') + parts[1];
}

void GeodataStore::writeAtomic(const QString &target, const QByteArray &bytes)
{
    // Read by the core, which runs as the same user; nothing secret in them.
    if (const auto failure = writeFileAtomically(target, bytes, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(target, describeWriteFailure(*failure, QFileInfo(target).fileName())));
}

void GeodataStore::log(const QString &message) const
{
    const QString line = QStringLiteral("geodata: ") + message;
    if (m_options.log)
        m_options.log(line);
    else
        qInfo().noquote() << line;
}

QCoro::Task<QString> GeodataStore::ensureOriginals()
{
    // Callers arriving while a run is under way join it, so this store does not unpack twice into
    // the same folder at once. A successful run is kept for the store's lifetime, and the files
    // are not checked again.
    if (!m_originals) {
        auto pending = std::make_shared<PendingOriginals>();
        pending->future = QtConcurrent::run(unpackOriginals, originalsFolder(), m_options.loadAsset);
        m_originals = pending;
    }
    // Held locally, because another caller can reset m_originals while this one is suspended.
    const std::shared_ptr<PendingOriginals> pending = m_originals;
    QFuture<OriginalsOutcome> future = pending->future;
    co_await future;
    const OriginalsOutcome outcome = future.result();
    if (!pending->reported) {
        pending->reported = true;
        for (const QString &line : outcome.logLines)
            log(line);
    }
    if (!outcome.error.isEmpty()) {
        // Cleared so that the next call tries again. The comparison spares a newer run, which
        // another caller may have started after resuming first from the same failure.
        if (m_originals == pending)
            m_originals.reset();
        throw AppError(outcome.error);
    }
    co_return outcome.folder;
}

QCoro::Task<void> GeodataStore::cut(
    QStringList codes, QString kind, QString original, QString subscriptionId, QString target)
{
    QFuture<CutOutcome> future = QtConcurrent::run(cutOnWorker, codes, kind, original, subscriptionId, target);
    co_await future;
    const CutOutcome outcome = future.result();
    // Logged before the throw, so that the lines leading up to a failure are not lost.
    for (const QString &line : outcome.logLines)
        log(line);
    if (!outcome.error.isEmpty())
        throw AppError(outcome.error);
}

QCoro::Task<std::optional<GeodataPaths>> GeodataStore::prepareForSubscription(
    QString subscriptionId, GeodataTokens tokens)
{
    // Without codes there is nothing to cut, and not even the folder is made.
    if (tokens.site().isEmpty() && tokens.ip().isEmpty())
        co_return std::nullopt;
    if (!isUsableSubscriptionId(subscriptionId))
        throw ArgumentError(QStringLiteral("Invalid subscription id"), QStringLiteral("subscriptionId"));

    const QString folder = subscriptionFolder(subscriptionId);
    ensureFolder(folder);
    const QString key = keyOf(tokens.fingerprint());
    const QString geoIpTarget = folder + QStringLiteral("/geoip.") + key + QStringLiteral(".dat");
    const QString geoSiteTarget = folder + QStringLiteral("/geosite.") + key + QStringLiteral(".dat");
    const bool needIp = !tokens.ip().isEmpty();
    const bool needSite = !tokens.site().isEmpty();
    // A kind without codes gets no path, although its target name was built above.
    const GeodataPaths paths {
        needIp ? std::optional(geoIpTarget) : std::nullopt, needSite ? std::optional(geoSiteTarget) : std::nullopt};

    // The copies are named after the codes, so existing ones are current.
    if ((!needIp || QFileInfo::exists(geoIpTarget)) && (!needSite || QFileInfo::exists(geoSiteTarget)))
        co_return paths;

    auto originalsTask = ensureOriginals();
    const QString originals = co_await originalsTask;
    // Checked again after the wait: another call may have made the copy meanwhile, or just the
    // other kind was missing.
    if (needIp && !QFileInfo::exists(geoIpTarget)) {
        auto cutTask = cut(tokens.ip(), QStringLiteral("geoip"), originals + QStringLiteral("/geoip.dat"),
            subscriptionId, geoIpTarget);
        co_await cutTask;
    }
    if (needSite && !QFileInfo::exists(geoSiteTarget)) {
        auto cutTask = cut(tokens.site(), QStringLiteral("geosite"), originals + QStringLiteral("/geosite.dat"),
            subscriptionId, geoSiteTarget);
        co_await cutTask;
    }
    // Reached when the needed cuts have succeeded, so a failure leaves the older copies in place.
    dropOtherVersions(folder, key);
    co_return paths;
}

QCoro::Task<void> GeodataStore::clearSubscription(QString subscriptionId)
{
    // An unusable id is ignored here instead of raising an error, as prepareForSubscription makes
    // no folder for one. The unpacked originals stay, since other subscriptions are cut from them.
    if (!isUsableSubscriptionId(subscriptionId))
        co_return;
    // A link planted in the data folder is removed as a link, never followed.
    removeBelowWithoutFollowingLinks(AppPaths::applicationSupport(), QStringLiteral("geodata/subs/") + subscriptionId);
    co_return;
}

} // namespace mirvo
