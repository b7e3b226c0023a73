#pragma once

// Finding and resolving the hosts that must keep reaching the physical network while the tunnel
// is up: the proxy server itself and the control plane (panel API, subscription servers).

#include "native/host_resolver.h"
#include "native/xray/server_endpoint_readers.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace mirvo {

class TunnelProxyServerBypassResolve {
public:
    static inline const QString kOk = QStringLiteral("ok");
    static inline const QString kDnsEmpty = QStringLiteral("dns-empty");
    static inline const QString kDnsError = QStringLiteral("dns-error");
    static inline const QString kNoHost = QStringLiteral("no-host");

    TunnelProxyServerBypassResolve(QStringList cidrs, std::optional<QString> host, QString reason);

    // The shared value for a server without a recognisable host.
    static const TunnelProxyServerBypassResolve &noHost();

    // Dotted IPv4 addresses followed by "/32", in the order found (duplicates kept).
    const QStringList &cidrs() const { return m_cidrs; }
    const std::optional<QString> &host() const { return m_host; }
    const QString &reason() const { return m_reason; }

    // The bare addresses of cidrs().
    QStringList hosts() const;
    std::optional<QString> dialIpv4() const;
    // True when the server was named by a host name (not an IPv4 literal) that resolved.
    bool shouldPinDialIp() const;

private:
    QStringList m_cidrs;
    std::optional<QString> m_host;
    QString m_reason;
};

// The address part of every entry ("1.2.3.4/32" → "1.2.3.4"), blanks dropped, order kept.
QStringList tunnelProxyServerBypassHosts(const QStringList &cidrs);

// Resolves one host to IPv4 /32 entries. An IPv4 literal or CIDR answers at once without a
// lookup. Never throws.
QCoro::Task<TunnelProxyServerBypassResolve> _hostToBypassResolve(HostResolver &resolver, QString host);

// Finds the proxy host in a server's raw form (share link, outbound or full configuration JSON)
// and resolves it. Never throws.
QCoro::Task<TunnelProxyServerBypassResolve> resolveTunnelProxyServerBypass(
    HostResolver &resolver, QString raw, ServerEndpointReaders readers);

// The panel API host first, then the host of each http(s) URL; each host once.
QStringList controlPlaneBypassHosts(const QString &panelApiBaseUrl, const QStringList &urls);

// Resolves the hosts one after another; the union of their entries in order, failures skipped.
QCoro::Task<QStringList> resolveControlPlaneBypassCidrs(HostResolver &resolver, QStringList hosts);

} // namespace mirvo
