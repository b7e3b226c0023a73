#include "native/tunnel_channel.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "diagnostics/diagnostics_log_clear.h"

#include <QDir>
#include <QFile>

namespace mirvo {

QCoro::Task<QList<TunnelLogEntry>> TunnelChannel::readTunnelDebugLogs()
{
    // No core has run in this facade, so there is no start-up error to report.
    co_return QList<TunnelLogEntry> {{QStringLiteral("startup"), QString(), true}};
}

QCoro::Task<std::optional<QString>> TunnelChannel::readTunnelExcludeConfigJson()
{
    QFile file(AppPaths::supportFile(QStringLiteral("mirvo_tunnel_exclude.json")));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<bool> TunnelChannel::clearTunnelDebugLogs()
{
    // This facade has run no core, so there is no start-up error of its own to forget.
    try {
        auto folderTask = WindowsXrayLogs::logsDir();
        const QString folder = co_await folderTask;
        auto cleared = DiagnosticsLogClear::clearDesktopLogsDir(folder);
        co_return co_await cleared;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> TunnelChannel::status()
{
    co_return false;
}

QCoro::Task<QMap<QString, QString>> TunnelChannel::getVersionInfo()
{
    co_return QMap<QString, QString>();
}

QCoro::Task<TunnelMemoryStats> TunnelChannel::getTunnelMemoryStats()
{
    co_return TunnelMemoryStats();
}

QCoro::Task<QString> WindowsXrayLogs::logsDir()
{
    const QString root = AppPaths::programData() + QStringLiteral("/MirvoVPN");
    QDir().mkpath(root + QStringLiteral("/xray"));
    const QString logs = root + QStringLiteral("/logs");
    QDir().mkpath(logs);
    co_return logs;
}

} // namespace mirvo
