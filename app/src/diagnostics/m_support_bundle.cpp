/*
 * Gathers diagnostics from the tunnel channel, the system log and stored files into one ZipWriter,
 * then writes the finished bytes to a temporary folder kept by the process. createZip drives this
 * and awaits its sources one after another, which fixes the order of the entries. It has the
 * device id set up first, because the technical page and the archive name both read it through
 * installationId. A source wrapped in a try block may drop out, while a failure in another one
 * ends the call. Successive calls share the output folder until it has to be replaced.
 */
#include "diagnostics/m_support_bundle.h"

#include "core/app_paths.h"
#include "core/client_identity.h"
#include "core/device_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text_util.h"
#include "data/app_device_id.h"
#include "diagnostics/core_heap_profile.h"
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/support_dump_summary.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace mirvo {

namespace {

// Text that already ends in a newline is not given a second one; empty text becomes a single
// newline.
QString withFinalNewline(const QString &text)
{
    return text.endsWith(u'\n') ? text : text + u'\n';
}

// Lower-case platform name for the technical page: "windows", "linux", "macos".
QString platformName()
{
    // Every blank is removed, not just the outer ones, so "Mac OS" would give "macos".
    return DeviceInfo::current().osName.toLower().remove(u' ');
}

QString installationId()
{
    // An empty id is replaced by the zero id, so the page and the archive name have an id field in
    // either case.
    const QString id = AppDeviceId::hwid();
    return id.isEmpty() ? AppDeviceId::kZeroId : id;
}

// The parent is remembered next to the folder so that outputFolder can tell when the temporary
// path has changed. QTemporaryDir deletes its folder with all contents when destroyed, so this
// object's lifetime is also that of the archives.
struct OutputFolder {
    QString parent;
    std::unique_ptr<QTemporaryDir> dir;
};

OutputFolder &outputFolderState()
{
    static OutputFolder state;
    return state;
}

} // namespace

QString MSupportBundle::outputFolder()
{
    OutputFolder &state = outputFolderState();
    const QString parent = AppPaths::temporary();
    // A new folder is made on the first call, after the temporary path changed, or when the old
    // one is gone. isValid only tells that the creation worked, so a folder deleted later is
    // noticed by the isDir check.
    if (!state.dir || state.parent != parent || !state.dir->isValid() || !QFileInfo(state.dir->path()).isDir()) {
        // A random name made by mkdtemp (mode 0700): no other user can guess, pre-create or read
        // it, unlike a fixed name in the shared temporary folder.
        QDir().mkpath(parent);
        auto dir = std::make_unique<QTemporaryDir>(QDir(parent).filePath(QStringLiteral("mirvo_support_XXXXXX")));
        // The empty answer means failure, and createZip turns it into "zip_write_failed". The
        // state is still untouched here.
        if (!dir->isValid())
            return QString();
        state.parent = parent;
        // Replacing the pointer destroys the previous QTemporaryDir, so paths answered from that
        // folder stop being valid.
        state.dir = std::move(dir);
    }
    return state.dir->path();
}

QString MSupportBundle::archiveBaseName(const QDateTime &localTime)
{
    // The time is converted first, so a UTC value is named by local time too. At 9:07:03 with the
    // id "AB-12" the name ends in "_090703_ab12".
    const QDateTime local = localTime.toLocalTime();
    QString id = installationId();
    id.remove(u'-');
    return QStringLiteral("mSupport_") + local.toString(QStringLiteral("yyyyMMdd_HHmmss")) + u'_' + id.toLower();
}

QString MSupportBundle::tunnelLogEntryName(const QString &id)
{
    // Identifiers listed here get a fixed entry name; another one is built into the fallback
    // below, so "dns" would become "mirvo_dns.log".
    static const QList<QPair<QString, QString>> names = {
        {QStringLiteral("tunnel"), QStringLiteral("mirvo_tunnel_xray.log")},
        {QStringLiteral("startup"), QStringLiteral("mirvo_tunnel_startup_error.txt")},
        {QStringLiteral("memory"), QStringLiteral("mirvo_tunnel_memory_profile.log")},
        {QStringLiteral("proxy_ping"), QStringLiteral("mirvo_proxy_ping_probe.log")},
        {QStringLiteral("ios_connection_diagnostics"), QStringLiteral("ios_connection_diagnostics.jsonl")},
        {QStringLiteral("ping_timing"), QStringLiteral("mirvo_ping_timing.log")},
        {QStringLiteral("access"), QStringLiteral("mirvo_xray_access.log")},
        {QStringLiteral("sniff_errors"), QStringLiteral("mirvo_sniff_routing_miss.log")},
    };
    for (const auto &[known, name] : names)
        if (id == known)
            return name;
    return QStringLiteral("mirvo_") + id + QStringLiteral(".log");
}

QString MSupportBundle::subscriptionsCacheState(const QString &cacheFile)
{
    QFile file(cacheFile);
    if (!file.exists())
        return QStringLiteral("missing");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("error");
    const QByteArray bytes = file.readAll();
    // Blank content is tested before parsing, which would otherwise report it as "error" instead
    // of "empty_file".
    if (trimText(decodeUtf8Lenient(bytes)).isEmpty())
        return QStringLiteral("empty_file");
    const std::optional<Json> parsed = parseJsonBytes(bytes);
    if (!parsed)
        return QStringLiteral("error");
    // From here the file is valid JSON, so "unreadable" means that the list is absent or not an
    // array, while "error" stands for a failed open or parse.
    const Json *subscriptions = jsonMember(*parsed, "subscriptions");
    if (!subscriptions || !subscriptions->is_array())
        return QStringLiteral("unreadable");
    // An empty list answers "0", which stays distinct from a missing or empty file.
    return QString::number(subscriptions->size());
}

QCoro::Task<QString> MSupportBundle::systemInfoText(TunnelChannel &tunnel, PreciseTime at)
{
    // The identity is awaited before the ClientIdentity getters further down are read. There is no
    // try block in this method, so an exception from a step reaches createZip and its caller.
    auto identity = ClientIdentity::initialize();
    co_await identity;
    const DeviceFacts facts = DeviceInfo::current();

    QStringList lines;
    lines << QStringLiteral("# MirvoVPN — technical information");
    lines << QStringLiteral("generated_at=") + formatIsoLocal(at);
    lines << QStringLiteral("installation_id=") + installationId();
    lines << QStringLiteral("app_name=") + facts.appName;
    lines << QStringLiteral("app_version=") + facts.packageVersion;
    lines << QStringLiteral("app_build=") + facts.buildNumber;
    lines << QStringLiteral("display_version=")
            + AppBuildVariant::displayAppVersion(facts.packageVersion, facts.buildNumber);
    lines << QStringLiteral("package_name=") + facts.packageName;
    lines << QStringLiteral("tunnel_engine=Xray Core");
    lines << QStringLiteral("platform=") + platformName();
    lines << QStringLiteral("device_os=") + ClientIdentity::deviceOs();
    lines << QStringLiteral("device_os_version=") + ClientIdentity::osVersion();
    lines << QStringLiteral("device_model=") + ClientIdentity::deviceModel();
    lines << QStringLiteral("locale=") + ClientIdentity::localeTag();
    // Only the state word or the count goes on the page, not the content of the cache file.
    lines << QStringLiteral("subscriptions_cache=")
            + subscriptionsCacheState(AppPaths::supportFile(QStringLiteral("multi_subs_v1.json")));

    auto statusTask = tunnel.status();
    const bool connected = co_await statusTask;
    lines << QStringLiteral("vpn_connected=") + (connected ? QStringLiteral("true") : QStringLiteral("false"));
    auto memoryTask = tunnel.getTunnelMemoryStats();
    const TunnelMemoryStats memory = co_await memoryTask;
    // A figure the tunnel does not supply leaves its line out, so that it cannot be mistaken for a
    // measured zero.
    if (memory.workingSetMb)
        lines << QStringLiteral("tunnel_resident_mb=") + *memory.workingSetMb;
    if (memory.coreHeapMb)
        lines << QStringLiteral("tunnel_heap_mb=") + *memory.coreHeapMb;
    auto versionTask = tunnel.getVersionInfo();
    const QMap<QString, QString> versions = co_await versionTask;
    // QMap iterates in key order, so these lines come out sorted by key.
    for (auto it = versions.cbegin(); it != versions.cend(); ++it)
        lines << it.key() + u'=' + it.value();
    co_return lines.join(u'\n') + u'\n';
}

// The archive is held by reference across the coroutine and must outlive the task; createZip
// awaits it at once.
QCoro::Task<void> MSupportBundle::addSubscriptionSummaries(ZipWriter &archive, QString folder)
{
    // An empty folder must stop here, because QDir would resolve the file names against the
    // current directory.
    if (folder.isEmpty())
        co_return;
    using Summarizer = QString (*)(const QString &);
    static const QList<QPair<QString, Summarizer>> files = {
        {QStringLiteral("last_subscription_response.json"), &SupportDumpSummary::summarizeSubscriptionResponse},
        {QStringLiteral("last_api_subscription.json"), &SupportDumpSummary::summarizeApiSubscription},
        {QStringLiteral("multi_subs_v1.json"), &SupportDumpSummary::summarizeMultiSubs},
    };
    for (const auto &[name, summarize] : files) {
        try {
            QFile file(QDir(folder).filePath(name));
            if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
                continue;
            // The finished summary passes the sanitiser as a whole, in addition to the values
            // sanitised while it was built.
            const QString summary = LogSanitizer::sanitize(summarize(decodeUtf8Lenient(file.readAll())));
            // "multi_subs_v1.json" is stored as "multi_subs_v1.summary.json", which keeps it apart
            // from the real file.
            QString entry = name;
            entry.replace(QStringLiteral(".json"), QStringLiteral(".summary.json"));
            archive.add(entry, withFinalNewline(summary).toUtf8());
        } catch (...) {
            // One unreadable file only leaves its summary out.
        }
    }
    co_return;
}

QCoro::Task<QString> MSupportBundle::createZip(TunnelChannel &tunnel, SupportBundleOptions options)
{
    try {
        auto ensured = AppDeviceId::ensureInitialized();
        co_await ensured;
    } catch (...) {
        // Without a reachable secure store the zero id stands in; the bundle is most wanted
        // exactly when something is broken.
    }
    // One moment serves the page, the stamped entries and the file name, so they agree however
    // long collecting takes.
    const PreciseTime at = options.at.value_or(PreciseTime::now(Qt::LocalTime));
    const QDateTime stamp = at.dateTime.toLocalTime();
    ZipWriter archive;

    const QStringList systemLines = VpnSystemLog::instance().lines();
    // An empty log still gets an entry, so a reader can tell "nothing logged" from "not
    // collected".
    QString systemLog = QStringLiteral("(empty)\n");
    if (!systemLines.isEmpty()) {
        auto sanitized = LogSanitizer::sanitizeAsync(systemLines.join(u'\n'));
        const QString text = co_await sanitized;
        systemLog = text + u'\n';
    }
    archive.add(QStringLiteral("system_app.log"), systemLog.toUtf8(), stamp);
    auto infoTask = systemInfoText(tunnel, at);
    const QString info = co_await infoTask;
    archive.add(QStringLiteral("system_info.txt"), info.toUtf8(), stamp);

    auto logsTask = tunnel.readTunnelDebugLogs();
    const QList<TunnelLogEntry> logs = co_await logsTask;
    for (const TunnelLogEntry &log : logs) {
        QString text = log.text;
        // Text flagged as sanitised by the tunnel side is taken as it is; the rest is redacted
        // before it enters the archive.
        if (!log.alreadySanitized) {
            auto sanitized = LogSanitizer::sanitizeAsync(text);
            text = co_await sanitized;
        }
        // Emptiness is judged after sanitising, so a log with nothing left also shows "(empty)".
        archive.add(
            tunnelLogEntryName(log.id), (text.isEmpty() ? QStringLiteral("(empty)\n") : text + u'\n').toUtf8(), stamp);
    }

    auto profilesTask = CoreHeapProfile::readForBundle();
    const QList<QPair<QString, QString>> profiles = co_await profilesTask;
    for (const auto &[name, text] : profiles)
        archive.add(name, withFinalNewline(text).toUtf8(), stamp);

    auto summaries = addSubscriptionSummaries(archive, AppPaths::applicationSupport());
    co_await summaries;

    try {
        auto excludeTask = tunnel.readTunnelExcludeConfigJson();
        const std::optional<QString> exclude = co_await excludeTask;
        // A missing or blank exclusion file gets no entry at all, unlike the logs above.
        if (exclude && !trimText(*exclude).isEmpty())
            archive.add(QStringLiteral("mirvo_tunnel_exclude.json"),
                withFinalNewline(LogSanitizer::sanitize(*exclude)).toUtf8(), stamp);
    } catch (...) {
        // The exclusion file is optional in the bundle.
    }

    const QByteArray bytes = archive.finish();
    if (bytes.isEmpty())
        throw StateError(QStringLiteral("zip_encode_failed"));
    const QString folder = outputFolder();
    if (folder.isEmpty())
        throw StateError(QStringLiteral("zip_write_failed"));
    const QString path = QDir(folder).filePath(archiveBaseName(stamp) + QStringLiteral(".zip"));
    // The name is only exact to the second, so two bundles made within one second share a path.
    // Removing the older file first keeps it from passing the check below if the new one cannot be
    // opened.
    QFile::remove(path);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.flush();
        out.close();
    }
    // A failed open is not reported where it happens; it shows here as a file that is absent or
    // has no bytes.
    const QFileInfo written(path);
    if (!written.exists() || written.size() <= 0)
        throw StateError(QStringLiteral("zip_write_failed"));
    co_return path;
}

} // namespace mirvo
