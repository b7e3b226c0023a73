#pragma once

// The app's end of the runner's "mirvo/net_probe" channel: the physical uplink, host routes kept
// outside the tunnel, the uplink watch and a TCP connect probe bound to the physical adapter.
// Every operation reads the runner's answer into a typed result and never raises: a failed call
// gives the operation's "nothing happened" value, so callers never see a raw channel answer.

#include "engine/method_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace mirvo {

// The runner's chosen physical adapter.
struct WindowsPhysicalUplink {
    QString interface;
    std::optional<QString> localAddress;
    std::optional<QString> gateway;
    std::optional<int> ifType; // IANA interface type

    // Nothing for an empty map or a blank interface; raises TypeError when "ifIndex" or "ifType"
    // is present but not a number.
    static std::optional<WindowsPhysicalUplink> fromWire(const QVariantMap &map);
    bool operator==(const WindowsPhysicalUplink &) const = default;
};

enum class UplinkKind { wifi, cellular, other };

// Exactly one of the two is set.
struct TcpConnectProbeResult {
    std::optional<int> ms;
    std::optional<QString> error; // "host", "no_reply", "timeout", "refused", "dns", "unreachable"
    bool operator==(const TcpConnectProbeResult &) const = default;
};

// The process-wide stream of uplink changes the runner reports while its uplink watch runs
// (nothing when the machine has no uplink). Emitted on the main thread.
class UplinkChangeStream : public QObject {
    Q_OBJECT
public:
    static UplinkChangeStream &instance();

signals:
    void changed(std::optional<WindowsPhysicalUplink> uplink);
};

class NetProbeChannel {
public:
    static constexpr char kChannelName[] = "mirvo/net_probe";

    NetProbeChannel();

    QCoro::Task<void> invalidateAdapterCache();
    QCoro::Task<std::optional<WindowsPhysicalUplink>> readPhysicalUplink();
    QCoro::Task<UplinkKind> readUplinkKind();
    // Installs the handler of the runner's "uplinkChanged" calls first.
    QCoro::Task<bool> startUplinkWatch();
    QCoro::Task<void> stopUplinkWatch();
    QCoro::Task<int> setProxyBypassHostRoutes(QStringList hosts);
    QCoro::Task<void> clearProxyBypassHostRoutes();
    // An empty list answers 0 without a call.
    QCoro::Task<int> addPingBypassHostRoutes(QStringList hosts);
    QCoro::Task<void> clearPingBypassHostRoutes();
    QCoro::Task<int> cleanupStalePingBypassHostRoutes();
    // The runner's probe log; nothing for a blank answer or a failure.
    QCoro::Task<std::optional<QString>> diagLogPath();
    // A blank or "unknown" host, or a port of 0 or less, answers "host" without a call. When the
    // runner cannot answer, the app connects by itself and notes that in the runner's probe log.
    QCoro::Task<TcpConnectProbeResult> tcpConnect(QString host, int port, std::chrono::milliseconds timeout);

    static UplinkChangeStream &uplinkChanges() { return UplinkChangeStream::instance(); }

    // The app's own connect, used when the runner lacks the probe.
    static QCoro::Task<TcpConnectProbeResult> _socketTcpConnect(QString host, int port, std::chrono::milliseconds timeout);
    // The error key of a failure text (lower-cased match, first rule wins).
    static QString _tcpErrorKey(const QString &failure);
    // What a runner call's answer map says about one probe.
    static TcpConnectProbeResult _readTcpConnectAnswer(const QVariant &answer);

private:
    // The answer, or nothing when the call failed.
    QCoro::Task<std::optional<QVariant>> call(QString method, QVariant arguments = {});
    // Runs unawaited, so it asks through a channel of its own.
    static QCoro::Task<void> _appendFallbackDiag(QString host, int port, QString failure);

    MethodChannel m_channel;
};

// Lenient readers of channel answers: 32- and 64-bit integers are both integers.
bool isChannelInteger(const QVariant &value);
bool isChannelNumber(const QVariant &value);

} // namespace mirvo
