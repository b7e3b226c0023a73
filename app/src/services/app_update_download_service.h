#pragma once

// Downloads the installer of a newer build into "app_updates" of the application-support
// folder: progress for the screens, pause and resume (a Range request from the file's length),
// recovery from a transfer that stops moving or only trickles (two retries, the third stall
// fails), a size cap, the installer's SHA-256 checked against the manifest's and its signature
// against the publisher's key, and the hand-over to the runner, which installs it. Nothing is
// downloaded for an unsigned entry or in a build without a publisher key. A download that fails
// for good leaves no file behind; a verified package stays until it is installed, refused as
// not this update's, or cancelled, so that a dismissed password or a failed install can be
// tried again without a second download. One per process; every change the screens show is
// followed by `changed`.

#include "domain/app_update_manifest.h"
#include "data/http_client.h"
#include "native/app_update_installer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace mirvo {

enum class AppUpdateDownloadPhase { idle, downloading, paused, completed, failed, cancelled };

class AppUpdateDownloadService : public QObject {
    Q_OBJECT

public:
    using Installer = std::function<QCoro::Task<AppUpdateInstallOutcome>(QString path, AppUpdatePlatformEntry entry)>;
    struct Timing {
        std::chrono::milliseconds stallTick {5000};
        // A transfer that brings fewer than `stallBelowBytes` in this long has stalled: a host
        // that sends a byte now and then is caught as surely as a silent one.
        std::chrono::milliseconds stallAfter {10000};
        qint64 stallBelowBytes = 16 * 1024;
        std::chrono::milliseconds retryDelay {800};
    };
    static constexpr int kMaxStalls = 3;
    // No package is larger: a body that goes past it (or announces more) fails the download.
    static constexpr qint64 kMaxPackageBytes = qint64(512) << 20;

    static AppUpdateDownloadService &instance();
    ~AppUpdateDownloadService() override;

    // A fresh download of the entry's installer; nothing while one is running. An entry without
    // an installer address fails at once with "no_download_url", one without a signature with
    // "signature_missing", and any in a build without a publisher key with "no_update_key".
    QCoro::Task<void> start(AppUpdatePlatformEntry entry);
    // The running transfer stops; the phase becomes `paused` once it has wound down.
    void pause();
    // Continues a paused download from the length of the file on disk.
    QCoro::Task<void> resume();
    // Stops everything, deletes the file and returns to `idle` (passing `cancelled`).
    QCoro::Task<void> cancel();
    // Hands the verified installer to the runner; true once it is installed (and the file gone).
    // A refusal or a failure is kept in `error` (and `errorDetail`); the package stays for
    // another try unless it was refused as not this update's package. A package that is no
    // longer the verified file (replaced by a link or by other bytes) is not handed over: it is
    // deleted and downloaded again.
    QCoro::Task<bool> installDownloaded();

    AppUpdateDownloadPhase phase() const { return m_phase; }
    double progress() const { return m_progress; }
    qint64 receivedBytes() const { return m_receivedBytes; }
    std::optional<qint64> totalBytes() const { return m_totalBytes; }
    const std::optional<QString> &error() const { return m_error; }
    // What the package manager said about a failed install (its last error line); else empty.
    const QString &errorDetail() const { return m_errorDetail; }
    const std::optional<QString> &savePath() const { return m_savePath; }
    const std::optional<AppUpdatePlatformEntry> &entry() const { return m_entry; }
    int resumeAttempt() const { return m_resumeAttempt; }
    bool installing() const { return m_installing; }
    // The failure in `error` came from the install of a downloaded, verified package.
    bool failedInstalling() const { return m_failedInstalling; }
    // A verified package is on disk for the entry: after the download, and after an install that
    // did not happen (the phase is `failed` then).
    bool canInstall() const { return m_verified; }

    // "<application support>/app_updates/<installer file name>", the folder created (owner-only)
    // when missing; a link in the folder's place is refused, not followed.
    static QString resolveSavePath(const AppUpdatePlatformEntry &entry);

    void setTimingForTests(Timing timing) { m_timing = timing; }
    void setMaxPackageBytesForTests(qint64 bytes) { m_maxPackageBytes = bytes; }
    void setInstallerForTests(Installer installer) { m_installer = std::move(installer); }
    // One tick of the stall watch, now.
    void stallWatchTickForTests() { onStallWatchTick(); }
    void resetForTests();

signals:
    void changed();

private:
    AppUpdateDownloadService();
    void notify() { emit changed(); }
    QCoro::Task<void> runDownloadWithStallRecovery(QString url, QString path);
    // True when the attempt ended in a stall.
    QCoro::Task<bool> runDownloadAttempt(QString url, QString path);
    // The finished file: checked against the manifest's digest, then `completed`.
    QCoro::Task<void> finishFile(QString path);
    void onFileProgress(const HttpFileProgress &progress);
    void touchProgress(qint64 bytes);
    void startStallWatch();
    void onStallWatchTick();
    void handleStallDetected();
    void stopStallWatch();
    void fail(QString error, QString detail = {});
    // A failure nothing will continue from: the partial file goes too.
    void failDownload(const QString &path, QString error, QString detail = {});
    void resetState(bool keepFile = false);

    AppUpdateDownloadPhase m_phase = AppUpdateDownloadPhase::idle;
    double m_progress = 0;
    qint64 m_receivedBytes = 0;
    std::optional<qint64> m_totalBytes;
    std::optional<QString> m_error;
    QString m_errorDetail;
    std::optional<QString> m_savePath;
    std::optional<AppUpdatePlatformEntry> m_entry;
    int m_resumeAttempt = 0;
    std::unique_ptr<HttpClient> m_client;
    std::optional<HttpCancelToken> m_cancel;
    bool m_pauseRequested = false;
    bool m_stallDetected = false;
    std::unique_ptr<QTimer> m_stallTimer;
    std::optional<QDateTime> m_lastProgressAt;
    qint64 m_progressMark = 0; // the bytes at `m_lastProgressAt`
    int m_stallCount = 0;
    std::optional<QString> m_activeUrl;
    bool m_installing = false;
    bool m_failedInstalling = false;
    bool m_verified = false; // `m_savePath` holds the verified package of `m_entry`
    // Bumped by every start, cancel and reset: a run that finds it changed after a wait has been
    // replaced and changes nothing.
    quint64 m_run = 0;
    // Requests still on their way; the client is closed only without one.
    int m_inFlight = 0;
    Timing m_timing;
    qint64 m_maxPackageBytes = kMaxPackageBytes;
    Installer m_installer;
};

} // namespace mirvo
