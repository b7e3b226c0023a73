// The fixed outbounds every document carries, and the twin document the ping measure starts
// from. The twin shares VlessToXrayConfig's assembly in its ping-measure flavour.

#include "native/xray_config_builder.h"

#include "native/xray/vless_to_xray_config.h"
#include "native/xray/xray_names.h"

namespace mirvo {

Json XrayConfigBuilder::_directOutboundJson()
{
    return Json {{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIPv4"}}}};
}

// Blackhole drops whatever is routed to it. The settings are written as an explicit empty object,
// since a default Json value would be written as null.
Json XrayConfigBuilder::_blockOutboundJson()
{
    return Json {{"tag", "block"}, {"protocol", "blackhole"}, {"settings", Json::object()}};
}

QString XrayConfigBuilder::_buildJsonCore(const QString &raw, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson)
{
    return jsonCompact(_buildConfigCore(raw, dnsJson, profileContextJson, routingJson));
}

// Exceptions from conversion or assembly pass through to the caller; pingMeasureJsonFromRaw
// catches them and returns no configuration.
Json XrayConfigBuilder::_buildConfigCore(const QString &raw, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson)
{
    const ProxyOutbound proxy = VlessToXrayConfig::proxyOutboundFromRaw(raw, ShareLinkFlavour::PingMeasure);
    Json config = VlessToXrayConfig::_assembleXrayConfig(
        proxy.outbound, proxy.tag, routingJson, dnsJson, profileContextJson, {}, ShareLinkFlavour::PingMeasure);
    // The bool result is ignored, so a document that cannot be finalised is still returned as it
    // then stands.
    finalizeXrayConfig(config, proxy.tag, XrayMuxPolicy::fromProfile);
    return config;
}

// Runs the same assembly and finalisation as _buildConfigCore, but for a caller that already holds
// the converted outbound and its tag, and returns compact text.
QString XrayConfigBuilder::_fullXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
    const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson)
{
    Json config = VlessToXrayConfig::_assembleXrayConfig(
        proxyOutbound, proxyTag, routingJson, dnsJson, profileContextJson, {}, ShareLinkFlavour::PingMeasure);
    finalizeXrayConfig(config, proxyTag, XrayMuxPolicy::fromProfile);
    return jsonCompact(config);
}

Json XrayConfigBuilder::_tunInboundJson(const Json &sniffing)
{
    Json inbound {{"tag", kTunInboundTag}, {"port", 0}, {"protocol", "tun"},
        {"settings", {{"name", "tun0"}, {"MTU", 1500}, {"stack", "gvisor"}}}};
    // A null, an array or an empty object leaves the key out altogether instead of writing an
    // empty sniffing section.
    if (sniffing.is_object() && !sniffing.empty())
        inbound["sniffing"] = sniffing;
    return inbound;
}

// The single rule has no condition besides the network, so every TCP or UDP connection matches it
// and goes to proxyTag. The tag is written as given, without checking that an outbound carries it.
Json XrayConfigBuilder::_defaultRouting(const QString &proxyTag)
{
    return Json {{"domainStrategy", "AsIs"},
        {"rules", {{{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", toStdString(proxyTag)}}}}};
}

} // namespace mirvo
