/*
 * Builds JSON documents from subscription answers and stores them as indented text in the
 * application-support folder. The write methods assemble the document first and pass it to
 * writeDump, which turns it into bytes and leaves the disk work to a pool thread. A failure comes
 * back from the worker as text and becomes an AppError in the awaiting coroutine. Each write
 * truncates its file, so the latest answer replaces the one before.
 */
#include "data/subscription_debug_dump.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/text_util.h"
#include "data/subscription_download_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace mirvo {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Runs on a worker thread. The empty text on success, else what went wrong.
QString writeDumpFile(const QString &path, const QByteArray &bytes)
{
    if (!makeOwnerOnlyFolder(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    QFile file(path);
    // A new file is created owner-only; an older one is narrowed before the new text goes in.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly))
        return file.errorString();
    // A short write counts as a failure, and the flush brings a full disk to light here, where it
    // can still be reported, rather than at the close in the destructor.
    if (!file.setPermissions(kOwnerOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    return {};
}

QCoro::Task<void> writeDump(QString fileName, Json document)
{
    // Path and bytes are settled before the hand-over; the worker gets copies and depends on
    // nothing that lives in this coroutine.
    const QString path = AppPaths::supportFile(fileName);
    const QByteArray bytes = jsonIndented(document, 2).toUtf8();
    QFuture<QString> write = QtConcurrent::run(writeDumpFile, path, bytes);
    const QString failure = co_await write;
    if (!failure.isEmpty())
        throw AppError(QStringLiteral("cannot write %1: %2").arg(fileName, failure));
}

QString nowText()
{
    return formatIsoUtc(PreciseTime::now(Qt::UTC));
}

} // namespace

QString SubscriptionDebugDump::resolvedPath()
{
    return AppPaths::supportFile(networkFetchFileName);
}

Json SubscriptionDebugDump::networkFetchDocument(
    const QByteArray &body, const Json &parseSummary, const HttpResponse &response, const QString &subscriptionUrl)
{
    Json headers = Json::object();
    // A header sent once becomes a plain string, a repeated one an array: two "via" lines give
    // "via": ["a", "b"]. Whoever reads the file has to accept both shapes.
    for (const auto &[name, values] : subscriptionResponseHeaders(response)) {
        if (values.size() == 1) {
            headers[toStdString(name)] = toStdString(values.first());
        } else {
            Json list = Json::array();
            for (const QString &value : values)
                list.push_back(toStdString(value));
            headers[toStdString(name)] = std::move(list);
        }
    }
    Json document = Json::object();
    document["savedAt"] = toStdString(nowText());
    document["subscriptionUrl"] = toStdString(subscriptionUrl);
    // Without a positive status the key stays, holding null.
    document["statusCode"] = response.statusCode > 0 ? Json(response.statusCode) : Json(nullptr);
    document["headers"] = std::move(headers);
    // The length counts the text's UTF-16 units, as for every text the program measures.
    const QByteArray utf8 = normalizedUtf8(body);
    document["body"] = utf8.toStdString();
    // Measured on the same normalized bytes that are stored as the body. An "é" takes two bytes
    // there but adds 1 to this number.
    document["bodyLength"] = utf16Length(utf8);
    if (!parseSummary.empty())
        document["parsedSummary"] = parseSummary;
    return document;
}

Json SubscriptionDebugDump::apiSubscriptionDocument(const Json &apiResponse)
{
    Json document = Json::object();
    document["savedAt"] = toStdString(nowText());
    document["apiResponse"] = apiResponse;
    return document;
}

QCoro::Task<void> SubscriptionDebugDump::writeLastNetworkFetch(
    QByteArray body, Json parseSummary, HttpResponse response, QString subscriptionUrl)
{
    auto write = writeDump(networkFetchFileName, networkFetchDocument(body, parseSummary, response, subscriptionUrl));
    co_await write;
}

QCoro::Task<void> SubscriptionDebugDump::writeLastApiSubscription(Json apiResponse)
{
    auto write = writeDump(apiSubscriptionFileName, apiSubscriptionDocument(apiResponse));
    co_await write;
}

} // namespace mirvo
