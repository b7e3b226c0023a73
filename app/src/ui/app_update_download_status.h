#pragma once

// What the update download's dialog and bottom bar say: a heading and one status line per state
// of the download service, in English or Russian, and the byte sizes in it.

#include "services/app_update_download_service.h"

#include <QString>

#include <optional>

namespace mirvo {

// The download service's state as the screens read it.
struct AppUpdateDownloadView {
    AppUpdateDownloadPhase phase = AppUpdateDownloadPhase::idle;
    bool installing = false;
    bool failedInstalling = false; // the failure is the install's, after a good download
    std::optional<QString> error = {};
    QString errorDetail = {};
    double progress = 0;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes = {};
    int resumeAttempt = 0;

    static AppUpdateDownloadView of(const AppUpdateDownloadService &service);
    // A bar for the total is determinate only when the server announced it.
    bool determinate() const { return totalBytes && *totalBytes > 0; }
};

// The English or the Russian text of the update screens.
QString appUpdateText(bool russian, const char *en, const char *ru);

// "999 B", "1.5 KB", "5.0 MB".
QString appUpdateFormatBytes(qint64 bytes);

// The download's and the install's own failure codes in words; any other text (a server's or
// the system's message) as it is.
QString appUpdateFailureInWords(const QString &error, bool russian);

enum class AppUpdateStatusPlace { dialog, bar };

// The status line; empty in the bar while nothing is downloading (the bar is not shown then).
// In the dialog a failure's line is its reason alone: the heading says what failed.
QString appUpdateStatusLine(const AppUpdateDownloadView &view, AppUpdateStatusPlace place, bool russian);

// The dialog's heading: what the download or the install is doing, or what of them failed.
QString appUpdateDialogTitle(const AppUpdateDownloadView &view, bool russian);

} // namespace mirvo
