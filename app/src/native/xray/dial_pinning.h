#pragma once

// Dial pinning: proxy outbounds dial an IPv4 address resolved before the tunnel came up, so the
// core never needs DNS for its own connections, while TLS/Reality server names and transport
// Host headers keep the configured name. Pins are recorded in the configuration's dns.hosts:
// the selected server's pin as a plain string, pool pins as one-element lists.

#include "core/json.h"
#include "native/host_resolver.h"
#include "native/xray/tunnel_proxy_server_bypass.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace mirvo {

// Host name → IPv4 text, in insertion order, each host once.
using DialPinMap = QList<std::pair<QString, QString>>;

struct DialPinDrift {
    QString host;
    QString pinnedIp;
    QStringList resolvedIps;

    bool operator==(const DialPinDrift &) const = default;
};

// The most pool hosts resolved for one configuration.
inline constexpr int kMaxPoolDialPins = 48;

// Pins the selected server's host to its resolved address (primary pin). The input unchanged
// when the resolution is not pinnable or anything fails.
QString applyResolvedProxyDialAddress(const QString &configuration, const TunnelProxyServerBypassResolve &resolve);

// Distinct dial host names of the proxy outbounds (IPv4 literals and IPv6/host:port forms left out).
QStringList outboundDialHostnames(const Json &configuration);

// Resolves up to 48 dial host names at once and pins every proxy outbound (pool pins). The input
// unchanged when nothing resolves or anything fails.
QCoro::Task<QString> pinAllOutboundDialHosts(HostResolver &resolver, QString configuration);

// One outbound with the pins applied; nothing when there are no pins, the text is not an object,
// nothing was rewritten, or anything fails.
std::optional<QString> pinOutboundDialHostJson(const QString &outboundJson, const DialPinMap &pins);

struct DialPinsOptions {
    bool primaryOnly = false;
};

// Pins recorded in a configuration; with primaryOnly only the plain-string (primary) pins.
DialPinMap dialPinsFromXrayRoot(const Json &configuration, DialPinsOptions options = {});

// Pins whose host now resolves to addresses that no longer include the pinned one. A host
// missing from `current`, or mapped to nothing or an empty list, is no drift.
QList<DialPinDrift> dialPinDnsDrift(const QHash<QString, std::optional<QStringList>> &current, const DialPinMap &pins);

} // namespace mirvo
