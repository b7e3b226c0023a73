/*
 * Keeps a geoip.dat and a geosite.dat for each subscription that names its own lists, and tells
 * the tunnel which of them to use. A sync probes the URLs, downloads what is needed side by side,
 * and lets finalizeGeoCacheStatus judge the files on disk. Two JSON files carry state between
 * runs: geo_status.json holds the last outcome, or "loading" during a transfer, and meta.json the
 * signature of the last complete set. resolveGeoForTunnel goes by the data files alone and uses
 * neither the network nor the stored status.
 */
#include "data/subscription_geo_service.h"

#include "core/app_paths.h"
#include "core/client_identity.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "data/geodata/geodata_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>

namespace mirvo {

namespace {

using namespace std::chrono_literals;

// These names are the layout on disk, subscription_geo/<id>/geoip.dat and so on. After a change of
// name, files stored under the old one are no longer found.
const QString rootName = QStringLiteral("subscription_geo");
const QString geoIpFile = QStringLiteral("geoip.dat");
const QString geoSiteFile = QStringLiteral("geosite.dat");
const QString statusFile = QStringLiteral("geo_status.json");
const QString metaFile = QStringLiteral("meta.json");

// The two sizes form three bands: below the first a file is refused, between them its opening text
// is inspected, and from the second on its size alone is enough. The first must stay the smaller,
// or the inspection is never reached.
constexpr qint64 minimumBytes = 2048;
constexpr qint64 certainlyDataBytes = 4000;
// Once a "loading" status is this old, it no longer holds needsGeoSync back. A process that ended
// in mid-transfer therefore cannot block later syncs for good.
constexpr qint64 loadingGuardSeconds = 120;

// The probe looks at the first 128 bytes; a server that ignores the range and sends the whole
// file is cut off after this much instead of being read to the end.
constexpr qint64 probeBodyBytes = 64 * 1024;
// Full geoip.dat and geosite.dat lists run to a few tens of MB; the cap leaves them room to
// grow several times over, while a server streaming without end is stopped.
constexpr qint64 maxGeodataBytes = qint64(256) << 20;
// The receive time-out alone never ends a transfer that trickles on. Ten minutes bring even the
// capped size in at about 3.5 Mbit/s; a probe is a HEAD or 512 bytes.
constexpr auto downloadDeadline = 10min;
constexpr auto probeDeadline = 30s;

HttpOptions probeOptions()
{
    // Accepting any status lets probeGeoUrl see a 405 or 404 as an answer and choose its next
    // step, instead of meeting an exception.
    return {.connectTimeout = 5s,
        .receiveTimeout = 10s,
        .totalTimeout = probeDeadline,
        .maxBodyBytes = probeBodyBytes,
        .truncateBody = true,
        .acceptAnyStatus = true};
}

HttpOptions downloadOptions()
{
    // Unlike the probe, this asks neither for truncation nor for any status: a list cut at the cap
    // or a stored error body must not pass for geodata.
    return {.connectTimeout = 8s,
        .sendTimeout = 30s,
        .receiveTimeout = 90s,
        .totalTimeout = downloadDeadline,
        .maxBodyBytes = maxGeodataBytes};
}

bool isTimeout(const HttpClientError &error)
{
    return error.kind() == HttpErrorKind::ConnectionTimeout || error.kind() == HttpErrorKind::SendTimeout
        || error.kind() == HttpErrorKind::ReceiveTimeout;
}

bool needsIp(const ParsedSubscription &subscription)
{
    return !isBlank(subscription.happGeoIpUrl);
}

bool needsSite(const ParsedSubscription &subscription)
{
    return !isBlank(subscription.happGeoSiteUrl);
}

bool startsLikeErrorPage(const QByteArray &head)
{
    QString text = decodeUtf8Lenient(head);
    qsizetype start = 0;
    while (start < text.size() && isTrimmableSpace(text[start]))
        ++start;
    text = text.mid(start).toLower();
    // The text is in lower case by now, so "<!DOCTYPE html>" matches too. The last two prefixes
    // catch JSON error answers.
    for (const char *prefix : {"<!doctype", "<html", "{", "["}) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool fileLooksLikeErrorPage(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or yields no bytes, counts as an error page, so fileOk refuses
    // what it could not inspect.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = file.read(256);
    return head.isEmpty() || startsLikeErrorPage(head);
}

bool bytesLookLikeErrorPage(const QByteArray &bytes)
{
    // The probe asks for 512 bytes; an answer of fewer than 8 is refused whatever it says.
    return bytes.size() < 8 || startsLikeErrorPage(bytes.left(128));
}

std::optional<qint64> contentLengthFromHeaders(const HttpResponse &response)
{
    if (response.hasHeader("content-length")) {
        const auto value = parseInteger(QString::fromLatin1(response.header("content-length")));
        if (value && *value > 0)
            return value;
    }
    if (const QByteArray range = response.header("content-range"); !range.isEmpty()) {
        static const QRegularExpression total(QStringLiteral(R"(/(\d+)\s*$)"));
        const QRegularExpressionMatch match = total.match(trimText(QString::fromLatin1(range)));
        if (match.hasMatch())
            return parseInteger(match.captured(1));
    }
    return std::nullopt;
}

bool isHttpUrl(const QUrl &url)
{
    // The scheme test keeps URLs such as "file:" or "ftp:" from reaching the HTTP client.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

void removeQuietly(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// Whole text to ".<name>.tmp", then a rename over the name: readers see the old or the new file.
void writeReplacing(const QString &folder, const QString &name, const Json &json)
{
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and needs no copying.
    const QString temporary = folder + QStringLiteral("/.") + name + QStringLiteral(".tmp");
    QFile file(temporary);
    const QByteArray bytes = jsonCompactBytes(json);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(temporary, file.errorString()));
    // Closed before the rename, so that the file is complete and no longer held open when it takes
    // its final name.
    file.close();
    std::error_code error;
    // This rename replaces an existing file, which QFile::rename refuses to do.
    std::filesystem::rename(temporary.toStdString(), (folder + QLatin1Char('/') + name).toStdString(), error);
    if (error)
        throw AppError(QStringLiteral("Cannot replace %1: %2").arg(name, QString::fromStdString(error.message())));
}

// A missing file, broken JSON and JSON that is not an object all give nothing, so callers treat a
// damaged cache file like an absent one.
std::optional<Json> readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto json = parseJsonBytes(file.readAll());
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

// Empty both when meta.json is missing and when it has no usable signature; needsGeoSync therefore
// must not take two empty signatures for a match.
QString readMetaSignature(const QString &folder)
{
    const auto meta = readJsonObject(folder + QLatin1Char('/') + metaFile);
    return meta ? trimText(jsonMemberText(*meta, "signature")) : QString();
}

QDateTime nowUtc()
{
    return QDateTime::currentDateTimeUtc();
}

// Download failures as slot error codes.
SubscriptionGeoFileErrorCode mapDownloadError(const std::exception &error)
{
    if (const auto *http = dynamic_cast<const HttpClientError *>(&error)) {
        if (isTimeout(*http))
            return SubscriptionGeoFileErrorCode::timeout;
        const auto status = http->statusCode();
        // A response of 400 or above is the server's refusal; an error without a status, or with a
        // lower one, counts as a network failure.
        return status && *status >= 400 ? SubscriptionGeoFileErrorCode::httpError
                                        : SubscriptionGeoFileErrorCode::network;
    }
    const auto *app = dynamic_cast<const AppError *>(&error);
    const QString text = (app ? app->message() : QString::fromUtf8(error.what())).toLower();
    // These texts tie in with the messages thrown by downloadTo. Rewording "too small" or "wrong
    // content" there would turn the slot's code into unknown.
    if (text.contains(QLatin1String("too small")))
        return SubscriptionGeoFileErrorCode::tooSmall;
    if (text.contains(QLatin1String("wrong content")))
        return SubscriptionGeoFileErrorCode::wrongContent;
    return SubscriptionGeoFileErrorCode::unknown;
}

QString errorText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    if (const auto *http = dynamic_cast<const HttpClientError *>(&error))
        return http->message();
    return QString::fromUtf8(error.what());
}

} // namespace

SubscriptionGeoService::SubscriptionGeoService(HttpClient &http) : m_http(http) { }

QString SubscriptionGeoService::rootFolder()
{
    const QString folder = AppPaths::applicationSupport() + u'/' + rootName;
    // The result is not looked at here. subscriptionFolder creates its folder below this one and
    // throws when that fails.
    QDir().mkpath(folder);
    return folder;
}

QString SubscriptionGeoService::subscriptionFolder(const QString &subscriptionId)
{
    // The id becomes a folder name, so it is checked before it is joined to any path.
    if (!GeodataStore::isUsableSubscriptionId(subscriptionId))
        throw ArgumentError(QStringLiteral("Invalid subscription id"), QStringLiteral("subscriptionId"));
    const QString folder = rootFolder() + QLatin1Char('/') + subscriptionId;
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Cannot create folder %1").arg(folder));
    return folder;
}

// The one measure of a usable file: the sync decision, the final status and the tunnel's answer
// all rest on it. A file of 1,500 bytes fails, one of 3,000 passes unless it opens like HTML or
// JSON, and one of 5,000 passes unread.
bool SubscriptionGeoService::fileOk(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    const qint64 size = info.size();
    if (size < minimumBytes)
        return false;
    if (size >= certainlyDataBytes)
        return true;
    return !fileLooksLikeErrorPage(path);
}

// Asks the server about a file without fetching it whole. HEAD goes first and a short ranged GET
// steps in when HEAD is of no use; failures of the requests are returned in the Probe, not thrown.
QCoro::Task<SubscriptionGeoService::Probe> SubscriptionGeoService::probeGeoUrl(QString url)
{
    Probe probe;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isHttpUrl(parsed)) {
        probe.error = SubscriptionGeoFileErrorCode::badUrl;
        co_return probe;
    }

    std::optional<HttpResponse> head;
    try {
        auto headTask
            = m_http.send({.method = "HEAD", .url = parsed, .headers = subscriptionDownloadHeaders()}, probeOptions());
        HttpResponse response = co_await headTask;
        head = std::move(response);
    } catch (const std::exception &) {
        head.reset(); // a server that fumbles HEAD may still serve GET
    }

    try {
        std::optional<HttpResponse> get;
        // Only a HEAD that failed outright or is not supported (405, 501) leads to the GET. A 404
        // to HEAD is taken as final and ends as httpError below.
        if (!head || head->statusCode == 405 || head->statusCode == 501) {
            auto getTask = m_http.send({.method = "GET",
                                           .url = parsed,
                                           .headers = subscriptionDownloadHeaders(),
                                           .range = HttpByteRange {.first = 0, .last = 511}},
                probeOptions());
            HttpResponse response = co_await getTask;
            get = std::move(response);
            // Some servers answer 200 with an HTML page for a missing file; the opening bytes give
            // that away before a download starts.
            if (is2xx(get->statusCode) && bytesLookLikeErrorPage(get->body)) {
                probe.error = SubscriptionGeoFileErrorCode::wrongContent;
                probe.statusCode = get->statusCode;
                co_return probe;
            }
        }
        if (head && is2xx(head->statusCode)) {
            const auto length = contentLengthFromHeaders(*head);
            // An announced size of 1 to 2047 bytes could not pass fileOk later, so the download is
            // spared. Without an announced size nothing is concluded.
            if (length && *length >= 1 && *length < minimumBytes) {
                probe.error = SubscriptionGeoFileErrorCode::tooSmall;
                probe.contentLength = length;
                probe.statusCode = head->statusCode;
                co_return probe;
            }
        }
        // When a GET was made its status decides, because HEAD had settled nothing: HEAD 405
        // followed by GET 206 counts as 206 and the probe succeeds.
        const int status = get ? get->statusCode : head ? head->statusCode : 0;
        if (is2xx(status)) {
            probe.ok = true;
            probe.statusCode = status;
            if (head)
                probe.contentLength = contentLengthFromHeaders(*head);
            if (!probe.contentLength && get)
                probe.contentLength = contentLengthFromHeaders(*get);
            co_return probe;
        }
        probe.error = SubscriptionGeoFileErrorCode::httpError;
        probe.statusCode = status;
    } catch (const HttpClientError &error) {
        // A time-out is reported without a status; other client errors pass theirs on when they
        // have one.
        probe.error = isTimeout(error) ? SubscriptionGeoFileErrorCode::timeout : SubscriptionGeoFileErrorCode::network;
        if (!isTimeout(error))
            probe.statusCode = error.statusCode();
    } catch (const std::exception &) {
        probe.error = SubscriptionGeoFileErrorCode::network;
    }
    co_return probe;
}

QCoro::Task<bool> SubscriptionGeoService::mustFetchGeoFile(QString path, QString url)
{
    // A missing or unusable file has to be fetched in any case, so the server is not asked here.
    if (!fileOk(path))
        co_return true;
    auto probeTask = probeGeoUrl(url);
    const Probe probe = co_await probeTask;
    // A failed probe also answers true: syncOneFile then probes for itself and records the reason
    // in the file's slot.
    if (!probe.ok)
        co_return true;
    // With no size to compare against, the usable file on disk is kept.
    if (!probe.contentLength)
        co_return false;
    const QFileInfo info(path);
    // The size stands for the content: 1,000,000 bytes on disk against 1,000,200 announced means a
    // download, equal sizes mean none.
    co_return !info.exists() || info.size() != *probe.contentLength;
}

QCoro::Task<void> SubscriptionGeoService::downloadTo(QString url, QString target)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isHttpUrl(parsed))
        throw ArgumentError(QStringLiteral("bad geo url"));
    // The transfer runs under a name of its own, geoip.dat.part for example, so a half-written
    // list is never found under the name that fileOk is asked about.
    const QString part = target + QStringLiteral(".part");
    // The body goes straight to the ".part" file, which the client removes when the transfer fails.
    auto downloadTask = m_http.send(
        {.method = "GET", .url = parsed, .headers = subscriptionDownloadHeaders(), .bodyFile = part},
        downloadOptions());
    co_await downloadTask;

    const QFileInfo info(part);
    if (!info.exists())
        throw StateError(QStringLiteral("geo download empty"));
    // The same limits as in fileOk, but each with its own message, so that the slot can tell a
    // short file from a wrong one. The rejected part file is removed before the throw.
    if (info.size() < minimumBytes) {
        QFile::remove(part);
        throw StateError(QStringLiteral("geo download too small"));
    }
    if (info.size() < certainlyDataBytes && fileLooksLikeErrorPage(part)) {
        QFile::remove(part);
        throw StateError(QStringLiteral("geo download wrong content"));
    }
    // QFile::rename does not overwrite, so the old file has to go first. It goes only now that the
    // new one has passed the checks; for a moment no file bears the target name.
    removeQuietly(target);
    if (!QFile::rename(part, target))
        throw AppError(QStringLiteral("Cannot rename %1 to %2").arg(part, target));
}

// Turns a failed probe or download into a "failed" slot instead of an exception, so that one
// file's trouble does not keep the other's result from being recorded.
QCoro::Task<SubscriptionGeoFileSlotStatus> SubscriptionGeoService::syncOneFile(bool force, QString target, QString url)
{
    auto probeTask = probeGeoUrl(url);
    const Probe probe = co_await probeTask;
    SubscriptionGeoFileSlotStatus slot;
    slot.url = url;
    if (!probe.ok) {
        // finalizeGeoCacheStatus looks at the disk, not at the slots. An old file left here would
        // count as good although its URL has just failed.
        removeQuietly(target);
        slot.state = QStringLiteral("failed");
        slot.errorCode = subscriptionGeoFileErrorCodeName(probe.error.value_or(SubscriptionGeoFileErrorCode::unknown));
        if (probe.statusCode)
            slot.httpStatus = *probe.statusCode;
        co_return slot;
    }
    // The shortcut needs a usable file of exactly the announced size. A forced sync skips it,
    // though not the probe above.
    if (!force && fileOk(target) && probe.contentLength && QFileInfo(target).size() == *probe.contentLength) {
        slot.state = QStringLiteral("ok");
        slot.bytes = *probe.contentLength;
        co_return slot;
    }
    std::optional<SubscriptionGeoFileErrorCode> failure;
    try {
        auto downloadTask = downloadTo(url, target);
        co_await downloadTask;
    } catch (const std::exception &error) {
        failure = mapDownloadError(error);
    }
    if (failure) {
        // As after a failed probe, the target must not remain, or the final verdict would count it
        // as good.
        removeQuietly(target);
        slot.state = QStringLiteral("failed");
        slot.errorCode = subscriptionGeoFileErrorCodeName(*failure);
        if (probe.statusCode)
            slot.httpStatus = *probe.statusCode;
        co_return slot;
    }
    slot.state = QStringLiteral("ok");
    // Measured on the stored file, as the server may not have announced a size.
    slot.bytes = QFileInfo(target).size();
    co_return slot;
}

QCoro::Task<bool> SubscriptionGeoService::needsGeoSync(QString subscriptionId, ParsedSubscription subscription)
{
    if (!subscription.hasCustomHappGeo())
        co_return false;
    auto statusTask = readCacheStatus(subscriptionId);
    const SubscriptionGeoCacheStatus status = co_await statusTask;
    // A mark 30 seconds old gives false here; at 120 seconds the check goes on as if no sync were
    // running.
    if (status.state == SubscriptionGeoSyncState::loading && status.checkedAt
        && status.checkedAt->secsTo(nowUtc()) < loadingGuardSeconds)
        co_return false; // another sync is still at work

    QString folder;
    try {
        folder = subscriptionFolder(subscriptionId);
    } catch (const std::exception &) {
        // True sends the caller on to a sync, where the same failure becomes a failed status with
        // its text.
        co_return true;
    }
    const QString signature = subscription.happGeoSignature;
    // The signature must be non-empty, because a missing meta.json also reads as empty and would
    // otherwise match a subscription without one.
    if (readMetaSignature(folder) == signature && !signature.isEmpty()) {
        // A matching signature does not prove that the files are still there; a wanted list that
        // has vanished or shrunk calls for a sync.
        if ((needsIp(subscription) && !fileOk(folder + QLatin1Char('/') + geoIpFile))
            || (needsSite(subscription) && !fileOk(folder + QLatin1Char('/') + geoSiteFile)))
            co_return true;
        // meta.json keeps its signature when a later sync ends partial or failed, so the status
        // has a say as well: after either outcome the next call tries again.
        if (status.signature == signature && status.state != SubscriptionGeoSyncState::failed
            && status.state != SubscriptionGeoSyncState::partial)
            co_return false;
    }
    co_return true;
}

SubscriptionGeoCacheStatus SubscriptionGeoService::finalizeGeoCacheStatus(const ParsedSubscription &subscription,
    const QString &folder, const std::optional<SubscriptionGeoFileSlotStatus> &geoIp,
    const std::optional<SubscriptionGeoFileSlotStatus> &geoSite)
{
    // A list the subscription does not name counts as good. The slots play no part in the verdict;
    // they are only stored with it.
    const bool ipGood = !needsIp(subscription) || fileOk(folder + QLatin1Char('/') + geoIpFile);
    const bool siteGood = !needsSite(subscription) || fileOk(folder + QLatin1Char('/') + geoSiteFile);
    SubscriptionGeoCacheStatus status;
    status.signature = subscription.happGeoSignature;
    if (ipGood && siteGood) {
        // meta.json is written in this branch alone, which is what lets its signature stand for a
        // complete set.
        Json meta = Json::object();
        meta["signature"] = toStdString(subscription.happGeoSignature);
        writeReplacing(folder, metaFile, meta);
        status.state = SubscriptionGeoSyncState::ready;
    } else if (ipGood || siteGood) {
        // For example, both lists are wanted and only geosite.dat is usable.
        status.state = SubscriptionGeoSyncState::partial;
        status.message = QStringLiteral("partial_geo");
    } else {
        status.state = SubscriptionGeoSyncState::failed;
        status.message = QStringLiteral("geo_unavailable");
    }
    status.checkedAt = nowUtc();
    status.geoIp = geoIp;
    status.geoSite = geoSite;
    writeReplacing(folder, statusFile, status.toJson());
    return status;
}

QCoro::Task<SubscriptionGeoCacheStatus> SubscriptionGeoService::syncGeoForSubscription(
    ParsedSubscription subscription, QString subscriptionId, SubscriptionGeoSyncOptions options)
{
    if (!subscription.hasCustomHappGeo())
        co_return SubscriptionGeoCacheStatus::idleStatus();

    const QString signature = subscription.happGeoSignature;
    // Slots, folder and failure text are declared outside the try, so that the failed status at
    // the end can carry whatever had been reached.
    std::optional<SubscriptionGeoFileSlotStatus> geoIpSlot;
    std::optional<SubscriptionGeoFileSlotStatus> geoSiteSlot;
    QString folder;
    QString failure;
    try {
        folder = subscriptionFolder(subscriptionId);
        // Forcing passes over needsGeoSync and with it the guard against a sync already at work.
        if (!options.force) {
            auto needsTask = needsGeoSync(subscriptionId, subscription);
            const bool needed = co_await needsTask;
            if (!needed) {
                auto statusTask = readCacheStatus(subscriptionId);
                const SubscriptionGeoCacheStatus stored = co_await statusTask;
                // A ready status for this signature is returned as stored, with the slots and
                // check time of the sync that wrote it.
                if (stored.state == SubscriptionGeoSyncState::ready && stored.signature == signature)
                    co_return stored;
                co_return finalizeGeoCacheStatus(subscription, folder, std::nullopt, std::nullopt);
            }
        }

        const QString ipPath = folder + QLatin1Char('/') + geoIpFile;
        const QString sitePath = folder + QLatin1Char('/') + geoSiteFile;
        // The optional URL is dereferenced only behind needsIp, and the next line keeps the same
        // order for needsSite.
        const QString ipUrl = needsIp(subscription) ? trimText(*subscription.happGeoIpUrl) : QString();
        const QString siteUrl = needsSite(subscription) ? trimText(*subscription.happGeoSiteUrl) : QString();
        // A forced sync fetches every wanted list; otherwise mustFetchGeoFile decides for each
        // file by itself.
        bool fetchIp = needsIp(subscription) && options.force;
        bool fetchSite = needsSite(subscription) && options.force;
        if (needsIp(subscription) && !options.force) {
            auto mustTask = mustFetchGeoFile(ipPath, ipUrl);
            const bool must = co_await mustTask;
            fetchIp = must;
        }
        if (needsSite(subscription) && !options.force) {
            auto mustTask = mustFetchGeoFile(sitePath, siteUrl);
            const bool must = co_await mustTask;
            fetchSite = must;
        }
        // The files may already fit although the signature is new. The final step still runs, so
        // that meta.json takes over the new signature.
        if (!fetchIp && !fetchSite)
            co_return finalizeGeoCacheStatus(subscription, folder, std::nullopt, std::nullopt);

        SubscriptionGeoCacheStatus loading;
        loading.signature = signature;
        loading.state = SubscriptionGeoSyncState::loading;
        loading.checkedAt = nowUtc();
        // The mark has to be on disk before the transfers start: a needsGeoSync call made
        // meanwhile finds it there.
        writeReplacing(folder, statusFile, loading.toJson());

        // Both files at the same time: the tasks start running when created.
        std::optional<QCoro::Task<SubscriptionGeoFileSlotStatus>> ipTask;
        std::optional<QCoro::Task<SubscriptionGeoFileSlotStatus>> siteTask;
        if (fetchIp)
            ipTask.emplace(syncOneFile(options.force, ipPath, ipUrl));
        if (fetchSite)
            siteTask.emplace(syncOneFile(options.force, sitePath, siteUrl));
        // Waiting for one task and then the other costs about the time of the slower, since both
        // are already under way.
        if (ipTask) {
            SubscriptionGeoFileSlotStatus slot = co_await *ipTask;
            geoIpSlot = std::move(slot);
        }
        if (siteTask) {
            SubscriptionGeoFileSlotStatus slot = co_await *siteTask;
            geoSiteSlot = std::move(slot);
        }
        co_return finalizeGeoCacheStatus(subscription, folder, geoIpSlot, geoSiteSlot);
    } catch (const std::exception &error) {
        failure = errorText(error);
        qDebug().noquote() << QStringLiteral("[SubscriptionGeoService] syncGeoForSubscription: ") + failure;
    }

    // Reached only through the handler above. Stored over the loading mark, this status lets the
    // next needsGeoSync answer true at once instead of waiting for the mark to age.
    SubscriptionGeoCacheStatus failed;
    failed.signature = signature;
    failed.state = SubscriptionGeoSyncState::failed;
    failed.checkedAt = nowUtc();
    failed.geoIp = geoIpSlot;
    failed.geoSite = geoSiteSlot;
    failed.message = failure;
    // An empty folder name means that subscriptionFolder itself threw, and there is no place to
    // store a status.
    if (!folder.isEmpty()) {
        // Storing the status can fail for the same reason as the sync, a full disk for instance.
        // That is only logged, and the caller still receives the failed status.
        try {
            writeReplacing(folder, statusFile, failed.toJson());
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[SubscriptionGeoService] syncGeoForSubscription: ")
                    + errorText(error);
        }
    }
    co_return failed;
}

// A status that is missing, unreadable or asked for with an unusable id comes back as idle, so
// callers need no error path. The lookup goes through subscriptionFolder and so creates the folder
// if it is not there.
QCoro::Task<SubscriptionGeoCacheStatus> SubscriptionGeoService::readCacheStatus(QString subscriptionId)
{
    try {
        const auto json = readJsonObject(subscriptionFolder(subscriptionId) + QLatin1Char('/') + statusFile);
        if (json)
            co_return SubscriptionGeoCacheStatus::fromJson(*json);
    } catch (const std::exception &) { }
    co_return SubscriptionGeoCacheStatus::idleStatus();
}

QCoro::Task<TunnelGeoResolution> SubscriptionGeoService::resolveGeoForTunnel(
    ParsedSubscription subscription, QString subscriptionId)
{
    if (!subscription.hasCustomHappGeo())
        co_return TunnelGeoResolution {};
    QString folder;
    try {
        folder = subscriptionFolder(subscriptionId);
    } catch (const std::exception &) {
        co_return TunnelGeoResolution {.unavailable = true};
    }
    const QString ipPath = folder + QLatin1Char('/') + geoIpFile;
    const QString sitePath = folder + QLatin1Char('/') + geoSiteFile;
    const bool ipGood = !needsIp(subscription) || fileOk(ipPath);
    const bool siteGood = !needsSite(subscription) || fileOk(sitePath);
    // All or nothing: when one wanted list is unusable, the other is not handed out either.
    if (!ipGood || !siteGood)
        co_return TunnelGeoResolution {.unavailable = true};
    // A path is given only for a list the subscription names; a file left over from earlier
    // settings stays out of the tunnel.
    co_return TunnelGeoResolution {
        .geoIpPath = needsIp(subscription) ? std::optional(ipPath) : std::nullopt,
        .geoSitePath = needsSite(subscription) ? std::optional(sitePath) : std::nullopt,
        .unavailable = false,
    };
}

QCoro::Task<void> SubscriptionGeoService::clearSubscription(QString subscriptionId)
{
    // The id is about to name a folder for deletion, so an unusable one ends here before any path
    // is built. Failures are logged and not reported to the caller.
    if (!GeodataStore::isUsableSubscriptionId(subscriptionId)) {
        qDebug().noquote() << QStringLiteral("[SubscriptionGeoService] clearSubscription failed: invalid id");
        co_return;
    }
    // A link planted in the data folder is removed as a link, never followed.
    if (!removeBelowWithoutFollowingLinks(AppPaths::applicationSupport(), rootName + u'/' + subscriptionId))
        qDebug().noquote() << QStringLiteral("[SubscriptionGeoService] clearSubscription failed: ") + subscriptionId;
    co_return;
}

} // namespace mirvo
