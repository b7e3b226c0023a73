#pragma once

// The user's multiplexing choice applied to a configuration, and the rule that an XHTTP
// outbound never multiplexes (the core refuses mux on that transport).

#include "core/json.h"
#include "domain/xray_mux_policy.h"

#include <QString>

#include <optional>

namespace mirvo {

// Process-wide: while true every mux application behaves as XrayMuxPolicy::fromProfile. The
// main screens set it at start-up; any thread may read it.
bool forceMuxFromProfile();
void setForceMuxFromProfile(bool force);

// {"enabled":true,"concurrency":8,"xudpProxyUDP443":"reject"}
Json defaultMuxObject();

// The default mux object with every member of `custom` set over it.
Json mergeMuxConfigWithDocDefaults(const Json &custom);

// True when streamSettings.network (trimmed, lowercased) is "xhttp" or "splithttp".
bool outboundUsesXhttpTransport(const Json &outbound);

// An XHTTP outbound's mux becomes {"enabled":false}, moved to the end.
void sanitizeOutboundMuxOnXhttpTransport(Json &outbound);

// Every XHTTP outbound loses its mux; unless the policy is fromProfile, the first outbound whose
// tag is `targetTag` gets the policy. The text comes back unchanged when it is not an object
// with an "outbounds" list.
// The same on a parsed document, in place; false (and nothing changed) when it has no
// "outbounds" list.
bool applyMuxPolicyToConfig(Json &config, const QString &targetTag, XrayMuxPolicy policy,
    const std::optional<QString> &muxConfigJson = std::nullopt);

QString applyMuxPolicyToXrayJson(const QString &configJson, const QString &targetTag, XrayMuxPolicy policy,
    const std::optional<QString> &muxConfigJson = std::nullopt);

} // namespace mirvo
