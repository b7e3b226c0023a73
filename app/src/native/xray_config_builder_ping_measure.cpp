// The per-server ping-measure configuration: only the server's primary proxy outbound, slimmed
// to what a latency probe dials, with logging off.

#include "native/xray_config_builder.h"

#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/subscription_profile_merge.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray_mux_policy_apply.h"

#include <type_traits>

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

// The slim outbound; the sections are moved out of `outbound` when it is an rvalue.
template <typename Outbound>
Json slimmedOutbound(Outbound &&outbound)
{
    const Json *protocol = jsonMember(outbound, "protocol");
    Json slim {
        {"tag", toStdString(trimText(memberTextOrNull(outbound, "tag")))}, {"protocol", protocol ? *protocol : Json()}};
    for (const char *key : {"settings", "streamSettings", "proxySettings"}) {
        const auto value = outbound.find(key);
        if (value == outbound.end() || !value->is_object())
            continue;
        if constexpr (std::is_const_v<std::remove_reference_t<Outbound>>)
            slim[key] = *value;
        else
            slim[key] = std::move(*value);
    }
    XrayConfigBuilder::normalizeOutboundForTunnel(slim);
    return slim;
}

// {"log":{"loglevel":"none"},"outbounds":[outbound]}, written around the outbound's own text
// rather than built as a document and written whole.
QByteArray wrappedConfig(const Json &outbound)
{
    std::string config = R"({"log":{"loglevel":"none"},"outbounds":[)";
    config.reserve(512);
    appendJsonCompact(config, outbound);
    config += "]}";
    return QByteArray(config.data(), qsizetype(config.size()));
}

// The primary outbound of the twin document of a share link that comes without profile and
// routing. That document holds the converted proxy and "direct", with one rule sending
// everything to the proxy's tag, so its primary outbound is the proxy as finalisation leaves it
// (normalised, mux switched off on XHTTP) when the tag finds it or the proxy is no local-only
// outbound, and nothing otherwise. Building just that spares every server of a link list the
// whole document, its copies and its walk.
std::optional<Json> primaryOutboundOfPlainLink(const QString &raw)
{
    ProxyOutbound proxy = VlessToXrayConfig::proxyOutboundFromRaw(raw, ShareLinkFlavour::PingMeasure);
    Json &outbound = proxy.outbound;
    if (!outbound.is_object())
        return std::nullopt;
    XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    sanitizeOutboundMuxOnXhttpTransport(outbound);

    const QString tag = memberTextOrNull(outbound, "tag");
    const QString wanted = trimText(proxy.tag);
    const bool foundByTag = !wanted.isEmpty() && !isLocalOnly(wanted.toLower()) && tag == wanted;
    const QString protocol = memberTextOrNull(outbound, "protocol").toLower();
    const bool firstProxy = !isLocalOnly(tag.toLower()) && protocol != u"freedom" && protocol != u"blackhole";
    if (!foundByTag && !firstProxy)
        return std::nullopt;
    return std::move(outbound);
}

} // namespace

namespace {

// The configuration of a JSON raw's object: the primary proxy outbound of a whole configuration,
// or the object itself when it is one outbound with a protocol, slimmed. An rvalue object gives
// up its sections instead of having them copied.
template <typename Object>
std::optional<QByteArray> pingMeasureJsonOfObject(Object &&object)
{
    if (const Json *outbounds = jsonMember(object, "outbounds"); outbounds && outbounds->is_array()) {
        auto primary = XrayConfigBuilder::_extractPrimaryProxyOutbound(object);
        if (!primary)
            return std::nullopt;
        return wrappedConfig(slimmedOutbound(std::move(*primary)));
    }
    if (trimText(jsonMemberText(object, "protocol")).isEmpty())
        return std::nullopt;
    return wrappedConfig(slimmedOutbound(std::forward<Object>(object)));
}

} // namespace

namespace {

template <typename Outbound>
std::optional<QByteArray> pingMeasureJsonOfParsedOutbound(Outbound &&outbound, const QString &raw)
{
    // Reading the text back would first drop a mojibake mark inside one of its values.
    if (!outbound.is_object() || indexOfMojibakeBom(raw) >= 0)
        return XrayConfigBuilder::pingMeasureJsonFromRaw(raw, {});
    try {
        return pingMeasureJsonOfObject(std::forward<Outbound>(outbound));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QByteArray> XrayConfigBuilder::pingMeasureJsonOfOutbound(const Json &outbound, const QString &raw)
{
    return pingMeasureJsonOfParsedOutbound(outbound, raw);
}

std::optional<QByteArray> XrayConfigBuilder::pingMeasureJsonOfOutbound(Json &&outbound, const QString &raw)
{
    return pingMeasureJsonOfParsedOutbound(std::move(outbound), raw);
}

std::optional<QByteArray> XrayConfigBuilder::pingMeasureJsonFromRaw(
    const QString &raw, const PingMeasureSections &sections)
{
    try {
        QString text = trimText(raw);
        if (const qsizetype at = indexOfMojibakeBom(text); at >= 0)
            text.remove(at, kMojibakeBomLength);
        if (text.isEmpty())
            return std::nullopt;

        if (text.startsWith(u'{')) {
            auto parsed = parseJsonObject(text);
            if (!parsed)
                return std::nullopt;
            return pingMeasureJsonOfObject(std::move(*parsed));
        }
        std::optional<Json> candidate;
        if (isBlank(sections.profileContextJson) && isBlank(sections.routingJson)) {
            // The link converters of the ping measure remove the mojibake mark themselves: they get
            // the text as it came, so a second occurrence is not removed as well.
            candidate = primaryOutboundOfPlainLink(raw);
        } else {
            candidate = _extractPrimaryProxyOutbound(
                _buildConfigCore(raw, sections.dnsJson, sections.profileContextJson, sections.routingJson));
        }
        if (!candidate)
            return std::nullopt;
        return wrappedConfig(slimmedOutbound(std::move(*candidate)));
    } catch (...) {
        // An unusable server simply has no ping-measure configuration.
        return std::nullopt;
    }
}

QByteArray XrayConfigBuilder::wrapPingMeasureConfig(const Json &outbound)
{
    return wrappedConfig(outbound);
}

Json XrayConfigBuilder::_slimOutboundForBalancerProbe(const Json &outbound)
{
    return slimmedOutbound(outbound);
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
