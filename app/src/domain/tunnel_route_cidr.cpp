#include "domain/tunnel_route_cidr.h"

#include "core/text_util.h"

#include <vector>

namespace mirvo {

namespace {

constexpr qint64 kAllOnes = 0xFFFFFFFFLL;

qint64 maskFor(int prefixLength)
{
    if (prefixLength <= 0)
        return 0;
    // The shift runs in 64 bits and the final AND cuts what went above bit 31: /8 shifts by 24 and
    // leaves 0xFF000000.
    return (kAllOnes << (32 - prefixLength)) & kAllOnes;
}

std::optional<qint64> parseIpv4Host(QStringView text)
{
    const QStringList parts = trimText(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    qint64 value = 0;
    for (const QString &part : parts) {
        const auto octet = parseInteger(part);
        if (!octet || *octet < 0 || *octet > 255)
            return std::nullopt;
        value = (value << 8) | *octet;
    }
    return value;
}

bool agreeInFirstBits(qint64 a, qint64 b, int bits)
{
    const qint64 mask = maskFor(bits);
    return (a & mask) == (b & mask);
}

bool isExcluded(qint64 network, int prefix, const std::vector<TunnelRouteCidr> &exclusions)
{
    for (const auto &ex : exclusions) {
        if (ex.prefixLength() <= prefix && agreeInFirstBits(ex.network(), network, ex.prefixLength()))
            return true;
    }
    return false;
}

bool overlapsAnyExclusion(qint64 network, int prefix, const std::vector<TunnelRouteCidr> &exclusions)
{
    for (const auto &ex : exclusions) {
        // Two CIDR blocks either nest or are disjoint, so comparing the bits of the shorter prefix
        // finds an overlap in both directions.
        if (agreeInFirstBits(ex.network(), network, std::min(prefix, ex.prefixLength())))
            return true;
    }
    return false;
}

void walk(qint64 network, int prefix, const std::vector<TunnelRouteCidr> &exclusions, QStringList &out)
{
    if (isExcluded(network, prefix, exclusions))
        return;
    if (!overlapsAnyExclusion(network, prefix, exclusions)) {
        out.append(TunnelRouteCidr(network, prefix).canonical());
        return;
    }
    // With prefixes of 0 to 32, an overlapping /32 was already dropped as excluded; this bound
    // keeps the child prefix and the shift below in range.
    if (prefix >= 32)
        return;
    const int child = prefix + 1;
    const qint64 lower = network & maskFor(child);
    walk(lower, child, exclusions, out);
    walk(lower + (qint64(1) << (31 - prefix)), child, exclusions, out);
}

} // namespace

TunnelRouteCidr::TunnelRouteCidr(qint64 network, int prefixLength)
    : m_network(network), m_prefixLength(prefixLength),
      m_canonical(_dotted(network) + QLatin1Char('/') + QString::number(prefixLength))
{ }

QString TunnelRouteCidr::_dotted(qint64 value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((value >> 24) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

std::optional<TunnelRouteCidr> TunnelRouteCidr::tryParse(QStringView text)
{
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList parts = trimmed.split(QLatin1Char('/'));
    if (parts.size() != 2) {
        // No "/" or several: the host before the first one, as a single address.
        const auto host = parseIpv4Host(parts.first());
        if (!host)
            return std::nullopt;
        return TunnelRouteCidr(*host, 32);
    }
    const auto host = parseIpv4Host(parts[0]);
    const auto prefix = parseInteger(trimText(parts[1]));
    if (!host || !prefix || *prefix < 0 || *prefix > 32)
        return std::nullopt;
    if (*prefix == 0)
        return TunnelRouteCidr(0, 0);
    return TunnelRouteCidr(*host & maskFor(int(*prefix)), int(*prefix));
}

std::optional<QString> tunnelExcludeCustomCanonical(QStringView text)
{
    const auto cidr = TunnelRouteCidr::tryParse(text);
    if (!cidr || cidr->prefixLength() < 8)
        return std::nullopt;
    return cidr->canonical();
}

QStringList tunnelIpv4IncludedRoutesExcluding(const QStringList &excluded)
{
    std::vector<TunnelRouteCidr> exclusions;
    for (const QString &text : excluded) {
        if (auto cidr = TunnelRouteCidr::tryParse(text))
            exclusions.push_back(*cidr);
    }
    if (exclusions.empty())
        return {QStringLiteral("0.0.0.0/0")};
    QStringList routes;
    walk(0, 0, exclusions, routes);
    return routes;
}

} // namespace mirvo
