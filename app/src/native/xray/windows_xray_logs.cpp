#include "native/xray/windows_xray_logs.h"

#include "core/app_paths.h"
#include "core/data_folder.h"
#include "core/json.h"
#include "core/text_util.h"
#include "diagnostics/diag_log_file_tail.h"
#include "diagnostics/diagnostics_log_clear.h"
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/ping_timing_log.h"
#include "diagnostics/proxy_ping_probe_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

namespace mirvo {

const QString WindowsXrayLogs::kTunnelLogName = QStringLiteral("mirvo_tunnel_xray.log");
const QString WindowsXrayLogs::kAccessLogName = QStringLiteral("mirvo_xray_access.log");
const QString WindowsXrayLogs::kDiagLogName = QStringLiteral("mirvo_tunnel_diag.log");

namespace {

std::optional<QString> &bundleDirectoryOverride()
{
    static std::optional<QString> folder;
    return folder;
}

QString prevSibling(const QString &path)
{
    return path + QStringLiteral(".prev");
}

void makeOwnerOnly(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Opens for writing and makes the file owner-only, whether it was just made or was already there.
bool openOwnerOnly(QFile &file, QIODevice::OpenMode mode)
{
    if (!file.open(mode))
        return false;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    return true;
}

QString filePathIn(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

QCoro::Task<QString> logFile(const QString &name)
{
    auto folderTask = WindowsXrayLogs::logsDir();
    const QString folder = co_await folderTask;
    co_return filePathIn(folder, name);
}

QCoro::Task<QString> _readDisplayText(QString file)
{
    auto tailTask = readDiagLogFileTail(file);
    const QString tail = co_await tailTask;
    if (tail.isEmpty())
        co_return QString();
    co_return LogSanitizer::sanitize(WindowsXrayLogs::_normalizeLogTimestamps(tail));
}

QCoro::Task<QString> _readTunnelDisplayText()
{
    auto coreFile = WindowsXrayLogs::tunnelLogFile();
    const QString corePath = co_await coreFile;
    auto diagFile = WindowsXrayLogs::tunnelDiagLogFile();
    const QString diagPath = co_await diagFile;
    auto coreTask = _readDisplayText(corePath);
    const QString core = co_await coreTask;
    auto diagTask = _readDisplayText(diagPath);
    const QString diag = co_await diagTask;
    if (diag.trimmed().isEmpty())
        co_return core;
    if (!core.trimmed().isEmpty())
        co_return WindowsXrayLogs::_mergeByTimestamp(core, diag);
    co_return diag;
}

// Lines as the log viewer counts them: LF, CR or CR LF end a line; a final break adds none.
QStringList splitLines(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void copyReplacing(const QString &from, const QString &to)
{
    std::filesystem::copy_file(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
        std::filesystem::copy_options::overwrite_existing);
}

void ensureRuntimeDirsNow()
{
    const QString data = windowsXrayRuntimeDataDir();
    const QString logs = windowsXrayLogsDirectory();
    QDir().mkpath(data);
    QDir().mkpath(logs);
    // The shared parent is ours too; the program-data root itself belongs to the system.
    for (const QString &folder : {QFileInfo(data).path(), data, logs})
        makeOwnerOnly(folder, S_IRWXU);
}

} // namespace

QString _programDataRoot()
{
    return trimText(AppPaths::programData());
}

QString windowsXrayRuntimeDataDir()
{
    return _programDataRoot() + QStringLiteral("/MirvoVPN/xray");
}

QString windowsXrayLogsDirectory()
{
    return _programDataRoot() + QStringLiteral("/MirvoVPN/logs");
}

QCoro::Task<void> windowsEnsureXrayRuntimeDirs()
{
    ensureRuntimeDirsNow();
    co_return;
}

QString windowsXrayBundleDirectory()
{
    if (bundleDirectoryOverride())
        return *bundleDirectoryOverride();
    return QCoreApplication::applicationDirPath();
}

void setWindowsXrayBundleDirectoryOverride(const std::optional<QString> &folder)
{
    bundleDirectoryOverride() = folder;
}

QCoro::Task<QString> WindowsXrayLogs::logsDir()
{
    auto ensured = windowsEnsureXrayRuntimeDirs();
    co_await ensured;
    co_return windowsXrayLogsDirectory();
}

QCoro::Task<QString> WindowsXrayLogs::tunnelLogFile()
{
    return logFile(kTunnelLogName);
}

QCoro::Task<QString> WindowsXrayLogs::tunnelDiagLogFile()
{
    return logFile(kDiagLogName);
}

QCoro::Task<QString> WindowsXrayLogs::accessLogFile()
{
    return logFile(kAccessLogName);
}

QCoro::Task<void> WindowsXrayLogs::appendDiag(QString message)
{
    appendDiagNow(message);
    co_return;
}

void WindowsXrayLogs::appendDiagNow(const QString &message)
{
    try {
        ensureRuntimeDirsNow();
        const QString path = filePathIn(windowsXrayLogsDirectory(), kDiagLogName);
        const QDateTime now = QDateTime::currentDateTime();
        const QString line = QString::number(now.date().year()) + now.toString(QStringLiteral("/MM/dd hh:mm:ss.zzz"))
            + QStringLiteral(" [Mirvo] ") + message + u'\n';
        QFile file(path);
        if (!openOwnerOnly(file, QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(line.toUtf8());
        file.flush();
    } catch (...) {
        // A lost diagnostic line is never worth failing the step that wrote it.
    }
}

QCoro::Task<QString> WindowsXrayLogs::injectLogPaths(QString config)
{
    auto document = parseJsonObject(config);
    if (!document)
        co_return config;
    Json log = Json::object();
    if (const Json *existing = jsonMember(*document, "log"); existing && existing->is_object())
        log = *existing;
    auto accessTask = accessLogFile();
    const QString access = co_await accessTask;
    auto errorTask = tunnelLogFile();
    const QString error = co_await errorTask;
    // The core makes a missing log file with its own umask: made here first, it stays 0600.
    for (const QString &path : {access, error}) {
        if (const std::optional<DataFolder> folder = DataFolder::open(QFileInfo(path).absolutePath(), false))
            folder->createOwnerOnly(QFileInfo(path).fileName());
    }
    log["access"] = toStdString(QDir::toNativeSeparators(access));
    log["error"] = toStdString(QDir::toNativeSeparators(error));
    if (!log.contains("loglevel"))
        log["loglevel"] = "warning";
    (*document)["log"] = log;
    co_return jsonCompact(*document);
}

QCoro::Task<void> WindowsXrayLogs::rotateIfNeeded()
{
    for (const QString &name : {kTunnelLogName, kDiagLogName}) {
        try {
            auto pathTask = logFile(name);
            const QString path = co_await pathTask;
            const QFileInfo info(path);
            if (!info.exists() || info.size() < kRotateBytes)
                continue;
            const QString prev = prevSibling(path);
            if (QFile::exists(prev))
                QFile::remove(prev);
            QFile::rename(path, prev);
        } catch (...) {
        }
    }
}

QCoro::Task<void> WindowsXrayLogs::enforceSizeCaps()
{
    for (const QString &name :
        {kAccessLogName, kTunnelLogName, kDiagLogName, ProxyPingProbeLog::kFileName, PingTimingLog::kFileName}) {
        try {
            auto pathTask = logFile(name);
            const QString path = co_await pathTask;
            QFile file(path);
            if (!file.exists() || file.size() <= kCapBytes)
                continue;
            if (!file.open(QIODevice::ReadOnly) || !file.seek(file.size() - kCapKeepBytes))
                continue;
            const QByteArray tail = file.read(kCapKeepBytes);
            file.close();
            QFile prev(prevSibling(path));
            if (!openOwnerOnly(prev, QIODevice::WriteOnly | QIODevice::Truncate))
                continue;
            prev.write(tail);
            prev.flush();
            prev.close();
            // Emptied through a handle of its own: the core keeps appending to its open file.
            if (openOwnerOnly(file, QIODevice::WriteOnly | QIODevice::Append))
                file.resize(0);
        } catch (...) {
        }
    }
}

QString WindowsXrayLogs::_normalizeLogTimestamps(const QString &text)
{
    static const QRegularExpression stamp(QStringLiteral(
        "(?<![0-9])([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,6}))?"));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        QString fraction = m.captured(7);
        fraction = fraction.isEmpty() ? QStringLiteral("000") : fraction.leftJustified(3, u'0', true);
        out += m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3) + u' ' + m.captured(4) + u':'
            + m.captured(5) + u':' + m.captured(6) + u'.' + fraction;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString WindowsXrayLogs::_mergeByTimestamp(const QString &core, const QString &diag)
{
    static const QRegularExpression leading(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"));
    struct Record {
        QString stamp;
        int sequence;
        QString text;
    };
    std::vector<Record> records;
    int sequence = 0;
    for (const QString *text : {&core, &diag}) {
        for (const QString &line : splitLines(*text)) {
            const auto m = leading.match(line);
            if (m.hasMatch())
                records.push_back({m.captured(0), sequence++, line});
            else if (!records.empty())
                records.back().text += u'\n' + line;
            else
                records.push_back({QString(), sequence++, line});
        }
    }
    std::sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
    });
    QStringList lines;
    lines.reserve(qsizetype(records.size()));
    for (const Record &r : records)
        lines.append(r.text);
    return lines.join(u'\n');
}

QCoro::Task<TunnelLogEntry> WindowsXrayLogs::readById(QString id)
{
    const QString trimmed = id.trimmed();
    if (trimmed == QLatin1String("tunnel")) {
        auto textTask = _readTunnelDisplayText();
        const QString text = co_await textTask;
        co_return TunnelLogEntry {trimmed, text, false};
    }
    if (trimmed == QLatin1String("xray_access")) {
        auto pathTask = accessLogFile();
        const QString path = co_await pathTask;
        auto textTask = _readDisplayText(path);
        const QString text = co_await textTask;
        co_return TunnelLogEntry {trimmed, text, false};
    }
    co_return TunnelLogEntry {trimmed, QString(), false};
}

QCoro::Task<QList<TunnelLogEntry>> WindowsXrayLogs::readAll()
{
    auto tunnelTask = readById(QStringLiteral("tunnel"));
    const TunnelLogEntry tunnel = co_await tunnelTask;
    auto accessTask = readById(QStringLiteral("xray_access"));
    const TunnelLogEntry access = co_await accessTask;
    co_return QList<TunnelLogEntry> {tunnel, access};
}

QCoro::Task<bool> WindowsXrayLogs::clearAll()
{
    auto folderTask = logsDir();
    const QString folder = co_await folderTask;
    auto cleared = DiagnosticsLogClear::clearDesktopLogsDir(folder);
    co_return co_await cleared;
}

QCoro::Task<void> _copySubscriptionGeoToWindowsXray(QString geoIpPath, bool geoPreSliced, QString geoSitePath)
{
    auto ensured = windowsEnsureXrayRuntimeDirs();
    co_await ensured;
    const QString data = windowsXrayRuntimeDataDir();
    const qint64 minimum = geoPreSliced ? 0 : 2048;
    const auto usable = [minimum](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() && info.size() >= minimum;
    };
    const std::pair<QString, QString> subscriptionFiles[]
        = {{geoIpPath.trimmed(), QStringLiteral("geoip.dat")}, {geoSitePath.trimmed(), QStringLiteral("geosite.dat")}};
    for (const auto &[source, name] : subscriptionFiles) {
        if (!source.isEmpty() && usable(source))
            copyReplacing(source, filePathIn(data, name));
    }
    for (const QString &name : {QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")}) {
        const QString target = filePathIn(data, name);
        if (usable(target))
            continue;
        const QString bundled = filePathIn(windowsXrayBundleDirectory(), name);
        if (QFileInfo(bundled).isFile())
            copyReplacing(bundled, target);
    }
}

} // namespace mirvo
