/*
 * Manages the tunnel's log files and the geo data beside them. Most file work goes through a
 * DataFolder from openLogsFolder, which first makes the folders and narrows them to their owner.
 * Diagnostic lines are sanitized and appended with a time stamp, and the core's config is
 * rewritten to point at the log files here. For display, the tail of a file has its stamps
 * normalised, is sanitized, and is then merged by time; the merge relies on the normalised form.
 * Rotation and size caps both keep the older part under a ".prev" name.
 */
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

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

const QString WindowsXrayLogs::kTunnelLogName = QStringLiteral("mirvo_tunnel_xray.log");
const QString WindowsXrayLogs::kAccessLogName = QStringLiteral("mirvo_xray_access.log");
const QString WindowsXrayLogs::kDiagLogName = QStringLiteral("mirvo_tunnel_diag.log");

namespace {

// One value for the whole process, made on first use. It is returned by reference so that the
// setter can write through it.
std::optional<QString> &bundleDirectoryOverride()
{
    static std::optional<QString> folder;
    return folder;
}

// Rotation and the size cap share this name, so whichever runs later replaces the copy the other
// left.
QString prevSibling(const QString &path)
{
    return path + QStringLiteral(".prev");
}

QString filePathIn(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

// The name is held by reference while the task runs, so it must outlive it; the callers pass the
// class's static names.
QCoro::Task<QString> logFile(const QString &name)
{
    auto folderTask = WindowsXrayLogs::logsDir();
    const QString folder = co_await folderTask;
    co_return filePathIn(folder, name);
}

// The path is taken by value so that it lives in the coroutine across the wait. Stamps are
// rewritten first, then the text is sanitized, and an empty tail skips both.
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
    // Merging is needed only when both logs hold more than white space. If one is blank the other
    // is returned as it is, without being split into lines.
    if (diag.trimmed().isEmpty())
        co_return core;
    if (!core.trimmed().isEmpty())
        co_return WindowsXrayLogs::_mergeByTimestamp(core, diag);
    co_return diag;
}

// Lines as the log viewer counts them: LF, CR or CR LF end a line; a final break adds none.
QStringList splitLines(const QString &text)
{
    // CR LF stands first in the pattern so that the pair counts as one break. "a", CR LF, "b", LF
    // splits into "a", "b" and an empty last piece, which is dropped; an empty line before it
    // stays.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void copyReplacing(const QString &from, const QString &to)
{
    // This overload throws when the copy fails, and the exception passes on to whoever awaits the
    // geo copy.
    std::filesystem::copy_file(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
        std::filesystem::copy_options::overwrite_existing);
}

// The folders are made and narrowed through DataFolder: the program may run with more rights
// than whoever can plant a link in its data folder, so a link in their place is refused.
void ensureRuntimeDirsNow()
{
    const QString data = windowsXrayRuntimeDataDir();
    // The shared parent is ours too; the program-data root itself belongs to the system.
    for (const QString &folder : {QFileInfo(data).path(), data, windowsXrayLogsDirectory()}) {
        // A folder that does not open is passed over and the others are still handled. The parent
        // stands first in the list because the other two lie inside it.
        if (const std::optional<DataFolder> opened = DataFolder::open(folder, true))
            opened->restrictToOwner();
    }
}

std::optional<DataFolder> openLogsFolder()
{
    // Made afresh on each call, so a folder deleted while the program runs comes back. Callers
    // must still test the result, which is empty when the folder is refused.
    ensureRuntimeDirsNow();
    return DataFolder::open(windowsXrayLogsDirectory(), false);
}

// Empties the log through a handle of its own (the core keeps appending to its open file).
void truncateLog(const DataFolder &folder, const QString &name)
{
    const int fd = folder.openFile(name, O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    // The file is emptied only if its mode could first be set to owner read and write. A failed
    // truncation is ignored and leaves the log as it was.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0)
        (void)!::ftruncate(fd, 0);
    ::close(fd);
}

std::optional<QByteArray> readTail(const DataFolder &folder, const QString &name, qint64 bytes)
{
    const int fd = folder.openFile(name, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    std::optional<QByteArray> tail;
    // Once open succeeds the QFile owns the descriptor and closes it; only the failed branch may
    // close it by hand, or it would be closed twice.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // A file shorter than the wanted tail is read from 0: size 300 with 100 bytes wanted
        // starts at 200, size 80 starts at 0. The cut goes by bytes, so the tail may begin in the
        // middle of a line.
        if (file.seek(qMax<qint64>(0, file.size() - bytes)))
            tail = file.read(bytes);
    } else {
        ::close(fd);
    }
    return tail;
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
    // Tests whether an override is set, not whether it has text, so an empty string also replaces
    // the application folder.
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
        const std::optional<DataFolder> folder = openLogsFolder();
        if (!folder)
            return;
        const QDateTime now = QDateTime::currentDateTime();
        // Uses the slash form of the date, which _normalizeLogTimestamps looks for. The message is
        // sanitized before it is written, so whatever the sanitizer removes does not reach the
        // disk.
        const QString line = QString::number(now.date().year()) + now.toString(QStringLiteral("/MM/dd hh:mm:ss.zzz"))
            + QStringLiteral(" [Mirvo] ") + LogSanitizer::sanitize(message) + u'\n';
        folder->append(kDiagLogName, line.toUtf8());
    } catch (...) {
        // A lost diagnostic line is never worth failing the step that wrote it.
    }
}

// Text that does not parse as a JSON object is returned unchanged. Otherwise both log paths are
// overwritten, "loglevel" is set only when missing, and the other members of "log" are kept.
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
    // The core follows a link at a log's name, so one planted there goes first.
    for (const QString &path : {access, error}) {
        if (const std::optional<DataFolder> folder = DataFolder::open(QFileInfo(path).absolutePath(), false)) {
            const QString name = QFileInfo(path).fileName();
            // errno is read straight after the failed creation, before another call can change it.
            // Only ELOOP, the sign of a link at that name, leads to removal and a second try;
            // other failures leave the name alone.
            if (!folder->createOwnerOnly(name) && errno == ELOOP && folder->remove(name))
                folder->createOwnerOnly(name);
        }
    }
    log["access"] = toStdString(QDir::toNativeSeparators(access));
    log["error"] = toStdString(QDir::toNativeSeparators(error));
    if (!log.contains("loglevel"))
        log["loglevel"] = "warning";
    (*document)["log"] = log;
    co_return jsonCompact(*document);
}

// Moves a log that has reached kRotateBytes to its ".prev" name, so one older generation is kept.
// The access log is not rotated here; enforceSizeCaps limits it.
QCoro::Task<void> WindowsXrayLogs::rotateIfNeeded()
{
    const std::optional<DataFolder> folder = openLogsFolder();
    if (!folder)
        co_return;
    for (const QString &name : {kTunnelLogName, kDiagLogName}) {
        if (folder->fileSize(name).value_or(0) < kRotateBytes)
            continue;
        const QString prev = prevSibling(name);
        // The rename runs only if remove reports success, otherwise the log keeps growing under
        // its own name until a later call.
        if (folder->remove(prev))
            folder->rename(name, prev);
    }
}

// Cuts a log that is over kCapBytes by saving its last kCapKeepBytes beside it and then emptying
// the original in place. It is not renamed, because a core that has it open would go on writing to
// the renamed file.
QCoro::Task<void> WindowsXrayLogs::enforceSizeCaps()
{
    const std::optional<DataFolder> folder = openLogsFolder();
    if (!folder)
        co_return;
    for (const QString &name :
        {kAccessLogName, kTunnelLogName, kDiagLogName, ProxyPingProbeLog::kFileName, PingTimingLog::kFileName}) {
        if (folder->fileSize(name).value_or(0) <= kCapBytes)
            continue;
        const std::optional<QByteArray> tail = readTail(*folder, name, kCapKeepBytes);
        // Written beside and renamed over: a link at the copy's name is replaced, not followed.
        if (!tail || folder->write(prevSibling(name), *tail, S_IRUSR | S_IWUSR))
            continue;
        // Reached only when the tail was read and write returned a false value; in the other cases
        // the log stays whole, so its content is not dropped without a copy.
        truncateLog(*folder, name);
    }
}

// Rewrites slash dates to dashes wherever they stand in the text and gives each stamp exactly
// three fraction digits, the fixed width that _mergeByTimestamp needs. Text between the stamps is
// copied unchanged.
QString WindowsXrayLogs::_normalizeLogTimestamps(const QString &text)
{
    // The look-behind keeps a match from starting inside a longer run of digits.
    static const QRegularExpression stamp(QStringLiteral(
        "(?<![0-9])([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,6}))?"));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        QString fraction = m.captured(7);
        // Pads or cuts to three digits: "5" becomes "500", "123456" becomes "123", and a missing
        // fraction becomes "000".
        fraction = fraction.isEmpty() ? QStringLiteral("000") : fraction.leftJustified(3, u'0', true);
        out += m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3) + u' ' + m.captured(4) + u':' + m.captured(5)
            + u':' + m.captured(6) + u'.' + fraction;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Stamps are compared as plain strings, which gives time order because they have a fixed width
// with the year first. A core line at 12:00:02.000 thus lands after a diagnostic line at
// 12:00:01.500.
QString WindowsXrayLogs::_mergeByTimestamp(const QString &core, const QString &diag)
{
    static const QRegularExpression leading(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"));
    struct Record {
        QString stamp;
        // Breaks ties, since std::sort does not keep the order of equal elements. Core lines are
        // numbered first, so they precede diagnostic lines with the same stamp.
        int sequence;
        QString text;
    };
    std::vector<Record> records;
    int sequence = 0;
    for (const QString *text : {&core, &diag}) {
        for (const QString &line : splitLines(*text)) {
            // A line without a leading stamp is glued to the record before it, so a message of
            // several lines moves as one. If there is no record yet it gets an empty stamp, which
            // sorts before all others.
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

// "tunnel" gives the core and diagnostic logs merged, "xray_access" the access log alone. An
// unknown id is no error: it comes back trimmed with empty text.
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

// Works in two passes: usable subscription files overwrite the runtime copies, then the bundled
// files fill in for targets that are still missing or too small.
QCoro::Task<void> _copySubscriptionGeoToWindowsXray(QString geoIpPath, bool geoPreSliced, QString geoSitePath)
{
    auto ensured = windowsEnsureXrayRuntimeDirs();
    co_await ensured;
    const QString data = windowsXrayRuntimeDataDir();
    // A file of 1500 bytes is refused normally but accepted when the data is pre-sliced, where
    // even an empty file will do. Both passes use the same limit.
    const qint64 minimum = geoPreSliced ? 0 : 2048;
    const auto usable = [minimum](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() && info.size() >= minimum;
    };
    const std::pair<QString, QString> subscriptionFiles[]
        = {{geoIpPath.trimmed(), QStringLiteral("geoip.dat")}, {geoSitePath.trimmed(), QStringLiteral("geosite.dat")}};
    for (const auto &[source, name] : subscriptionFiles) {
        // An unusable subscription file is skipped, so a copy from an earlier run stays in place.
        if (!source.isEmpty() && usable(source))
            copyReplacing(source, filePathIn(data, name));
    }
    for (const QString &name : {QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")}) {
        const QString target = filePathIn(data, name);
        if (usable(target))
            continue;
        const QString bundled = filePathIn(windowsXrayBundleDirectory(), name);
        // The bundled file only has to exist; its size is not tested.
        if (QFileInfo(bundled).isFile())
            copyReplacing(bundled, target);
    }
}

} // namespace mirvo
