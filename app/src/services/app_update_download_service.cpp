#include "services/app_update_download_service.h"

#include "core/app_paths.h"
#include "core/data_folder.h"
#include "core/detached_task.h"
#include "core/mobile_app_secrets.h"
#include "engine/update_package_signature.h"
#include "services/app_update_service.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace mirvo {

namespace {

// The file's SHA-256 in lower-case hexadecimal; empty when it cannot be read.
QString installerSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The downloaded package is still the file that was verified: a regular file (not a link put in
// its place) with the published digest.
bool installerIntact(const QString &path, const QString &sha256)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && installerSha256(path) == sha256;
}

qint64 installerFileLength(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// What the finished file is: its digest and whether the publisher signed it.
struct InstallerVerdict {
    QString sha256;
    PackageSignatureCheck signature = PackageSignatureCheck::missing;
};

// Removed through its folder: a link in the folder's place is not followed.
bool removeInstallerFile(const QString &path)
{
    const QFileInfo info(path);
    const std::optional<DataFolder> folder = DataFolder::open(info.absolutePath(), false);
    return folder && folder->remove(info.fileName());
}

// Less than this left where the installer is written: a failed write is the full disk's.
constexpr qint64 kDiskFullBytes = 64 * 1024;

bool diskFullAt(const QString &path)
{
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    return storage.isValid() && storage.bytesAvailable() < kDiskFullBytes;
}

} // namespace

AppUpdateDownloadService &AppUpdateDownloadService::instance()
{
    static AppUpdateDownloadService service;
    return service;
}

AppUpdateDownloadService::AppUpdateDownloadService()
{
    resetForTests();
}

AppUpdateDownloadService::~AppUpdateDownloadService() = default;

void AppUpdateDownloadService::resetForTests()
{
    resetState();
    m_timing = Timing {};
    m_maxPackageBytes = kMaxPackageBytes;
    m_installer = [](QString path, AppUpdatePlatformEntry entry) {
        return AppUpdateInstaller::install(std::move(path), std::move(entry));
    };
}

QString AppUpdateDownloadService::resolveSavePath(const AppUpdatePlatformEntry &entry)
{
    const QString folder = AppPaths::applicationSupport() + QStringLiteral("/app_updates");
    int error = 0;
    if (!DataFolder::open(folder, true, &error))
        throw std::runtime_error("cannot create the folder " + folder.toStdString() + ": " + std::strerror(error));
    return folder + u'/' + entry.installerFileName();
}

QCoro::Task<void> AppUpdateDownloadService::start(AppUpdatePlatformEntry entry)
{
    if (m_phase == AppUpdateDownloadPhase::downloading || m_installing)
        co_return;
    // A package kept from an earlier try goes: this start replaces it or refuses.
    if (m_verified && m_savePath)
        removeInstallerFile(*m_savePath);
    m_verified = false;
    const std::optional<QString> url = entry.downloadUrlForPlatform();
    // Nothing that could not be installed is downloaded.
    QString refusal;
    if (!url)
        refusal = QStringLiteral("no_download_url");
    else if (!isUsableUpdatePublicKey(MobileAppSecrets::resolveUpdatePublicKey()))
        refusal = QStringLiteral("no_update_key");
    else if (!entry.hasSignature())
        refusal = QStringLiteral("signature_missing");
    if (!refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] build %1 not downloaded: ").arg(entry.build)
                + refusal;
        fail(refusal);
        co_return;
    }
    const quint64 run = ++m_run;
    m_entry = entry;
    m_error.reset();
    m_errorDetail.clear();
    m_stallCount = 0;
    m_resumeAttempt = 0;
    m_phase = AppUpdateDownloadPhase::downloading;
    m_receivedBytes = 0;
    m_totalBytes.reset();
    m_progress = 0;
    m_activeUrl = url;
    notify();
    try {
        const QString path = resolveSavePath(entry);
        m_savePath = path;
        if (!removeInstallerFile(path))
            throw std::runtime_error("cannot remove the earlier download " + path.toStdString());
        QCoro::Task<void> running = runDownloadWithStallRecovery(*url, path);
        co_await std::move(running);
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] start failed: ") + text;
        if (run == m_run)
            failDownload(m_savePath.value_or(QString()), text);
    }
}

void AppUpdateDownloadService::pause()
{
    if (m_phase != AppUpdateDownloadPhase::downloading)
        return;
    m_pauseRequested = true;
    if (m_cancel)
        m_cancel->cancel();
}

QCoro::Task<void> AppUpdateDownloadService::resume()
{
    if (m_phase != AppUpdateDownloadPhase::paused)
        co_return;
    std::optional<QString> url = m_activeUrl;
    if (!url && m_entry)
        url = m_entry->downloadUrlForPlatform();
    if (!m_entry || !url || !m_savePath)
        co_return;
    const quint64 run = ++m_run;
    m_phase = AppUpdateDownloadPhase::downloading;
    m_error.reset();
    m_errorDetail.clear();
    notify();
    try {
        QCoro::Task<void> running = runDownloadWithStallRecovery(*url, *m_savePath);
        co_await std::move(running);
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] resume failed: ") + text;
        if (run == m_run)
            failDownload(m_savePath.value_or(QString()), text);
    }
}

QCoro::Task<void> AppUpdateDownloadService::cancel()
{
    // The run ends first, so that the attempt the cancellation wakes changes nothing.
    ++m_run;
    m_pauseRequested = false;
    m_stallDetected = false;
    if (m_cancel)
        m_cancel->cancel();
    const std::optional<QString> path = m_savePath;
    resetState();
    if (path)
        removeInstallerFile(*path);
    m_phase = AppUpdateDownloadPhase::cancelled;
    notify();
    m_phase = AppUpdateDownloadPhase::idle;
    notify();
    co_return;
}

QCoro::Task<bool> AppUpdateDownloadService::installDownloaded()
{
    if (!m_verified || !m_savePath || !m_entry || m_installing)
        co_return false;
    const quint64 run = m_run;
    const QString path = *m_savePath;
    m_installing = true;
    m_error.reset();
    m_errorDetail.clear();
    notify();
    const QString published = m_entry->sha256.toLower();
    QFuture<bool> checking = QtConcurrent::run([path, published] { return installerIntact(path, published); });
    const bool intact = co_await checking;
    if (run != m_run)
        co_return false;
    if (!intact) {
        // Handed over, it would fail the same way at every try: it goes, and the verified
        // package is fetched again.
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] the downloaded package changed; downloading it again");
        const AppUpdatePlatformEntry entry = *m_entry;
        m_installing = false;
        failDownload(path, QStringLiteral("download_changed"));
        runDetached(start(entry), "downloading the update again");
        co_return false;
    }
    const Installer installer = m_installer;
    AppUpdateInstallOutcome outcome;
    try {
        outcome = co_await installer(path, *m_entry);
    } catch (const std::exception &error) {
        outcome = {.error = QString::fromUtf8(error.what())};
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] install failed: ") + outcome.error;
    }
    if (run != m_run)
        co_return outcome.installed; // cancelled meanwhile: the file has gone with it
    if (outcome.installed) {
        // Installed: the package has served. `installing` stays, the program is about to end.
        m_verified = false;
        removeInstallerFile(path);
        co_return true;
    }
    m_installing = false;
    const QString error = outcome.error.isEmpty() ? QStringLiteral("install_failed") : outcome.error;
    // Refused as not this update's package: it goes. A dismissed password or a failed package
    // manager keep the verified package for another try.
    if (AppUpdateInstaller::refusedPackage(error))
        failDownload(path, error, outcome.detail);
    else
        fail(error, outcome.detail);
    // The published package itself would be refused again: its entry is not offered again.
    if (AppUpdateInstaller::refusedRelease(error))
        AppUpdateService::rememberRefusedRelease(*m_entry, error);
    m_failedInstalling = true;
    notify();
    co_return false;
}

QCoro::Task<void> AppUpdateDownloadService::runDownloadWithStallRecovery(QString url, QString path)
{
    const quint64 run = m_run;
    for (;;) {
        QCoro::Task<bool> attempt = runDownloadAttempt(url, path);
        const bool stalled = co_await std::move(attempt);
        if (!stalled || run != m_run)
            co_return;
        if (++m_stallCount >= kMaxStalls) {
            m_resumeAttempt = 0;
            failDownload(path, QStringLiteral("download_stalled"));
            co_return;
        }
        m_resumeAttempt = m_stallCount;
        m_phase = AppUpdateDownloadPhase::downloading;
        notify();
        co_await QCoro::sleepFor(m_timing.retryDelay);
        if (run != m_run || m_phase != AppUpdateDownloadPhase::downloading)
            co_return;
    }
}

QCoro::Task<bool> AppUpdateDownloadService::runDownloadAttempt(QString url, QString path)
{
    const quint64 run = m_run;
    if (!m_client) {
        // No identity headers: the download site learns nothing of the client.
        m_client = std::make_unique<HttpClient>(
            [] { return HttpHeaderList {{QStringLiteral("Accept-Encoding"), QStringLiteral("identity")}}; });
    }
    m_pauseRequested = false;
    m_stallDetected = false;
    m_cancel = HttpCancelToken();
    const qint64 existing = installerFileLength(path);
    startStallWatch();
    m_progressMark = existing;
    if (existing > 0)
        m_receivedBytes = existing;

    HttpRequest request;
    request.url = QUrl(url);
    request.bodyFile = path;
    request.resumeBodyFile = true;
    if (existing > 0)
        request.range = HttpByteRange {.first = existing};
    HttpOptions options;
    options.connectTimeout = std::chrono::seconds(30);
    // What is on disk already counts: a resumed download is capped at the same size.
    options.maxBodyBytes = std::max<qint64>(0, m_maxPackageBytes - existing);
    options.cancelToken = m_cancel;
    options.onFileProgress = [this, run](const HttpFileProgress &progress) {
        if (run == m_run)
            onFileProgress(progress);
    };

    bool cancelled = false;
    std::optional<QString> failure;
    ++m_inFlight;
    try {
        QCoro::Task<HttpResponse> sending = m_client->send(request, options);
        co_await std::move(sending);
    } catch (const HttpClientError &error) {
        if (error.kind() == HttpErrorKind::Cancelled)
            cancelled = true;
        else if (error.bodyTooLarge())
            failure = QStringLiteral("download_too_large");
        else if (error.kind() == HttpErrorKind::Unknown && diskFullAt(path))
            failure = QStringLiteral("disk_full");
        else
            failure = error.message().isEmpty() ? httpErrorKindName(error.kind()) : error.message();
    } catch (const std::exception &error) {
        failure = diskFullAt(path) ? QStringLiteral("disk_full") : QString::fromUtf8(error.what());
    }
    --m_inFlight;
    if (run != m_run)
        co_return false; // cancelled or replaced meanwhile
    stopStallWatch();
    const qint64 length = installerFileLength(path);
    const bool shortOfTotal = m_totalBytes && *m_totalBytes > 0 && length < *m_totalBytes;
    // The stall watch may fire as the last bytes arrive, before this attempt resumes: a body
    // that is all there (the transfer ended well, or every announced byte is on disk) is done.
    const bool ended = !cancelled && !failure;
    const bool allThere = m_totalBytes && *m_totalBytes > 0 && !shortOfTotal;
    if (m_stallDetected && !ended && !allThere)
        co_return true;
    if (m_stallDetected && allThere)
        cancelled = false;
    if (m_pauseRequested && !ended) {
        m_phase = AppUpdateDownloadPhase::paused;
        m_resumeAttempt = 0;
        notify();
        co_return false;
    }
    // A transfer that ends short of the size it announced has stopped moving: retried like one.
    const bool resumable = failure != QStringLiteral("download_too_large") && failure != QStringLiteral("disk_full");
    if (shortOfTotal && !cancelled && resumable && (failure || length > 0)) {
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] download stalled at %1 B").arg(length);
        co_return true;
    }
    if (cancelled) {
        if (m_phase == AppUpdateDownloadPhase::downloading) {
            m_phase = AppUpdateDownloadPhase::cancelled;
            notify();
            resetState(true);
        }
        co_return false;
    }
    if (failure) {
        m_resumeAttempt = 0;
        failDownload(path, *failure);
        co_return false;
    }
    QCoro::Task<void> finishing = finishFile(path);
    co_await std::move(finishing);
    co_return false;
}

QCoro::Task<void> AppUpdateDownloadService::finishFile(QString path)
{
    const quint64 run = m_run;
    const qint64 length = installerFileLength(path);
    if (length <= 0) {
        m_resumeAttempt = 0;
        failDownload(path, QStringLiteral("empty_file"));
        co_return;
    }
    const QString expected = m_entry ? m_entry->sha256.toLower() : QString();
    const QString signature = m_entry ? m_entry->signature : QString();
    const QString publicKey = MobileAppSecrets::resolveUpdatePublicKey();
    QFuture<InstallerVerdict> checking = QtConcurrent::run([path, signature, publicKey] {
        return InstallerVerdict {.sha256 = installerSha256(path), .signature = checkPackageSignature(path, signature, publicKey)};
    });
    const InstallerVerdict verdict = co_await checking;
    if (run != m_run)
        co_return;
    // Whatever does not pass is not the published installer: it must not stay to be started.
    if (expected.isEmpty() || verdict.sha256 != expected) {
        failDownload(path, QStringLiteral("checksum_mismatch"));
        co_return;
    }
    if (verdict.signature != PackageSignatureCheck::valid) {
        qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] package refused: ")
                + packageSignatureErrorCode(verdict.signature);
        failDownload(path, packageSignatureErrorCode(verdict.signature));
        co_return;
    }
    m_receivedBytes = length;
    m_totalBytes = length;
    m_progress = 1;
    m_resumeAttempt = 0;
    m_verified = true;
    m_phase = AppUpdateDownloadPhase::completed;
    notify();
}

void AppUpdateDownloadService::onFileProgress(const HttpFileProgress &progress)
{
    if (m_phase != AppUpdateDownloadPhase::downloading)
        return;
    touchProgress(progress.fileBytes);
    if (progress.fileTotal && *progress.fileTotal > 0)
        m_totalBytes = progress.fileTotal;
    else if (progress.fileBytes == 0)
        m_totalBytes.reset(); // a fresh body without an announced size
    if (m_totalBytes && *m_totalBytes > 0)
        m_progress = std::clamp(double(m_receivedBytes) / double(*m_totalBytes), 0.0, 1.0);
    else
        m_progress = 0;
    notify();
}

void AppUpdateDownloadService::touchProgress(qint64 bytes)
{
    m_receivedBytes = bytes;
    // A body started afresh counts from its new beginning.
    m_progressMark = std::min(m_progressMark, bytes);
    if (bytes - m_progressMark >= m_timing.stallBelowBytes) {
        m_lastProgressAt = QDateTime::currentDateTimeUtc();
        m_progressMark = bytes;
    }
}

void AppUpdateDownloadService::startStallWatch()
{
    stopStallWatch();
    m_lastProgressAt = QDateTime::currentDateTimeUtc();
    // One timer for the service's life: a tick may end the attempt, which stops it from inside.
    if (!m_stallTimer) {
        m_stallTimer = std::make_unique<QTimer>();
        connect(m_stallTimer.get(), &QTimer::timeout, this, [this] { onStallWatchTick(); });
    }
    m_stallTimer->start(m_timing.stallTick);
}

void AppUpdateDownloadService::onStallWatchTick()
{
    if (m_phase != AppUpdateDownloadPhase::downloading || !m_lastProgressAt)
        return;
    if (m_lastProgressAt->msecsTo(QDateTime::currentDateTimeUtc()) >= m_timing.stallAfter.count())
        handleStallDetected();
}

void AppUpdateDownloadService::handleStallDetected()
{
    if (m_phase != AppUpdateDownloadPhase::downloading)
        return;
    qDebug().noquote() << QStringLiteral("[AppUpdateDownloadService] download stalled at %1 B").arg(m_receivedBytes);
    m_stallDetected = true;
    if (m_cancel)
        m_cancel->cancel();
}

void AppUpdateDownloadService::stopStallWatch()
{
    if (m_stallTimer)
        m_stallTimer->stop();
    m_lastProgressAt.reset();
}

void AppUpdateDownloadService::fail(QString error, QString detail)
{
    m_failedInstalling = false;
    m_error = std::move(error);
    m_errorDetail = std::move(detail);
    m_phase = AppUpdateDownloadPhase::failed;
    m_resumeAttempt = 0;
    notify();
}

void AppUpdateDownloadService::failDownload(const QString &path, QString error, QString detail)
{
    if (!path.isEmpty())
        removeInstallerFile(path);
    m_verified = false;
    m_receivedBytes = 0;
    m_progress = 0;
    fail(std::move(error), std::move(detail));
}

void AppUpdateDownloadService::resetState(bool keepFile)
{
    ++m_run;
    stopStallWatch();
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    // Closing the client ends its connections; one still answering a cancelled request goes
    // with the next reset.
    if (m_inFlight == 0)
        m_client.reset();
    m_pauseRequested = false;
    m_stallDetected = false;
    m_installing = false;
    m_verified = false;
    m_stallCount = 0;
    m_resumeAttempt = 0;
    m_activeUrl.reset();
    m_phase = AppUpdateDownloadPhase::idle;
    m_progress = 0;
    m_receivedBytes = 0;
    m_totalBytes.reset();
    m_error.reset();
    m_errorDetail.clear();
    m_failedInstalling = false;
    if (!keepFile) {
        m_savePath.reset();
        m_entry.reset();
    }
    notify();
}

} // namespace mirvo
