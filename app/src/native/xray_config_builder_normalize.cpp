/*
 * Brings a single outbound into the shape the tunnel uses, editing it in place.
 * normalizeOutboundForTunnel chains the flattening of XHTTP settings, the REALITY step, the mux
 * step and the xmux defaults; the flow and interface helpers stand outside that chain and are
 * called on their own. Sections that are absent or of the wrong type are mostly passed over, so
 * partial outbounds are accepted.
 */
#include "native/xray_config_builder.h"

#include "core/text_util.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray_mux_policy_apply.h"

namespace mirvo {

namespace {

const char *const kXhttpSettingsKeys[] = {"xhttpSettings", "splithttpSettings"};

// Accepts "extra" either as an object or as a string holding JSON text. Blank text, text that does
// not parse and other types give nullopt, which the caller treats as nothing to merge.
std::optional<Json> extraObject(const Json &settings)
{
    const Json *extra = jsonMember(settings, "extra");
    if (!extra)
        return std::nullopt;
    if (extra->is_object())
        return *extra;
    if (extra->is_string()) {
        const QString text = fromStdString(extra->get<std::string>());
        if (!trimText(text).isEmpty())
            return parseJsonObject(text);
    }
    return std::nullopt;
}

} // namespace

void XrayConfigBuilder::normalizeOutboundForTunnel(Json &outbound)
{
    if (!outbound.is_object())
        return;
    // Flattening has to precede the xmux defaults: an xmux object may sit inside "extra", and the
    // last step looks for it only directly under the transport settings.
    flattenSplitHttpExtraInOutbound(outbound);
    _normalizeRealityInOutbound(outbound);
    sanitizeOutboundMuxOnXhttpTransport(outbound);
    normalizeXmuxRotationDefaultsInOutbound(outbound);
}

void XrayConfigBuilder::flattenSplitHttpExtraInOutbound(Json &outbound)
{
    if (!outbound.is_object())
        return;
    auto stream = outbound.find("streamSettings");
    if (stream == outbound.end() || !stream->is_object())
        return;
    for (const char *key : kXhttpSettingsKeys) {
        auto settings = stream->find(key);
        if (settings == stream->end() || !settings->is_object())
            continue;
        std::optional<Json> extra = extraObject(*settings);
        // Starts from the members of "extra" and lays the outer ones over them, so the outer value
        // wins on a clash. For example {"path":"/a","extra":{"path":"/b","xmux":{}}} becomes
        // {"path":"/a","xmux":{}}. An unusable "extra" is dropped.
        Json flat = extra ? std::move(*extra) : Json::object();
        for (const auto &[member, value] : settings->items())
            if (member != "extra")
                flat[member] = value;
        *settings = std::move(flat);
    }
}

void XrayConfigBuilder::_normalizeRealityInOutbound(Json &outbound)
{
    VlessToXrayConfig::normalizeRealityInOutbound(outbound);
}

void normalizeXmuxRotationDefaultsInOutbound(Json &outbound)
{
    if (!outboundUsesXhttpTransport(outbound))
        return;
    Json &stream = outbound["streamSettings"];
    for (const char *key : kXhttpSettingsKeys) {
        auto settings = stream.find(key);
        if (settings == stream.end() || !settings->is_object())
            continue;
        auto xmux = settings->find("xmux");
        if (xmux == settings->end() || !xmux->is_object())
            continue;
        // Each default is filled in only when its key is absent, so {"hMaxRequestTimes":"5"} keeps
        // its 5 and gains just hMaxReusableSecs. A missing xmux object is not created.
        if (!xmux->contains("hMaxRequestTimes"))
            (*xmux)["hMaxRequestTimes"] = "600-900";
        if (!xmux->contains("hMaxReusableSecs"))
            (*xmux)["hMaxReusableSecs"] = "1800-3000";
    }
}

void XrayConfigBuilder::stripVisionUdp443InOutbound(Json &outbound)
{
    static const std::string kUdp443 = "xtls-rprx-vision-udp443";
    static const std::string kVision = "xtls-rprx-vision";
    if (!outbound.is_object())
        return;
    auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return;
    auto flow = settings->find("flow");
    // Only an exact match is replaced; other flows stay as they are. The flow may stand directly
    // in the settings or with each user under vnext, so both places are visited.
    if (flow != settings->end() && flow->is_string() && flow->get_ref<const std::string &>() == kUdp443)
        *flow = kVision;
    auto vnext = settings->find("vnext");
    if (vnext == settings->end() || !vnext->is_array())
        return;
    for (Json &server : *vnext) {
        if (!server.is_object())
            continue;
        auto users = server.find("users");
        if (users == server.end() || !users->is_array())
            continue;
        for (Json &user : *users) {
            if (!user.is_object())
                continue;
            auto userFlow = user.find("flow");
            if (userFlow != user.end() && userFlow->is_string() && userFlow->get_ref<const std::string &>() == kUdp443)
                *userFlow = kVision;
        }
    }
}

void XrayConfigBuilder::applyIosProbeDirectUplinkSockopt(Json &outbound, const QString &interfaceName)
{
    // A blank interface name leaves the outbound untouched.
    const QString name = trimText(interfaceName);
    if (name.isEmpty() || !outbound.is_object())
        return;
    // Works on copies, with an empty object standing in for a missing or malformed section, and
    // writes them back at the end. Other stream and sockopt members survive.
    const Json *existingStream = jsonMember(outbound, "streamSettings");
    Json stream = existingStream && existingStream->is_object() ? *existingStream : Json::object();
    const Json *existingSockopt = jsonMember(stream, "sockopt");
    Json sockopt = existingSockopt && existingSockopt->is_object() ? *existingSockopt : Json::object();
    sockopt["interface"] = toStdString(name);
    // dialerProxy would send the connection through another outbound, whereas this one has to dial
    // directly from the named interface.
    sockopt.erase("dialerProxy");
    stream["sockopt"] = std::move(sockopt);
    outbound["streamSettings"] = std::move(stream);
}

} // namespace mirvo
