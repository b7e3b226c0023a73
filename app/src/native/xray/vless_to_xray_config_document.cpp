// The whole configuration document around one proxy outbound: the compact form, and the form
// that takes over a subscription's own Xray profile. The ping-measure twin of XrayConfigBuilder
// is the same assembly in its ShareLinkFlavour::PingMeasure flavour.

#include "native/xray/vless_to_xray_config.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/subscription_profile_merge.h"
#include "native/xray/xray_names.h"
#include "native/xray_config_builder.h"

#include "base/capture_links.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QUrl>

namespace mirvo {

namespace {

constexpr const char *kTunGatewayRange = kCaptureRange;

// The root sections a profile brings along as they are, in the order they are copied.
constexpr const char *kProfileRootSections[]
    = {"policy", "fakedns", "reverse", "metrics", "burstObservatory", "observatory", "transport"};

// A routing as the merge sees it: not given at all (absent or blank text), or given and then
// either parsed or not parseable. A profile's own "routing" member is given whatever its value.
struct RoutingSource {
    bool given = false;
    std::optional<Json> value {};

    static RoutingSource fromText(const std::optional<QString> &text)
    {
        if (isBlank(text))
            return {};
        return {true, parseJson(*text)};
    }
};

bool mentionsBlock(const RoutingSource &routing)
{
    const Json *rules = routing.value ? jsonMember(*routing.value, "rules") : nullptr;
    if (!rules || !rules->is_array())
        return false;
    return std::any_of(rules->begin(), rules->end(),
        [](const Json &rule) { return rule.is_object() && memberTextOrNull(rule, "outboundTag") == u"block"; });
}

void ensureBlock(Json &outbounds, const RoutingSource &routing)
{
    if (mentionsBlock(routing) && !VlessToXrayConfig::outboundsHasTag(outbounds, QStringLiteral("block")))
        outbounds.push_back(XrayConfigBuilder::_blockOutboundJson());
}

// The routing is taken apart: its members move into the document rather than being copied.
void mergeRouting(Json &document, Json &&routing, const QString &proxyTag, const QString &inboundTag)
{
    if (!routing.is_object())
        throw TypeError(QStringLiteral("routing: not a JSON object"));

    Json merged = objectWithRoom(routing.size() + 1);
    for (auto &[key, value] : routing.items()) {
        if (key != "rules")
            merged[key] = std::move(value);
    }

    Json rules = Json::array();
    if (const auto given = routing.find("rules"); given != routing.end() && given->is_array()) {
        const QStringList ownTags {inboundTag};
        for (Json &rule : *given) {
            rules.push_back(std::move(rule));
            if (rules.back().is_object())
                remapPanelSocksHttpInboundTags(rules.back(), ownTags);
        }
    }
    const bool covered = std::any_of(rules.begin(), rules.end(),
        [&](const Json &rule) { return rule.is_object() && inboundCatchAllCovers(rule, inboundTag); });
    if (!covered) {
        rules.push_back(Json {{"type", "field"}, {"inboundTag", {toStdString(inboundTag)}}, {"network", "tcp,udp"},
            {"outboundTag", toStdString(proxyTag)}});
    }
    merged["rules"] = std::move(rules);
    document["routing"] = std::move(merged);
}

void mergeRoutingSource(Json &document, RoutingSource &&routing, const QString &proxyTag, const QString &inboundTag)
{
    if (!routing.value)
        throw FormatException(QStringLiteral("routing: invalid JSON"));
    mergeRouting(document, std::move(*routing.value), proxyTag, inboundTag);
}

// What differs between the tunnel document and the ping-measure twin.
class DocumentForm {
public:
    DocumentForm(const TunnelConfigOptions &options, ShareLinkFlavour flavour) : m_options(options), m_flavour(flavour)
    { }

    bool pingMeasure() const { return m_flavour == ShareLinkFlavour::PingMeasure; }

    Json inbounds(const Json &sniffing) const
    {
        if (pingMeasure())
            return Json::array({XrayConfigBuilder::_tunInboundJson(sniffing)});
        return VlessToXrayConfig::inboundListForMode(m_options, sniffing);
    }

    QString inboundTag() const
    {
        const bool socks = !pingMeasure() && m_options.windowsPingProbeSocksOnly;
        return QString::fromLatin1(socks ? kSocksInboundTag : kTunInboundTag);
    }

    Json defaultRouting(const QString &proxyTag) const
    {
        if (pingMeasure())
            return XrayConfigBuilder::_defaultRouting(proxyTag);
        return VlessToXrayConfig::defaultRouting(proxyTag, inboundTag());
    }

    void normalizeProxy(Json &outbound) const
    {
        if (pingMeasure())
            XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
        else
            VlessToXrayConfig::normalizeRealityInOutbound(outbound);
    }

    void normalizeProfileOutbound(Json &outbound) const
    {
        if (pingMeasure())
            XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    }

private:
    const TunnelConfigOptions &m_options;
    ShareLinkFlavour m_flavour;
};

// The profile's outbounds (moved out of it) with the user's server in place of its own "proxy",
// then the service outbounds the document relies on, the proxy first.
Json profileOutbounds(Json &profile, const Json &proxy, const QString &proxyTag, const RoutingSource &routing,
    const DocumentForm &form)
{
    const auto found = profile.find("outbounds");
    Json *given = found == profile.end() ? nullptr : &*found;
    if (given && !given->is_null() && !given->is_array() && form.pingMeasure())
        throw ArgumentError(QStringLiteral("profile outbounds must be a list"));
    if (!given || !given->is_array()) {
        Json outbounds = Json::array({proxy, XrayConfigBuilder::_directOutboundJson()});
        ensureBlock(outbounds, routing);
        return outbounds;
    }

    Json outbounds = Json::array();
    bool replaced = false;
    for (Json &outbound : *given) {
        if (!outbound.is_object())
            continue;
        if (memberTextOrNull(outbound, "tag") == proxyTag) {
            outbounds.push_back(proxy);
            replaced = true;
        } else {
            outbounds.push_back(std::move(outbound));
            form.normalizeProfileOutbound(outbounds.back());
        }
    }
    if (!replaced)
        outbounds.push_back(proxy);
    ensureBlock(outbounds, routing);
    VlessToXrayConfig::ensureDirectOutbound(outbounds);
    VlessToXrayConfig::promoteOutboundTagToFirst(outbounds, proxyTag);
    return outbounds;
}

void applyProfile(Json &document, const Json &proxyOutbound, const QString &givenProxyTag, const QString &profileText,
    const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson, const DocumentForm &form)
{
    // Parsed here for this document alone: its large sections are moved into the document, not copied.
    auto profile = parseJson(profileText);
    if (!profile)
        throw FormatException(QStringLiteral("profile: invalid JSON"));
    if (!profile->is_object())
        throw TypeError(QStringLiteral("profile: not a JSON object"));
    if (!proxyOutbound.is_object())
        throw TypeError(QStringLiteral("proxy outbound: not a JSON object"));

    document["inbounds"] = form.inbounds(resolveTunSniffingForProfile(*profile));

    QString proxyTag = trimText(jsonMemberText(proxyOutbound, "tag"));
    if (proxyTag.isEmpty())
        proxyTag = givenProxyTag;
    Json proxy = proxyOutbound;
    proxy["tag"] = toStdString(proxyTag);
    form.normalizeProxy(proxy);

    const auto profileRouting = profile->find("routing");
    RoutingSource routing = profileRouting != profile->end() ? RoutingSource {true, std::move(*profileRouting)}
                                                             : RoutingSource::fromText(routingJson);

    document["outbounds"] = profileOutbounds(*profile, proxy, proxyTag, routing, form);

    if (const auto dns = profile->find("dns"); dns != profile->end())
        document["dns"] = std::move(*dns);
    else
        VlessToXrayConfig::mergeDns(document, dnsJson);

    if (routing.given)
        mergeRoutingSource(document, std::move(routing), proxyTag, form.inboundTag());
    else
        document["routing"] = form.defaultRouting(proxyTag);

    VlessToXrayConfig::copyRootExtrasFromProfile(document, *profile);
}

Json newDocument()
{
    // Room for every root section a document can have, so adding one never copies the others.
    constexpr std::size_t kRootSections = 24;
    Json document = objectWithRoom(kRootSections);
    document["log"] = {{"loglevel", "warning"}};
    return document;
}

} // namespace

QString VlessToXrayConfig::buildJsonOrThrow(const QString &raw, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson,
    const TunnelConfigOptions &options)
{
    const ProxyOutbound proxy = proxyOutboundFromRaw(raw, ShareLinkFlavour::Tunnel);
    Json config = _assembleXrayConfig(proxy.outbound, proxy.tag, routingJson, dnsJson, profileContextJson, options);
    XrayConfigBuilder::finalizeXrayConfig(config, QStringLiteral("proxy"), options.muxPolicy, options.muxConfigJson);
    return jsonCompact(config);
}

QString VlessToXrayConfig::_fullXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
    const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const TunnelConfigOptions &options, ShareLinkFlavour flavour)
{
    return jsonCompact(
        _assembleXrayConfig(proxyOutbound, proxyTag, routingJson, dnsJson, profileContextJson, options, flavour));
}

Json VlessToXrayConfig::_assembleXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
    const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const TunnelConfigOptions &options, ShareLinkFlavour flavour)
{
    const DocumentForm form(options, flavour);
    if (!isBlank(profileContextJson)) {
        // A profile that does not merge still leaves a usable server: fall back to the compact form.
        try {
            Json document = newDocument();
            applyProfile(document, proxyOutbound, proxyTag, *profileContextJson, routingJson, dnsJson, form);
            return document;
        } catch (const std::exception &error) {
            if (form.pingMeasure())
                qDebug().noquote() << "[MirvoRouting] subscription profile merge failed, using compact config:"
                                   << QString::fromUtf8(error.what());
        }
    }

    RoutingSource routing = RoutingSource::fromText(routingJson);
    Json outbounds = Json::array({proxyOutbound, XrayConfigBuilder::_directOutboundJson()});
    ensureBlock(outbounds, routing);

    Json document = newDocument();
    document["inbounds"] = form.inbounds(defaultTunSniffingMap());
    document["outbounds"] = std::move(outbounds);
    mergeDns(document, dnsJson);
    if (routing.given)
        mergeRoutingSource(document, std::move(routing), proxyTag, form.inboundTag());
    else
        document["routing"] = form.defaultRouting(proxyTag);
    return document;
}

Json VlessToXrayConfig::tunInboundJson(const Json &sniffing, const std::optional<QStringList> &ipv4Routes)
{
    Json routes = Json::array();
    const bool wholeAddressSpace
        = !ipv4Routes || ipv4Routes->isEmpty() || (ipv4Routes->size() == 1 && ipv4Routes->front() == u"0.0.0.0/0");
    if (wholeAddressSpace) {
        routes.push_back("0.0.0.0/0");
    } else {
        for (const QString &route : *ipv4Routes)
            routes.push_back(toStdString(route));
        // The TUN's own range must stay routed into it even when the user's routes leave it out.
        if (!ipv4Routes->contains(QLatin1String(kTunGatewayRange)))
            routes.push_back(kTunGatewayRange);
    }

    Json inbound {{"tag", kTunInboundTag}, {"port", 0}, {"protocol", "tun"},
        {"settings",
            {{"name", kCaptureInterfaceName}, {"MTU", 1500}, {"stack", "gvisor"}, {"gateway", {kCaptureDefaultAddress}},
                {"dns", {"8.8.8.8", "1.1.1.1"}}, {"autoSystemRoutingTable", std::move(routes)},
                {"autoOutboundsInterface", "auto"}}}};
    if (sniffing.is_object() && !sniffing.empty())
        inbound["sniffing"] = sniffing;
    return inbound;
}

Json VlessToXrayConfig::socksInboundJson(int port, const std::optional<SocksInboundAuth> &auth)
{
    const Json settings = auth
        ? Json {{"auth", "password"},
            {"accounts", Json::array({{{"user", toStdString(auth->user)}, {"pass", toStdString(auth->password)}}})},
            {"udp", false}}
        : Json {{"auth", "noauth"}, {"udp", true}};
    return Json {{"tag", kSocksInboundTag}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "socks"},
        {"settings", settings}, {"sniffing", defaultTunSniffingMap()}};
}

SocksInboundAuth SocksInboundAuth::random()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return {QStringLiteral("mirvo"),
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex())};
}

QString SocksInboundAuth::proxyUrl(int port) const
{
    // Put together rather than with arg(): an escaped password holds "%2" and the like itself.
    return QStringLiteral("socks5://") + QString::fromLatin1(QUrl::toPercentEncoding(user)) + u':'
        + QString::fromLatin1(QUrl::toPercentEncoding(password)) + QStringLiteral("@127.0.0.1:") + QString::number(port);
}

Json VlessToXrayConfig::inboundListForMode(const TunnelConfigOptions &options, const Json &sniffing)
{
    if (options.windowsPingProbeSocksOnly)
        return Json::array({socksInboundJson(options.windowsPingProbeSocksPort, options.windowsPingProbeSocksAuth)});
    return Json::array({tunInboundJson(sniffing, options.windowsTunIpv4Routes)});
}

Json VlessToXrayConfig::defaultRouting(const QString &proxyTag, const QString &inboundTag)
{
    return Json {{"domainStrategy", "AsIs"},
        {"rules",
            {{{"type", "field"}, {"inboundTag", {toStdString(inboundTag)}}, {"network", "tcp,udp"},
                {"outboundTag", toStdString(proxyTag)}}}}};
}

void VlessToXrayConfig::mergeDns(Json &document, const std::optional<QString> &dnsJson)
{
    if (isBlank(dnsJson))
        return;
    if (auto dns = parseJsonObject(*dnsJson))
        document["dns"] = std::move(*dns);
}

bool VlessToXrayConfig::routingMentionsBlockTag(const std::optional<QString> &routingJson)
{
    return mentionsBlock(RoutingSource::fromText(routingJson));
}

bool VlessToXrayConfig::outboundsHasTag(const Json &outbounds, const QString &tag)
{
    return outbounds.is_array() && std::any_of(outbounds.begin(), outbounds.end(), [&](const Json &outbound) {
        return outbound.is_object() && jsonMember(outbound, "tag") && memberTextOrNull(outbound, "tag") == tag;
    });
}

void VlessToXrayConfig::ensureBlockOutbound(Json &outbounds, const std::optional<QString> &routingJson)
{
    ensureBlock(outbounds, RoutingSource::fromText(routingJson));
}

void VlessToXrayConfig::ensureDirectOutbound(Json &outbounds)
{
    if (!outboundsHasTag(outbounds, QStringLiteral("direct")))
        outbounds.push_back(XrayConfigBuilder::_directOutboundJson());
}

void VlessToXrayConfig::applySubscriptionProfile(Json &document, const Json &proxyOutbound, const QString &proxyTag,
    const QString &profileContextJson, const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
    const TunnelConfigOptions &options, ShareLinkFlavour flavour)
{
    applyProfile(
        document, proxyOutbound, proxyTag, profileContextJson, routingJson, dnsJson, DocumentForm(options, flavour));
}

void VlessToXrayConfig::mergeSubscriptionRouting(
    Json &document, const QString &routingJson, const QString &proxyTag, const QString &inboundTag)
{
    mergeRoutingSource(document, RoutingSource {true, parseJson(routingJson)}, proxyTag, inboundTag);
}

void VlessToXrayConfig::copyRootExtrasFromProfile(Json &document, const Json &profile)
{
    for (const char *key : kProfileRootSections) {
        if (const Json *value = jsonMember(profile, key))
            document[key] = *value;
    }
}

void VlessToXrayConfig::promoteOutboundTagToFirst(Json &outbounds, const QString &tag)
{
    const QString wanted = trimText(tag);
    if (wanted.isEmpty() || !outbounds.is_array())
        return;
    auto &list = outbounds.get_ref<Json::array_t &>();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Json &outbound) {
        return outbound.is_object() && trimText(memberTextOrNull(outbound, "tag")) == wanted;
    });
    if (found != list.end())
        std::rotate(list.begin(), found, std::next(found));
}

} // namespace mirvo
