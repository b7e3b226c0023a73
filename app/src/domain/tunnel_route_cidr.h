#pragma once

// IPv4 ranges as the tunnel sees them: the one value type used to read, normalise and print
// addresses and CIDRs, and the complement that turns excluded ranges into the routes that stay
// in the tunnel.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mirvo {

class TunnelRouteCidr {
public:
    // Takes both values as given: host bits are not cleared here (tryParse does that).
    TunnelRouteCidr(qint64 network, int prefixLength);

    qint64 network() const { return m_network; }
    int prefixLength() const { return m_prefixLength; }
    // "10.0.0.0/8"
    const QString &canonical() const { return m_canonical; }

    // An IPv4 address (taken as /32) or CIDR; nothing for anything else. Never throws.
    static std::optional<TunnelRouteCidr> tryParse(QStringView text);

    // Dotted-quad text of a 32-bit value, most significant octet first, no padding.
    static QString _dotted(qint64 value);

    bool operator==(const TunnelRouteCidr &other) const
    {
        return m_network == other.m_network && m_prefixLength == other.m_prefixLength;
    }

private:
    qint64 m_network;
    int m_prefixLength;
    QString m_canonical;
};

// Canonical text of a user-entered custom exclusion; nothing when it does not parse or is
// wider than /8 (a shorter prefix would take most of the internet out of the tunnel).
std::optional<QString> tunnelExcludeCustomCanonical(QStringView text);

// The IPv4 routes that stay in the tunnel when the given ranges are excluded: the minimal
// list of blocks covering everything outside them, in ascending address order. Texts that do
// not parse are ignored.
QStringList tunnelIpv4IncludedRoutesExcluding(const QStringList &excluded);

} // namespace mirvo
