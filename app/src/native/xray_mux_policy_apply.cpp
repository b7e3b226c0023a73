/*
 * Rewrites the mux member of a configuration's outbounds. The text entry point parses and
 * serialises around applyMuxPolicyToConfig, which makes two passes: the first turns mux off on
 * XHTTP outbounds, the second gives the policy to the outbound with the target tag. Both ask
 * outboundUsesXhttpTransport, so the second cannot turn back on what the first turned off. The
 * process-wide flag is read at each application and cancels the second pass only.
 */
#include "native/xray_mux_policy_apply.h"

#include "core/text_util.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

namespace mirvo {

namespace {

// Relaxed ordering is enough for a lone flag: readers get a whole value, but nothing about other
// data written before it.
std::atomic<bool> g_forceMuxFromProfile {false};

std::optional<Json> _parseMuxMap(const std::optional<QString> &text)
{
    if (!text || trimText(*text).isEmpty())
        return std::nullopt;
    return parseJsonObject(*text);
}

void setMuxLast(Json &outbound, Json mux)
{
    // Assigning to an existing key would leave it in its old place, so it is erased first.
    outbound.erase("mux");
    outbound["mux"] = std::move(mux);
}

void _applyMuxToOutbound(Json &outbound, XrayMuxPolicy policy, const std::optional<QString> &muxConfigJson)
{
    if (policy == XrayMuxPolicy::fromProfile || outboundUsesXhttpTransport(outbound))
        return;
    if (policy == XrayMuxPolicy::off) {
        setMuxLast(outbound, Json {{"enabled", false}});
        return;
    }
    const auto custom = _parseMuxMap(muxConfigJson);
    // Missing, blank or non-object custom text gives the defaults.
    outbound["mux"] = custom ? mergeMuxConfigWithDocDefaults(*custom) : defaultMuxObject();
}

} // namespace

bool forceMuxFromProfile()
{
    return g_forceMuxFromProfile.load(std::memory_order_relaxed);
}

void setForceMuxFromProfile(bool force)
{
    g_forceMuxFromProfile.store(force, std::memory_order_relaxed);
}

Json defaultMuxObject()
{
    Json mux = Json::object();
    mux["enabled"] = true;
    mux["concurrency"] = 8;
    mux["xudpProxyUDP443"] = "reject";
    return mux;
}

Json mergeMuxConfigWithDocDefaults(const Json &custom)
{
    // Custom members win: {"concurrency":4} yields enabled true, concurrency 4 and the default
    // xudpProxyUDP443, and a custom "enabled":false also stands.
    Json merged = defaultMuxObject();
    if (custom.is_object())
        for (const auto &[key, value] : custom.items())
            merged[key] = value;
    return merged;
}

bool outboundUsesXhttpTransport(const Json &outbound)
{
    const Json *stream = jsonMember(outbound, "streamSettings");
    if (!stream || !stream->is_object())
        return false;
    // A network of ASCII letters only, as nearly every one is, is compared as it stands: every
    // configuration built is asked this several times.
    if (const Json *member = jsonMember(*stream, "network"); member && member->is_string()) {
        const std::string &text = member->get_ref<const std::string &>();
        // Setting bit 0x20 lowercases an ASCII letter, 'X' (0x58) becoming 'x' (0x78). Neighbours
        // of the letter ranges stay outside: '@' becomes 0x60 and '[' becomes 0x7B.
        const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
        if (!text.empty() && std::all_of(text.begin(), text.end(), letter)) {
            const auto is = [&text](std::string_view word) {
                // Sizes are compared first because this form of std::equal would otherwise read
                // past the end of word.
                return text.size() == word.size()
                    && std::equal(text.begin(), text.end(), word.begin(), [](char c, char w) { return (c | 0x20) == w; });
            };
            return is("xhttp") || is("splithttp");
        }
    }
    // Reached by values such as " XHTTP ", which needs trimming, or "h2", which has a digit.
    const QString network = trimText(jsonMemberText(*stream, "network")).toLower();
    return network == u"xhttp" || network == u"splithttp";
}

void sanitizeOutboundMuxOnXhttpTransport(Json &outbound)
{
    if (outboundUsesXhttpTransport(outbound))
        setMuxLast(outbound, Json {{"enabled", false}});
}

bool applyMuxPolicyToConfig(
    Json &config, const QString &targetTag, XrayMuxPolicy policy, const std::optional<QString> &muxConfigJson)
{
    // Overrides the caller's policy before it is looked at; the XHTTP pass below still runs.
    if (forceMuxFromProfile())
        policy = XrayMuxPolicy::fromProfile;
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return false;
    for (Json &outbound : *outbounds)
        if (outbound.is_object())
            sanitizeOutboundMuxOnXhttpTransport(outbound);
    if (policy != XrayMuxPolicy::fromProfile) {
        for (Json &outbound : *outbounds) {
            const Json *tag = jsonMember(outbound, "tag");
            if (outbound.is_object() && tag && jsonTextForm(*tag) == targetTag) {
                _applyMuxToOutbound(outbound, policy, muxConfigJson);
                // Only the first match gets the policy; later outbounds with the same tag keep
                // their mux.
                break;
            }
        }
    }
    // True means an outbounds list was found, even if no tag matched.
    return true;
}

QString applyMuxPolicyToXrayJson(const QString &configJson, const QString &targetTag, XrayMuxPolicy policy,
    const std::optional<QString> &muxConfigJson)
{
    auto doc = parseJsonObject(configJson);
    if (!doc)
        return configJson;
    // Edits go to the parsed copy, so after an exception the caller still gets the original text.
    try {
        if (!applyMuxPolicyToConfig(*doc, targetTag, policy, muxConfigJson))
            return configJson;
        return jsonCompact(*doc);
    } catch (const std::exception &) {
        return configJson;
    }
}

} // namespace mirvo
