#pragma once

// Removes geoip: and geosite: references from a subscription's routing and DNS sections, for a
// tunnel started without the subscription's geodata: rules that only matched such codes go,
// everything else stays in its order.

#include <QString>

#include <optional>

namespace mirvo {

class XrayGeodataConfigStripper {
public:
    // Each returns the stripped compact JSON, or the input unchanged when it is none, blank,
    // not a JSON object, or anything fails.
    static std::optional<QString> stripRoutingJson(const std::optional<QString> &text);
    static std::optional<QString> stripDnsJson(const std::optional<QString> &text);
    // A whole configuration: its "routing" and "dns" objects are stripped in their places.
    static std::optional<QString> stripProfileContextJson(const std::optional<QString> &text);
};

} // namespace mirvo
