#pragma once

// Latency of a server without going through it: a TCP connect by the runner, and one ICMP echo
// through the system's ping program. Also the batching and retry helpers of server selection,
// and a hook that interrupts running sweep work.

#include "services/tcp_connect_prober.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

using IsCancelled = std::function<bool()>;
using MsProbe = std::function<QCoro::Task<std::optional<int>>()>;

class ServerPingService {
public:
    // The prober must outlive the service.
    explicit ServerPingService(TcpConnectProber &probeChannel);

    QCoro::Task<std::optional<int>> directServerPing(QString host, int port, IsCancelled isCancelled);
    QCoro::Task<std::optional<int>> pingBestCandidate(QList<QPair<QString, int>> candidates, IsCancelled isCancelled);
    static QCoro::Task<std::optional<int>> minOfParallelProbes(MsProbe probe);
    static QCoro::Task<std::optional<int>> minOfSequentialProbes(IsCancelled isCancelled, MsProbe probe, int attempts);
    QCoro::Task<std::optional<int>> icmpPing(QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<int>> icmpPingAdaptive(QString host, std::chrono::milliseconds timeout);

    void addInterruptCallback(std::function<void()> callback) { m_interruptCallbacks.append(std::move(callback)); }
    void interruptSweepWork();
    QCoro::Task<void> invalidateNetProbeAdapterCache();

    static int _balancerProbeMaxParallel(qsizetype candidates) { return candidates > 1 ? 3 : 1; }
    // The reply time in a ping program's output (the Windows program's English or Russian
    // output, or the Linux one's), or nothing.
    static std::optional<int> _parseWindowsPingOutputMs(const QString &output);
    static std::optional<int> _parseLinuxPingOutputMs(const QString &output);
    static bool _looksLikeRealPingReply(const QString &output);
    // The reply wait handed to the program: the time-out clamped to 0.5..60 s.
    static qint64 _icmpWaitBudgetMs(std::chrono::milliseconds timeout);
    // The arguments for one echo request; the host is always one argument of its own, after "--"
    // so that a host beginning with "-" is never read as an option.
    static QStringList _pingArguments(qint64 waitMs, const QString &host);

    // The ping program; tests point it elsewhere.
    void setPingProgram(QString program) { m_pingProgram = std::move(program); }

private:
    QCoro::Task<std::optional<int>> _icmpPingWindowsProcess(
        QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout);

    TcpConnectProber &m_probeChannel;
    QList<std::function<void()>> m_interruptCallbacks;
    QString m_pingProgram = QStringLiteral("/bin/ping");
};

} // namespace mirvo
