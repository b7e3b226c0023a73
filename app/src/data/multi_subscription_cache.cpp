#include "data/multi_subscription_cache.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/stable_selection_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// Runs on a worker thread. `write` hands the file its text piece by piece and answers false when
// a piece could not be written. The empty text on success, else what went wrong.
QString writeReplacing(const QString &path, const std::function<bool(QSaveFile &)> &write)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The cache holds subscription tokens and server credentials: owner-only, from the first
    // byte on (the temporary file becomes the cache by a rename).
    if (!makeOwnerOnlyFolder(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return QStringLiteral("cannot restrict the file to its owner");
    }
    if (!write(file) || !file.flush() || ::fsync(file.handle()) != 0) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason.isEmpty() ? QStringLiteral("write failed") : reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

// Writes the cache text, the compact form of {"version":1,"subscriptions":[…]}, one server at a
// time in pieces of about a megabyte: the text of a large subscription is never whole in memory,
// let alone its document (several times the size of its text). False when a piece could not be
// written.
bool writeEncoded(QIODevice &file, const QList<SubscriptionEntry> &entries)
{
    constexpr size_t kPieceBytes = 1 << 20;
    bool written = true;
    const auto writePiece = [&](std::string &piece) {
        written = written && file.write(piece.data(), qint64(piece.size())) == qint64(piece.size());
        piece.clear();
    };
    std::string out = R"({"version":1,"subscriptions":[)";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        const SubscriptionEntry &entry = entries.at(i);
        SubscriptionEntry withoutServers = entry;
        withoutServers.parsed.servers.clear();
        const Json json = withoutServers.toJson();
        appendJsonCompact(out, json, &json.at("parsed").at("servers"), [&](std::string &text) {
            text += '[';
            for (qsizetype j = 0; j < entry.parsed.servers.size(); ++j) {
                if (j > 0)
                    text += ',';
                appendJsonCompact(text, entry.parsed.servers.at(j).toJson());
                if (text.size() >= kPieceBytes)
                    writePiece(text);
            }
            text += ']';
        });
    }
    out += "]}";
    writePiece(out);
    return written;
}

std::optional<QByteArray> readCacheFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read at the file's size: readAll grows its buffer by doubling, which for a large cache
    // reserves twice its size. Whatever the file gained since its size was read follows.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    const qint64 read = file.read(bytes.data(), bytes.size());
    if (read < 0)
        return std::nullopt;
    bytes.truncate(read);
    bytes += file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Runs on a worker thread. Keeps a copy of a damaged cache beside it before the next save
// replaces it; a file that cannot even be read is moved aside instead. The copy is owner-only,
// as the cache is. The path of the copy, or the empty text when none could be made.
QString keepAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".corrupt");
    QFile::remove(aside);
    if (!QFile::copy(path, aside) && !QFile::rename(path, aside))
        return {};
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return aside;
}

QCoro::Task<void> keepAsideAndLog(QString path, QString what)
{
    QFuture<QString> copy = QtConcurrent::run(keepAside, path);
    const QString aside = co_await copy;
    VpnSystemLog::instance().append(aside.isEmpty()
            ? QStringLiteral("subscription cache: %1, and no copy could be kept").arg(what)
            : QStringLiteral("subscription cache: %1, kept as %2").arg(what, QFileInfo(aside).fileName()));
}

bool numberEquals(const Json *value, double expected)
{
    return value && value->is_number() && value->get<double>() == expected;
}

bool worthKeeping(const ParsedSubscription &parsed)
{
    return !parsed.servers.isEmpty() || parsed.hasEmptyProfileMessages() || parsed.isRecognizedWithoutHosts();
}

struct CacheContents {
    // The usable entries; nothing when the legacy migration has to answer instead (not a cache
    // document, or entries of which none is usable).
    std::optional<QList<SubscriptionEntry>> entries;
    // What is wrong with the file when it is damaged: not a cache document, or entries that do
    // not read. Empty for a sound file.
    QString damage;
};

// Lets the file's bytes go once they are read, before the entries are made.
CacheContents entriesOf(QByteArray &&bytes)
{
    const auto document = parseJsonBytes(std::exchange(bytes, {}));
    if (!document || !document->is_object() || !numberEquals(jsonMember(*document, "version"), 1))
        return {std::nullopt, QStringLiteral("not a cache document of version 1")};
    const Json *stored = jsonMember(*document, "subscriptions");
    if (!stored || !stored->is_array())
        return {std::nullopt, QStringLiteral("no subscription list")};

    QList<SubscriptionEntry> kept;
    int unreadable = 0;
    for (const Json &element : *stored) {
        if (!element.is_object())
            continue;
        // One damaged entry must not take the others with it: it is skipped like any element
        // that is not an entry.
        std::optional<SubscriptionEntry> entry;
        try {
            entry = SubscriptionEntry::fromJson(element);
        } catch (const std::exception &) {
            ++unreadable;
            continue;
        }
        if (!worthKeeping(entry->parsed))
            continue;
        entry->parsed = repairParsedStableKeys(entry->parsed);
        kept.append(std::move(*entry));
    }
    const QString damage
        = unreadable > 0 ? QStringLiteral("%1 unreadable entries skipped").arg(unreadable) : QString();
    if (kept.isEmpty() && !stored->empty())
        return {std::nullopt, damage};
    return {std::move(kept), damage};
}

} // namespace

MultiSubscriptionCache::MultiSubscriptionCache() : m_writeChain(QtFuture::makeReadyFuture()) { }

QString MultiSubscriptionCache::path()
{
    return AppPaths::supportFile(fileName);
}

QString MultiSubscriptionCache::legacyPath()
{
    return AppPaths::supportFile(legacyFileName);
}

QCoro::Task<void> MultiSubscriptionCache::save(QList<SubscriptionEntry> entries)
{
    const QString target = path();
    // The write waits for the one before it, whatever that one's outcome: writes report their
    // failure as a text, so the chain itself never fails. The text is written there too: for a
    // large subscription it takes longer than a frame.
    QFuture<QString> write = m_writeChain.then(QtFuture::Launch::Async, [target, entries]() {
        try {
            return writeReplacing(target, [&entries](QSaveFile &file) { return writeEncoded(file, entries); });
        } catch (const std::exception &error) { // the unfinished file is dropped, the cache stays whole
            return QStringLiteral("cannot write the subscriptions: %1").arg(QString::fromUtf8(error.what()));
        }
    });
    m_writeChain = write.then([](const QString &) {});
    const QString failure = co_await write;
    if (!failure.isEmpty())
        throw AppError(QStringLiteral("cannot write %1: %2").arg(fileName, failure));
}

QCoro::Task<QList<SubscriptionEntry>> MultiSubscriptionCache::load()
{
    QFuture<void> queued = m_writeChain;
    co_await queued;

    const QString file = path();
    if (QFileInfo::exists(file)) {
        // Read and decoded on a worker: the cache of a large subscription takes far longer than a
        // frame to decode.
        QFuture<CacheContents> read = QtConcurrent::run([file] {
            auto bytes = readCacheFile(file);
            return bytes ? entriesOf(std::move(*bytes)) : CacheContents {std::nullopt, QStringLiteral("unreadable")};
        });
        CacheContents contents = co_await read;
        if (!contents.damage.isEmpty()) {
            // Before any save can overwrite what could not be read.
            auto aside = keepAsideAndLog(file, contents.damage);
            co_await aside;
        }
        if (contents.entries)
            co_return std::move(*contents.entries);
    }

    std::optional<SubscriptionEntry> migrated;
    if (const QString legacyFile = legacyPath(); QFileInfo::exists(legacyFile)) {
        QFuture<std::optional<SubscriptionEntry>> read = QtConcurrent::run([legacyFile] {
            const auto legacy = readCacheFile(legacyFile);
            return legacy ? migrateLegacy(*legacy) : std::nullopt;
        });
        migrated = co_await read;
    }
    if (!migrated)
        co_return QList<SubscriptionEntry>();
    QList<SubscriptionEntry> entries {*migrated};
    auto write = save(entries);
    co_await write;
    co_return entries;
}

QCoro::Task<void> MultiSubscriptionCache::clear()
{
    QFuture<void> queued = m_writeChain;
    co_await queued;
    QFile::remove(path());
}

std::optional<SubscriptionEntry> MultiSubscriptionCache::migrateLegacy(const QByteArray &bytes)
{
    try {
        const auto document = parseJsonBytes(bytes);
        if (!document || !document->is_object() || !numberEquals(jsonMember(*document, "version"), 10))
            return std::nullopt;
        const Json *parsed = jsonMember(*document, "parsed");
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        SubscriptionEntry entry;
        entry.parsed = repairParsedStableKeys(ParsedSubscription::fromJson(*parsed));
        if (entry.parsed.servers.isEmpty())
            return std::nullopt;
        // The old file's URL and time read as an entry's would.
        Json fields = Json::object();
        if (const Json *url = jsonMember(*document, "subscriptionUrl"))
            fields["url"] = *url;
        if (const Json *fetchedAt = jsonMember(*document, "fetchedAt"))
            fields["fetchedAt"] = *fetchedAt;
        const SubscriptionEntry read = SubscriptionEntry::fromJson(fields);
        entry.id = generateSubscriptionId();
        entry.url = trimText(read.url);
        entry.fetchedAt = read.fetchedAt;
        return entry;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace mirvo
