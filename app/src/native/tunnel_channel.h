#pragma once

// The facade the shell and the diagnostics code call to reach the tunnel. Only the operations
// that the services of this layer use are here; the tunnel engine overrides them with the
// real core calls. The defaults answer as a machine without a running core would.

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mirvo {

struct TunnelLogEntry {
    QString id; // "tunnel", "xray_access", "startup"
    QString text;
    bool sanitized = false;
    bool operator==(const TunnelLogEntry &) const = default;
};

struct TunnelMemoryStats {
    std::optional<QString> workingSetMb; // one decimal, e.g. "41.3"
    std::optional<QString> coreHeapMb;
    bool operator==(const TunnelMemoryStats &) const = default;
};

class TunnelChannel {
public:
    TunnelChannel() = default;
    virtual ~TunnelChannel() = default;

    // The core's logs, sanitised; the "startup" entry is always last and always present.
    virtual QCoro::Task<QList<TunnelLogEntry>> readTunnelDebugLogs();
    // "mirvo_tunnel_exclude.json" of the application-support folder, or nothing when absent.
    virtual QCoro::Task<std::optional<QString>> readTunnelExcludeConfigJson();
    // Empties the logs folder and forgets this facade's start-up error; false on failure.
    virtual QCoro::Task<bool> clearTunnelDebugLogs();
    // Whether a core runs.
    virtual QCoro::Task<bool> status();
    // {"xrayCoreVersion": …} when the core library answers, else empty.
    virtual QCoro::Task<QMap<QString, QString>> getVersionInfo();
    virtual QCoro::Task<TunnelMemoryStats> getTunnelMemoryStats();
};

// The core's logs folder: the program-data folder, "/MirvoVPN/logs"; the core's data folder
// and the logs folder are created first.
class WindowsXrayLogs {
public:
    static QCoro::Task<QString> logsDir();
};

} // namespace mirvo
