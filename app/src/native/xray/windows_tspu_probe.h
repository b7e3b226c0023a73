#pragma once

// The two blocking probes of the TSPU check: the core's raw TLS push straight to a server, and
// a ping plus a download through a throwaway SOCKS core for servers that speak UDP.

#include "domain/subscription_models.h"
#include "domain/tspu_probe_models.h"
#include "domain/xray_mux_policy.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

class HostResolver;

// UDP probes running at once, at most.
inline constexpr int kTspuUdpProbes = 20;
inline constexpr int kTspuDownloadBytes = 262144;

// The download endpoint of the UDP probe ("https://<host>/__down?bytes=262144"); the host is a
// setting, this is its default.
QString tspuDownloadUrl(const QString &host = QStringLiteral("speed.cloudflare.com"));

// The target of a server. Raises the configuration builder's error.
QCoro::Task<TspuTargetOrSkip> windowsTspuTarget(HostResolver &resolver, SubscriptionServer server);
// The core's answer, or nothing when the library, its export or its success is missing.
QCoro::Task<std::optional<TspuRawResult>> windowsTspuRawProbe(TspuTarget target);
// Nothing at once when 20 probes run already. Each probe's SOCKS inbound takes a free loopback
// port and a password of its own. A configuration or file error is raised once the probe's slot
// and file are released.
QCoro::Task<std::optional<TspuProxyResult>> windowsTspuUdpProbe(HostResolver &resolver, SubscriptionServer server,
    std::optional<QString> muxConfigJson, XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout,
    QString pingUrl, QString downloadUrl = tspuDownloadUrl());

// The names the sweep calls.
inline QCoro::Task<TspuTargetOrSkip> tspuTargetFor(HostResolver &resolver, SubscriptionServer server)
{
    return windowsTspuTarget(resolver, std::move(server));
}
inline QCoro::Task<std::optional<TspuRawResult>> tspuRawProbeFor(TspuTarget target)
{
    return windowsTspuRawProbe(std::move(target));
}
inline QCoro::Task<std::optional<TspuProxyResult>> tspuUdpProbeFor(HostResolver &resolver, SubscriptionServer server,
    std::optional<QString> muxConfigJson, XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout, QString pingUrl)
{
    return windowsTspuUdpProbe(resolver, std::move(server), std::move(muxConfigJson), muxPolicy, timeout,
        std::move(pingUrl));
}

// UDP probes that may still start now.
int tspuFreeUdpProbeSlotCount();

} // namespace mirvo
