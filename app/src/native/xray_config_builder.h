#pragma once

// XrayConfigBuilder: the stateless edits that bring every outbound into the form the core
// accepts for the tunnel, the finalisation of a whole configuration text (normalisation, then
// the mux policy), the automatic-mode balancer profiles, and the per-server ping-measure
// configuration.

#include "core/json.h"
#include "domain/auto41_profile.h"
#include "domain/server_host_ids.h"
#include "domain/xray_mux_policy.h"
#include "native/xray/server_endpoint_readers.h"
#include "native/xray/share_uri.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirvo {

// Named options of buildAutoModeProfileContextJson.
struct AutoModeProfileOptions {
    QString balancerTag = QStringLiteral("BEST");
    std::optional<QString> fallbackTag {};
};

class XrayConfigBuilder {
public:
    XrayConfigBuilder() = delete;

    // --- Whole configuration texts ---------------------------------------------------------

    // normalizeAllOutboundsInXrayJson, then applyMuxPolicyToXrayJson with the tag and policy.
    static QString finalizeXrayConfigJson(const QString &configJson, const QString &targetTag, XrayMuxPolicy policy,
        const std::optional<QString> &muxConfigJson = std::nullopt);

    // Every outbound object through normalizeOutboundForTunnel; the text unchanged when it is
    // not an object with an "outbounds" list.
    static QString normalizeAllOutboundsInXrayJson(const QString &configJson);

    // The two steps above on a parsed document, in place, sparing the builders a round trip
    // through text; false (nothing changed) when it has no "outbounds" list.
    static bool finalizeXrayConfig(Json &config, const QString &targetTag, XrayMuxPolicy policy,
        const std::optional<QString> &muxConfigJson = std::nullopt);
    static bool normalizeAllOutbounds(Json &config);

    // --- Edits of one outbound (in place, idempotent, never throwing) ----------------------

    // flattenSplitHttpExtraInOutbound, Reality settings, XHTTP mux ban, xmux defaults.
    static void normalizeOutboundForTunnel(Json &outbound);

    // Lifts an XHTTP "extra" object (or the JSON text of one) into its settings; the settings'
    // own members win.
    static void flattenSplitHttpExtraInOutbound(Json &outbound);

    // "xtls-rprx-vision-udp443" → "xtls-rprx-vision", at settings.flow and in vnext users.
    static void stripVisionUdp443InOutbound(Json &outbound);

    // Binds the outbound's own connection to `interfaceName` (streamSettings.sockopt.interface)
    // and drops any dialerProxy; nothing for a blank name.
    static void applyIosProbeDirectUplinkSockopt(Json &outbound, const QString &interfaceName);

    // --- Fixed outbounds of every document ---------------------------------------------------

    // {"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIPv4"}}
    static Json _directOutboundJson();
    // {"tag":"block","protocol":"blackhole","settings":{}}
    static Json _blockOutboundJson();

    // --- Ping-measure configuration (xray_config_builder_ping_measure.cpp) -------------------

    // {"log":{"loglevel":"none"},"outbounds":[the server's primary proxy outbound, slimmed]}, or
    // nothing when the raw gives none. Never throws. The sections are used for share links only:
    // outbound JSON and whole configurations carry their own.
    // UTF-8 text, as servers keep it.
    static std::optional<QByteArray> pingMeasureJsonFromRaw(const QString &raw, const PingMeasureSections &sections);
    // The same for outbound JSON already parsed: `raw` is `outbound` written out (perhaps with
    // members the ping measure leaves out, such as an ordinal), so the result is what
    // pingMeasureJsonFromRaw(raw, {}) gives, without reading the text back.
    static std::optional<QByteArray> pingMeasureJsonOfOutbound(const Json &outbound, const QString &raw);
    // The same, taking the outbound's sections instead of copying them.
    static std::optional<QByteArray> pingMeasureJsonOfOutbound(Json &&outbound, const QString &raw);

    static QByteArray wrapPingMeasureConfig(const Json &outbound);
    // tag (text form, trimmed; "null" when absent), protocol, and the settings, streamSettings and
    // proxySettings objects; normalised. Everything else, mux included, is left out.
    static Json _slimOutboundForBalancerProbe(const Json &outbound);
    // The outbound a configuration sends its local traffic to: the target of the first catch-all
    // rule from a local inbound, else of the last rule naming an existing outbound, else the first
    // outbound that is not local-only.
    static std::optional<Json> _extractPrimaryProxyOutbound(const Json &config);

    // The twin of VlessToXrayConfig::buildJsonOrThrow that the ping measure starts from: always
    // the plain TUN inbound, mux as the profile gave it, refusals as ArgumentError.
    static QString _buildJsonCore(const QString &raw, const std::optional<QString> &dnsJson,
        const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson);
    static QString _fullXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
        const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
        const std::optional<QString> &profileContextJson);
    // _buildJsonCore as a parsed document.
    static Json _buildConfigCore(const QString &raw, const std::optional<QString> &dnsJson,
        const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson);
    // {"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"tun0","MTU":1500,"stack":"gvisor"}}
    // with the sniffing object when it has members.
    static Json _tunInboundJson(const Json &sniffing);
    // One catch-all rule to `proxyTag`, without an inbound tag.
    static Json _defaultRouting(const QString &proxyTag);

    // --- Query helpers shared with the link converters --------------------------------------

    // The first of `keys` whose value, trimmed, is not empty (trimmed); none otherwise.
    static std::optional<QString> _firstQuery(const ShareQueryMap &query, const QStringList &keys);

    // --- Automatic mode: balancer pools and fallback (xray_config_builder_auto_mode.cpp) ------

    // Points every balancer whose selector covers `fallbackTag` at it; the text as given when the
    // tag is blank, names no outbound, or nothing changes.
    static QString applyBalancerFallbackTagJson(const QString &configJson, const std::optional<QString> &fallbackTag);
    static bool applyBalancerFallbackTag(Json &config, const QString &fallbackTag);

    // The tag each raw's outbound gets in a pool: "proxy", then "proxy-2", "proxy-3", … counted
    // over the raws that decode as JSON objects; none for a raw the pool skips (a share link).
    static QList<std::optional<QString>> autoModeOutboundTags(const QStringList &nodeRaws);

    // One pool of outbound-JSON nodes behind one "leastLoad" balancer. Throws ArgumentError
    // when no node parses.
    static QString buildAutoModeProfileContextJson(const std::optional<QString> &dnsJson,
        const std::optional<QString> &observatoryJson, const QStringList &nodeRaws,
        const std::optional<QString> &routingJson, const AutoModeProfileOptions &options = {});

    // The regular pool behind "REG" and, when given and not empty, the mobile pool behind "LTE".
    // Throws ArgumentError for an empty or balancer-less regular pool.
    static Auto41Profile buildAutoModeProfile41(const Auto41PoolSource &regular,
        const std::optional<QString> &regularLastWorkingKey, const std::optional<Auto41PoolSource> &mobile,
        const std::optional<QString> &mobileLastWorkingKey, const Auto41LatencyByKey &bestLatencyMs,
        const ServerEndpointReaders &endpoints);

    // The connectivity-check URL of the default burst observatory (a build setting). Tests in
    // network namespaces point it at a server of their own (none: the build setting again).
    static QString autoModeCheckUrl();
    static void setAutoModeCheckUrlForTests(std::optional<QString> url);

    static Json _autoModeObservatory(const std::optional<QString> &observatoryJson);
    static Json _autoModeRoutingMap(const std::optional<QString> &routingJson, const QString &balancerTag);
    static Auto41ParsedPool _auto41ParsePool(const Auto41PoolSource &source);
    static Json _balancerPoolOutboundsFromProfile(const QString &profileJson);
    static QStringList _auto41Selectors(const Json &balancer);
    static std::optional<QString> _auto41TagByHostPort(
        const Json &outbounds, const std::optional<QString> &hostPortKey, const ServerEndpointReaders &endpoints);
    static std::optional<QString> _auto41BestPingTag(
        const Json &outbounds, const Auto41LatencyByKey &latencyMs, const ServerEndpointReaders &endpoints);
    static void _auto41TagsByRaw(const Auto41PoolSource &source, const QSet<QString> &tags,
        const std::function<QString(const QString &)> &finalTag, QMap<QString, QString> &result);
    static Json _deepJsonMap(const Json &value);

private:
    static void _normalizeRealityInOutbound(Json &outbound);
};

// For an XHTTP outbound: every "xmux" object of its settings gets the rotation defaults
// hMaxRequestTimes "600-900" and hMaxReusableSecs "1800-3000" where the key is absent.
void normalizeXmuxRotationDefaultsInOutbound(Json &outbound);

} // namespace mirvo
