#include "diagnostics/proxy_ping_probe_log.h"

#include "core/data_folder.h"
#include "core/iso_time.h"
#include "diagnostics/log_sanitizer.h"
#include "native/tunnel_channel.h"

#include <algorithm>

namespace mirvo {

const QString ProxyPingProbeLog::kFileName = QStringLiteral("mirvo_proxy_ping_probe.log");
const QString ProxyPingProbeLog::kDefaultSource = QStringLiteral("app");

namespace {

QString joinWords(const QString &prefix, const QString &name, const ProxyPingProbeLog::Words &words)
{
    QStringList parts {name};
    for (const auto &[key, value] : words)
        parts.append(key + u'=' + value);
    return prefix + parts.join(u' ');
}

} // namespace

QCoro::Task<void> ProxyPingProbeLog::line(QString text, QString source)
{
    try {
        auto folderTask = WindowsXrayLogs::logsDir();
        const QString folder = co_await folderTask;
        if (folder.isEmpty())
            co_return;
        // The probe texts carry hosts, links and errors of the core: they leave the program with
        // the support bundle, so they are redacted like every other log line.
        const QString message = LogSanitizer::sanitize(u'[' + source + QStringLiteral("] ") + text);
        const QString stamped
            = formatIsoLocal(PreciseTime::now(Qt::LocalTime)) + u' ' + message + QStringLiteral("\r\n");
        // Never through a link planted in the folder or at the file's name.
        if (const std::optional<DataFolder> logs = DataFolder::open(folder, false))
            logs->append(kFileName, stamped.toUtf8());
    } catch (...) {
        // A diagnostic line is never worth failing the caller's work.
    }
}

QCoro::Task<void> ProxyPingProbeLog::uiTap(QString name, Words extra)
{
    auto written = line(joinWords(QStringLiteral("[ui-tap] "), name, extra));
    co_await written;
}

QCoro::Task<void> ProxyPingProbeLog::uiControlState(QString name, Words values)
{
    std::stable_sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    auto written = line(joinWords(QStringLiteral("[ui-state] "), name, values));
    co_await written;
}

} // namespace mirvo
