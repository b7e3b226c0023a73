#pragma once

// Geodata download addresses a subscription announces for its own routing rules, either in the
// "routing" response header or anywhere inside a JSON body, and the signature that tells when
// they changed.

#include "core/json.h"

#include <QMap>
#include <QString>
#include <optional>

namespace mirvo {

struct SubscriptionHappGeo {
    std::optional<QString> happGeoIpUrl {};
    std::optional<QString> happGeoSiteUrl {};
    std::optional<QString> lastUpdated {};

    static const SubscriptionHappGeo &empty();

    // A geoip or geosite URL is set and not blank.
    bool hasAny() const;

    // "ip|site|lastUpdated" (unset members as empty text), or the empty text without URLs.
    QString signature() const;

    // Member by member the header's non-blank value wins over the body's; with no URL in
    // either source the result is the empty value.
    static SubscriptionHappGeo mergeHeaderBody(
        const std::optional<SubscriptionHappGeo> &fromBody, const std::optional<SubscriptionHappGeo> &fromHeader);

    bool operator==(const SubscriptionHappGeo &) const = default;
};

// The value of a "routing" header: "happ://routing/add/" followed by base64 of a JSON object.
std::optional<SubscriptionHappGeo> parseHappRoutingHeader(const std::optional<QString> &value);

// Depth-first search of a JSON body for geoip/geosite URL members; nothing without a URL.
std::optional<SubscriptionHappGeo> scanHappGeoFromJsonPayload(const QString &body);

// Both sources merged; `headers` are the normalised response headers (lower-case names).
SubscriptionHappGeo extractSubscriptionHappGeo(const QString &decodedBody, const QMap<QString, QString> &headers);
// The same with the body already parsed: `jsonBody` is the body's JSON when its trimmed text starts
// with "[" or "{", else nothing.
SubscriptionHappGeo extractSubscriptionHappGeo(const Json *jsonBody, const QMap<QString, QString> &headers);

} // namespace mirvo
