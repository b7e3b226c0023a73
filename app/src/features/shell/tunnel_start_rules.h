#pragma once

// The pieces of a tunnel start that need no state: the fallback tag of a panel balancer (the
// candidate with the best measured latency), the mux JSON the user typed, and the texts of the
// connectivity probe.

#include "domain/subscription_models.h"
#include "domain/xray_mux_policy.h"
#include "native/xray/tunnel_head_probe.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mirvo {

// What the shell decided a start runs: the outbound with its subscription's context, the geo
// files it may use, the mux JSON and the core's log level.
struct ShellTunnelStartParams {
    bool auto41 = false;
    bool autoModeShape = false; // a balancer profile instead of one server
    std::optional<QString> dnsJson;
    std::optional<QString> geoIpPath;
    bool geoPreSliced = false; // the geo files were trimmed for this subscription
    std::optional<QString> geoSitePath;
    std::optional<QString> muxConfigJson;
    std::optional<QString> profileContextJson;
    QString raw; // share link or outbound JSON
    std::optional<QString> routingJson;
    bool stripGeoRules = false;
    std::optional<QString> mirvoHostId;
    QString xrayLogLevel;
};

// Measured latency per server raw; a negative value is a failed ping.
using PingMsByRaw = QMap<QString, std::optional<int>>;

// For a server whose subscription defines a panel balancer: the outbound tag of the balancer
// candidate whose endpoint has the lowest latency (the earlier candidate on a tie); none when the
// raw is not listed, it has no candidates, or no candidate endpoint has a latency.
std::optional<QString> balancerFallbackTagForRaw(
    const QList<SubscriptionServer> &servers, const PingMsByRaw &pingMsByRaw, const QString &raw);

// The mux JSON a start passes: the trimmed editor text under the policy "on", else none.
std::optional<QString> muxConfigJsonForStart(XrayMuxPolicy policy, const QString &editorText);

// The probe's error code as shown ("unknown" for an empty code).
QString vpnConnectivityErrorText(const QString &code, bool russian);
// The probe's latency with " ms", or its error as shown.
QString vpnConnectivityHuman(const ConnectivityLatencyResult &result, bool russian);

} // namespace mirvo
