#pragma once

// Where the core's logs and data live, how the core is told its log paths, how each log is kept
// bounded, and how the logs are read back for the log viewer and the support bundle.
//
// Folders: <program data>/MirvoVPN/xray (the core's data: geodata files, map cache) and
// <program data>/MirvoVPN/logs. Both are owner-only (0700), and the files this code writes there
// are 0600: the core's logs carry server addresses and the user's traffic destinations.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// One tunnel log for the log viewer and the support bundle.
struct TunnelLogEntry {
    QString id; // "tunnel", "xray_access", "startup", another asked-for id, or empty
    QString text;
    bool alreadySanitized = false; // the text passed the sanitiser as the last step
    bool operator==(const TunnelLogEntry &) const = default;
};

// The program-data folder the two folders below live in (see AppPaths::programData).
QString _programDataRoot();
QString windowsXrayRuntimeDataDir();
QString windowsXrayLogsDirectory();
// Creates the core's data folder, then the logs folder, with missing parents; both end owner-only.
QCoro::Task<void> windowsEnsureXrayRuntimeDirs();
// The folder holding the running program (where the core library and the bundled geodata are).
QString windowsXrayBundleDirectory();
// Replaces the program folder's answer until given nothing; for tests.
void setWindowsXrayBundleDirectoryOverride(const std::optional<QString> &folder);

class WindowsXrayLogs {
public:
    static const QString kTunnelLogName; // "mirvo_tunnel_xray.log", the core's error log
    static const QString kAccessLogName; // "mirvo_xray_access.log"
    static const QString kDiagLogName; // "mirvo_tunnel_diag.log", the engine's own lines
    static constexpr qint64 kRotateBytes = 1048576;
    static constexpr qint64 kCapBytes = 10485760;
    static constexpr qint64 kCapKeepBytes = 1048576;

    // The logs folder, created (with the core's data folder) when missing.
    static QCoro::Task<QString> logsDir();
    static QCoro::Task<QString> tunnelLogFile();
    static QCoro::Task<QString> tunnelDiagLogFile();
    static QCoro::Task<QString> accessLogFile();

    // Appends "YYYY/MM/DD hh:mm:ss.mmm [Mirvo] <message>" (local time), the message sanitised
    // (callers pass the core's error texts, which may carry links and keys); errors are swallowed.
    static QCoro::Task<void> appendDiag(QString message);
    // The same line written before returning, for callers that must not reorder their lines.
    static void appendDiagNow(const QString &message);
    // Points the configuration's "log" at the core's two files ("loglevel" "warning" only when
    // none is set); a text that is not a JSON object comes back unchanged.
    static QCoro::Task<QString> injectLogPaths(QString config);
    // The core's error log and the diagnostic log move whole to ".prev" once they reached 1 MiB.
    static QCoro::Task<void> rotateIfNeeded();
    // A log above 10 MiB is emptied, its last 1 MiB kept in ".prev".
    static QCoro::Task<void> enforceSizeCaps();
    // Unsanitised display texts: "tunnel" (core and diagnostic logs merged by time), "xray_access".
    static QCoro::Task<TunnelLogEntry> readById(QString id);
    static QCoro::Task<QList<TunnelLogEntry>> readAll();
    static QCoro::Task<bool> clearAll();

    // "2026/03/07 09:05:01.123456" → "2026-03-07 09:05:01.123" wherever it occurs.
    static QString _normalizeLogTimestamps(const QString &text);
    // Lines of both texts ordered by their leading stamp; unstamped lines stay with the line above.
    static QString _mergeByTimestamp(const QString &core, const QString &diag);
};

// Copies the subscription's geodata into the core's data folder before a start, falling back to
// the program folder's copies; files smaller than 2 KiB count as missing unless `geoPreSliced`.
// File errors are raised.
QCoro::Task<void> _copySubscriptionGeoToWindowsXray(QString geoIpPath, bool geoPreSliced, QString geoSitePath);

} // namespace mirvo
