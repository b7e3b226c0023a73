#pragma once

// The facade the shell and the diagnostics code call to reach the tunnel. Only the operations
// that the services of this layer use are here; the tunnel engine overrides them with the
// real core calls. The defaults answer as a machine without a running core would.

#include "native/xray/windows_xray_lib_tunnel.h"
#include "native/xray/windows_xray_logs.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mirvo {

struct TunnelMemoryStats {
    std::optional<QString> workingSetMb; // one decimal, e.g. "41.3"
    std::optional<QString> coreHeapMb;
    bool operator==(const TunnelMemoryStats &) const = default;
};

class TunnelChannel {
public:
    TunnelChannel() = default;
    virtual ~TunnelChannel() = default;

    // The core's logs, sanitised: "tunnel", "xray_access", then always "startup" (the start-up
    // error, formatted for the user).
    virtual QCoro::Task<QList<TunnelLogEntry>> readTunnelDebugLogs();
    // One of them by id (blanks around it ignored); an unknown id gives an empty text.
    virtual QCoro::Task<TunnelLogEntry> readTunnelDebugLog(QString id);
    // Each entry not yet sanitised passes the sanitiser (long texts on a worker), order kept.
    static QCoro::Task<QList<TunnelLogEntry>> sanitizeTunnelLogEntries(QList<TunnelLogEntry> entries);
    // "mirvo_tunnel_exclude.json" of the application-support folder, or nothing when absent.
    virtual QCoro::Task<std::optional<QString>> readTunnelExcludeConfigJson();
    // Empties the logs folder and forgets this facade's start-up error; false on failure.
    virtual QCoro::Task<bool> clearTunnelDebugLogs();
    // The last start failure as the user reads it; consuming it forgets it.
    virtual std::optional<QString> peekStartupError() const;
    virtual std::optional<QString> consumeStartupError();
    bool clearStartupError();
    // Whether a core runs.
    virtual QCoro::Task<bool> status();
    // {"xrayCoreVersion": …} when the core library answers, else empty.
    virtual QCoro::Task<QMap<QString, QString>> getVersionInfo();
    virtual QCoro::Task<TunnelMemoryStats> getTunnelMemoryStats();

    // Facilities of the mobile builds; this desktop client has none to report.
    QList<QString> readTunnelConfigSnapshots() const { return {}; }
    QString readAndroidDiagnostics() const { return {}; }
    std::optional<QString> readLastNeDisconnectDiagnostic() const { return std::nullopt; }

protected:
    // The in-process core this facade drives.
    WindowsXrayTunnel &xray() { return m_xray; }
    const WindowsXrayTunnel &xray() const { return m_xray; }

private:
    QList<TunnelLogEntry> _mergeStartupLogEntry(const QList<TunnelLogEntry> &entries) const;

    WindowsXrayTunnel m_xray;
};

} // namespace mirvo
