/*
 * Holds an exclude list with an on/off switch and derives from it the IPv4 routes a tunnel should
 * include. The list is stored as given; parsing, deduplication and sorting happen anew on each
 * request.
 */
#include "data/tunnel_exclude_config.h"

#include "domain/tunnel_route_cidr.h"

#include <algorithm>

namespace mirvo {

namespace {

Json stringArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(toStdString(text));
    return array;
}

// Duplicates are found by canonical form, and entries that do not parse are dropped silently.
// Sorting compares text, not numbers, so "10." comes before "9.".
QStringList dedupeSorted(const QStringList &texts)
{
    QStringList result;
    for (const QString &text : texts) {
        const auto cidr = TunnelRouteCidr::tryParse(text);
        if (cidr && !result.contains(cidr->canonical()))
            result.append(cidr->canonical());
    }
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TunnelExcludeConfig::TunnelExcludeConfig(bool enabled, QStringList excludeCidrs)
    : m_enabled(enabled), m_excludeCidrs(std::move(excludeCidrs))
{ }

const TunnelExcludeConfig &TunnelExcludeConfig::disabled()
{
    static const TunnelExcludeConfig value(false, {});
    return value;
}

QStringList TunnelExcludeConfig::allExcludeCidrs() const
{
    return m_enabled ? dedupeSorted(m_excludeCidrs) : QStringList {};
}

QStringList TunnelExcludeConfig::effectiveIpv4IncludedRoutes() const
{
    const QStringList excluded = allExcludeCidrs();
    // With nothing valid to exclude, one route covers all of IPv4.
    if (!m_enabled || excluded.isEmpty())
        return {QStringLiteral("0.0.0.0/0")};
    return tunnelIpv4IncludedRoutesExcluding(excluded);
}

Json TunnelExcludeConfig::toJson() const
{
    Json json = Json::object();
    json["v"] = 2;
    json["enabled"] = m_enabled;
    // Writes the stored list even when disabled, unparsed entries included, so it can differ from
    // what shaped the routes below.
    json["excludeCidrs"] = stringArray(m_excludeCidrs);
    json["ipv4IncludedRoutes"] = stringArray(effectiveIpv4IncludedRoutes());
    return json;
}

} // namespace mirvo
