// The per-server ping-measure configuration: only the server's primary proxy outbound, slimmed
// to what a latency probe dials, with logging off.

#include "native/xray_config_builder.h"

#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/subscription_profile_merge.h"

namespace mirvo {

namespace {

// Tags of the local inbounds that panel and client configurations use, in the order a
// catch-all rule from them is looked for.
const QStringList kLocalInboundTags = {QStringLiteral("socks"), QStringLiteral("http"), QStringLiteral("tun-in"),
    QStringLiteral("probe-socks"), QStringLiteral("socks-in"), QStringLiteral("app-socks")};

bool isLocalOnly(const QString &tagOrProtocol)
{
    static const QStringList kLocalOnly
        = {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"), QStringLiteral("direct"),
            QStringLiteral("block"), QStringLiteral("selector"), QStringLiteral("urltest")};
    return kLocalOnly.contains(tagOrProtocol);
}

// A text that went through a Latin-1 decoder carries the UTF-8 byte-order mark as these three
// characters, not always at the start.
const QString kMojibakeBom = QStringLiteral(u"\u00EF\u00BB\u00BF");

} // namespace

std::optional<QString> XrayConfigBuilder::pingMeasureJsonFromRaw(
    const QString &raw, const PingMeasureSections &sections)
{
    try {
        QString text = trimText(raw);
        if (const qsizetype at = text.indexOf(kMojibakeBom); at >= 0)
            text.remove(at, kMojibakeBom.size());
        if (text.isEmpty())
            return std::nullopt;

        std::optional<Json> candidate;
        if (text.startsWith(u'{')) {
            auto parsed = parseJsonObject(text);
            if (!parsed)
                return std::nullopt;
            if (const Json *outbounds = jsonMember(*parsed, "outbounds"); outbounds && outbounds->is_array())
                candidate = _extractPrimaryProxyOutbound(*parsed);
            else if (!trimText(jsonMemberText(*parsed, "protocol")).isEmpty())
                candidate = std::move(*parsed);
        } else {
            // The link converters of the ping measure remove the mojibake mark themselves: they get
            // the text as it came, so a second occurrence is not removed as well.
            candidate = _extractPrimaryProxyOutbound(
                _buildConfigCore(raw, sections.dnsJson, sections.profileContextJson, sections.routingJson));
        }
        if (!candidate)
            return std::nullopt;
        return wrapPingMeasureConfig(_slimOutboundForBalancerProbe(*candidate));
    } catch (...) {
        // An unusable server simply has no ping-measure configuration.
        return std::nullopt;
    }
}

QString XrayConfigBuilder::wrapPingMeasureConfig(const Json &outbound)
{
    return jsonCompact(Json {{"log", {{"loglevel", "none"}}}, {"outbounds", Json::array({outbound})}});
}

Json XrayConfigBuilder::_slimOutboundForBalancerProbe(const Json &outbound)
{
    const Json *protocol = jsonMember(outbound, "protocol");
    Json slim {
        {"tag", toStdString(trimText(memberTextOrNull(outbound, "tag")))}, {"protocol", protocol ? *protocol : Json()}};
    for (const char *key : {"settings", "streamSettings", "proxySettings"}) {
        if (const Json *value = jsonMember(outbound, key); value && value->is_object())
            slim[key] = *value;
    }
    normalizeOutboundForTunnel(slim);
    return slim;
}

std::optional<Json> XrayConfigBuilder::_extractPrimaryProxyOutbound(const Json &config)
{
    const Json *outbounds = jsonMember(config, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return std::nullopt;
    std::vector<const Json *> candidates;
    for (const Json &outbound : *outbounds) {
        if (outbound.is_object())
            candidates.push_back(&outbound);
    }

    const auto byTag = [&candidates](const QString &wanted) -> const Json * {
        const QString tag = trimText(wanted);
        if (tag.isEmpty() || isLocalOnly(tag.toLower()))
            return nullptr;
        for (const Json *candidate : candidates) {
            if (memberTextOrNull(*candidate, "tag") == tag)
                return candidate;
        }
        return nullptr;
    };

    const Json *routing = jsonMember(config, "routing");
    const Json *rules = routing ? jsonMember(*routing, "rules") : nullptr;
    if (rules && rules->is_array()) {
        for (const Json &rule : *rules) {
            if (!rule.is_object())
                continue;
            for (const QString &inboundTag : kLocalInboundTags) {
                if (!inboundCatchAllCovers(rule, inboundTag))
                    continue;
                if (const Json *hit = byTag(memberTextOrNull(rule, "outboundTag")))
                    return *hit;
                break;
            }
        }
        for (auto rule = rules->rbegin(); rule != rules->rend(); ++rule) {
            if (!rule->is_object())
                continue;
            if (const Json *hit = byTag(memberTextOrNull(*rule, "outboundTag")))
                return *hit;
        }
    }

    for (const Json *candidate : candidates) {
        const QString protocol = memberTextOrNull(*candidate, "protocol").toLower();
        if (!isLocalOnly(memberTextOrNull(*candidate, "tag").toLower()) && protocol != u"freedom"
            && protocol != u"blackhole")
            return *candidate;
    }
    return std::nullopt;
}

} // namespace mirvo
