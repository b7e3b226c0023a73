#include "data/multi_subscription_cache.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/stable_selection_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// Runs on a worker thread. `write` hands the file its text piece by piece and answers false when
// a piece could not be written. The empty text on success, else what went wrong.
QString writeReplacing(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    // The cache holds subscription tokens and server credentials: owner-only, from the first
    // byte on (the temporary file becomes the cache by a rename), and never written through a
    // link planted in its place.
    const QFileInfo target(path);
    int error = 0;
    const std::optional<DataFolder> folder = DataFolder::open(target.absolutePath(), true, &error);
    if (!folder || !folder->restrictToOwner())
        return QStringLiteral("cannot create the folder %1").arg(target.absolutePath());
    QString temporary;
    const int fd = folder->createTemporary(target.fileName(), S_IRUSR | S_IWUSR, &temporary);
    if (fd < 0)
        return describeWriteFailure({errno}, target.fileName());
    QFile file;
    bool written = false;
    try {
        written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && write(file) && file.flush();
    } catch (...) {
        file.close();
        ::close(fd);
        folder->remove(temporary);
        throw;
    }
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        ::close(fd);
        folder->remove(temporary);
        return reason.isEmpty() ? QStringLiteral("write failed") : reason;
    }
    if (const auto failure = folder->commit(fd, temporary, target.fileName()))
        return describeWriteFailure(*failure, target.fileName());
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
// as the cache is. A copy kept earlier stays: the first damage is the one that took the most
// (after it the program saves what little it still has, and a second read error would copy
// only that). The log line says what became of the file.
QString keepAside(const QString &path, const QString &what)
{
    const QString aside = path + QStringLiteral(".corrupt");
    const QString asideName = QFileInfo(aside).fileName();
    if (QFileInfo(aside).exists() || QFileInfo(aside).isSymLink())
        return QStringLiteral("subscription cache: %1, the copy kept earlier as %2 stays").arg(what, asideName);
    if (!QFile::copy(path, aside) && !QFile::rename(path, aside))
        return QStringLiteral("subscription cache: %1, and no copy could be kept").arg(what);
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QStringLiteral("subscription cache: %1, kept as %2").arg(what, asideName);
}

QCoro::Task<void> keepAsideAndLog(QString path, QString what)
{
    QFuture<QString> copy = QtConcurrent::run(keepAside, path, what);
    const QString line = co_await copy;
    VpnSystemLog::instance().append(line);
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
            return writeReplacing(target, [&entries](QIODevice &file) { return writeEncoded(file, entries); });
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
