#pragma once

// What the blocking check knows about one server: where a raw TLS push goes, what the core
// answered for each attempt, how an attempt is classed, the verdict over one or two attempts and
// the Russian texts the ping table and the system log show.

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// Where the raw probe connects and which TLS identity it shows.
struct TspuTarget {
    QString ip;
    int port = 0;
    QString sni;
    QString host;
    QString fingerprint;

    // The core's request: the target plus the fixed push parameters.
    Json toRequestJson() const;
    bool operator==(const TspuTarget &) const = default;
};

// A raw target, or the UDP flag (probe through a temporary core instead), or why neither.
struct TspuTargetOrSkip {
    std::optional<TspuTarget> target;
    bool udp = false;
    std::optional<QString> skipReason;

    static TspuTargetOrSkip ofTarget(TspuTarget target) { return {std::move(target), false, std::nullopt}; }
    static TspuTargetOrSkip ofUdp() { return {std::nullopt, true, std::nullopt}; }
    static TspuTargetOrSkip skip(QString reason) { return {std::nullopt, false, std::move(reason)}; }
};

struct TspuRawResult {
    int rttMs = -1;
    int stepTimeoutMs = 0;
    int steps = 0;
    int stepsTotal = 10;
    int sentBytes = 0;
    int recvBytes = 0;
    QString stage = QStringLiteral("tcp");
    bool silent = false;
    std::optional<QString> err;

    static TspuRawResult fromJson(const Json &answer);
};

struct TspuProxyResult {
    int pingMs = -1;
    std::optional<QString> pingErr;
    int status = 0;
    int bytes = 0;
    int expected = 262144;
    int downloadMs = 0;
    bool stalled = false;
    int stallMs = 0;
    std::optional<QString> err;

    static TspuProxyResult fromJson(const Json &answer);
};

enum class TspuAttempt { clean, frozen, silentEarly, error };
enum class TspuUdpAttempt { pingFailed, full, httpStatus, broken };
enum class TspuVerdict { ok, ban, unknown };

// "TspuAttempt.clean" and so on.
QString tspuEnumText(TspuAttempt value);
QString tspuEnumText(TspuUdpAttempt value);
QString tspuEnumText(TspuVerdict value);

// Bytes on the wire below which a silent path counts as a server that never answered.
inline constexpr int kTspuSilentEarlyBytes = 12288;

TspuAttempt classifyTspuAttempt(const TspuRawResult &r);
TspuUdpAttempt classifyTspuUdpAttempt(const TspuProxyResult &r);
bool tspuNeedsSecondAttempt(const TspuRawResult &r);
bool tspuNeedsSecondUdpAttempt(const TspuProxyResult &r);
QString describeTspuAttempt(const TspuRawResult &r);
QString describeTspuUdpAttempt(const TspuProxyResult &r);

// One server's check: a skip reason alone, or one or two attempts of one kind.
struct TspuCheck {
    std::optional<QString> skipReason;
    QList<TspuRawResult> raw;
    QList<TspuProxyResult> udp;

    std::optional<TspuVerdict> verdict() const;
    QString describe() const;
};

// The outbound a configuration tests: the one tagged "proxy", else the first that leaves the
// machine, else none.
std::optional<Json> tspuProxyOutbound(const Json &config);
TspuTargetOrSkip tspuTargetFromOutbound(const Json &outbound, const std::optional<QString> &pinnedIpv4);

// "1.5 КБ", "12 КБ"; "5 с", "1.5 с".
QString _kb(qint64 bytes);
QString _sec(qint64 ms);

} // namespace mirvo
