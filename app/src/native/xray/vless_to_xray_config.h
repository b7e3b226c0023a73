#pragma once

// VlessToXrayConfig: a server's raw text (a vless, vmess, trojan, ss or hysteria2 link, or one
// outbound as JSON) to the one proxy outbound the tunnel dials, and the stream-settings
// builders behind it. The tunnel configuration document around that outbound is built by the
// same class in its own files.
//
// The converters serve two callers: the tunnel (ShareLinkFlavour::Tunnel) and the per-server
// ping measure (ShareLinkFlavour::PingMeasure), which refuses with ArgumentError instead of
// FormatException, keeps Reality keys as found and normalises only through
// XrayConfigBuilder::normalizeOutboundForTunnel.

#include "core/json.h"
#include "domain/xray_mux_policy.h"
#include "native/xray/share_uri.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

enum class ShareLinkFlavour {
    Tunnel,
    PingMeasure,
};

// One converted server: the outbound and the tag it answers to ("proxy" unless outbound JSON
// brought its own).
struct ProxyOutbound {
    Json outbound;
    QString tag;
};

// The user name and password of a probe's SOCKS inbound, new for every probe: without them any
// local program or user could dial through the probed server while the probe runs.
struct SocksInboundAuth {
    QString user;
    QString password;
    static SocksInboundAuth random();
    // "socks5://user:password@127.0.0.1:port", the proxy the core's probes dial.
    QString proxyUrl(int port) const;
};

// Named options of buildJsonOrThrow. The tunnel start passes the TUN routes and the user's mux
// choice; the ping pool and the blocking probes pass the SOCKS-only form with their port.
struct TunnelConfigOptions {
    XrayMuxPolicy muxPolicy = XrayMuxPolicy::fromProfile;
    std::optional<QString> muxConfigJson {};
    bool windowsPingProbeSocksOnly = false;
    int windowsPingProbeSocksPort = 10829;
    // Given: the SOCKS inbound takes this password alone and carries no UDP (a SOCKS datagram
    // carries no password).
    std::optional<SocksInboundAuth> windowsPingProbeSocksAuth {};
    std::optional<QStringList> windowsTunIpv4Routes {};
    // Accepted from callers but without effect: the adapter the tunnel engine creates, checks and
    // removes is always "MirvoVPN", and the system routes are always handed to the core.
    QString tunInterfaceName = QStringLiteral("tun0");
    bool windowsTunAutoSystemRoutes = false;
};

class VlessToXrayConfig {
public:
    VlessToXrayConfig() = delete;

    // --- Raw server text to proxy outbound ---------------------------------------------------

    // Trims the text (and drops a leading U+FEFF), picks the converter by the text's form
    // ("{", "vless://", "vmess://", "trojan://", ss, hysteria2/hy2, any letter case) and runs
    // it. Any other text is refused with "Unsupported server format (…): " and the text cut to
    // 48 UTF-16 units. Refusals are FormatException (ArgumentError for the ping measure; the
    // ss and hysteria2 parsers always raise FormatException).
    static ProxyOutbound proxyOutboundFromRaw(const QString &raw, ShareLinkFlavour flavour = ShareLinkFlavour::Tunnel);

    // The query map of a parsed link (form-decoded, keys lowercased, last value wins).
    static ShareQueryMap queryMap(const ShareUri &uri);

    // --- The whole configuration document (vless_to_xray_config_document.cpp) -------------------

    // The complete document the core runs for one server: the proxy outbound from `raw`, the
    // subscription's profile, routing and DNS around it, the TUN or SOCKS inbound, finalised
    // (outbounds normalised, mux policy on "proxy"). Throws the converter's refusal for an
    // unusable raw, and the parse or type error of a `routingJson` that is not a JSON object
    // when no profile could be merged. Blank texts count as absent.
    static QString buildJsonOrThrow(const QString &raw, const std::optional<QString> &dnsJson = std::nullopt,
        const std::optional<QString> &profileContextJson = std::nullopt,
        const std::optional<QString> &routingJson = std::nullopt, const TunnelConfigOptions &options = {});

    // The document around one proxy outbound before finalisation: the profile form when
    // `profileContextJson` merges, else the compact form. The ping-measure flavour builds the
    // twin document of XrayConfigBuilder (plain TUN inbound, rule without inbound tag, every
    // profile outbound normalised, a debug line when the profile does not merge).
    static QString _fullXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
        const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
        const std::optional<QString> &profileContextJson, const TunnelConfigOptions &options,
        ShareLinkFlavour flavour = ShareLinkFlavour::Tunnel);
    // The same document as a value, for the builders that finalise it before encoding.
    static Json _assembleXrayConfig(const Json &proxyOutbound, const QString &proxyTag,
        const std::optional<QString> &routingJson, const std::optional<QString> &dnsJson,
        const std::optional<QString> &profileContextJson, const TunnelConfigOptions &options,
        ShareLinkFlavour flavour = ShareLinkFlavour::Tunnel);

    // {"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"MirvoVPN",…},"sniffing":…}; the
    // sniffing member only when `sniffing` has members.
    static Json tunInboundJson(const Json &sniffing, const std::optional<QStringList> &ipv4Routes);
    // The SOCKS inbound of probe configurations on 127.0.0.1:`port`, with its own fixed sniffing.
    static Json socksInboundJson(int port, const std::optional<SocksInboundAuth> &auth = std::nullopt);
    // A list of one inbound: SOCKS in probe mode, else TUN with the given sniffing.
    static Json inboundListForMode(const TunnelConfigOptions &options, const Json &sniffing);
    // One catch-all rule from `inboundTag` to `proxyTag`.
    static Json defaultRouting(const QString &proxyTag, const QString &inboundTag);

    // Sets "dns" to the parsed text when it is a JSON object; leaves it out otherwise.
    static void mergeDns(Json &document, const std::optional<QString> &dnsJson);
    // True when the text is a JSON object with a rule whose outboundTag is exactly "block".
    static bool routingMentionsBlockTag(const std::optional<QString> &routingJson);
    static bool outboundsHasTag(const Json &outbounds, const QString &tag);
    // Appends the "block" outbound when the routing sends traffic there and none exists.
    static void ensureBlockOutbound(Json &outbounds, const std::optional<QString> &routingJson);
    // Appends the "direct" outbound when none exists.
    static void ensureDirectOutbound(Json &outbounds);

    // --- The subscription profile around the proxy (same file) -----------------------------------

    // Fills inbounds, outbounds, dns, routing and the copied root sections of `document` from the
    // profile. Throws when the profile is not a JSON object or its routing cannot be merged.
    static void applySubscriptionProfile(Json &document, const Json &proxyOutbound, const QString &proxyTag,
        const QString &profileContextJson, const std::optional<QString> &routingJson,
        const std::optional<QString> &dnsJson, const TunnelConfigOptions &options,
        ShareLinkFlavour flavour = ShareLinkFlavour::Tunnel);

    // Takes over the routing with panel inbound tags rewritten to `inboundTag`, and appends a
    // catch-all rule to `proxyTag` unless a rule already covers the inbound. Throws FormatException
    // when the text is not JSON, TypeError when it is not an object.
    static void mergeSubscriptionRouting(
        Json &document, const QString &routingJson, const QString &proxyTag, const QString &inboundTag);

    // Copies "policy", "fakedns", "reverse", "metrics", "burstObservatory", "observatory" and
    // "transport" from the profile when it has them (a null value too).
    static void copyRootExtrasFromProfile(Json &document, const Json &profile);

    // Moves the first outbound tagged `tag` (trimmed) to the front; the core dials the first
    // outbound by default.
    static void promoteOutboundTagToFirst(Json &outbounds, const QString &tag);

    // --- Stream settings of links -------------------------------------------------------------

    // tlsSettings of a vless link: serverName, fingerprint, allowInsecure, alpn.
    static Json buildTlsSettings(const ShareQueryMap &query, const QString &serverAddress);

    // realitySettings; throws "reality: pbk required" without a public key.
    static Json buildRealitySettings(
        const ShareQueryMap &query, const QString &serverAddress, ShareLinkFlavour flavour = ShareLinkFlavour::Tunnel);

    // The streamSettings of a vmess JSON object.
    static Json vmessStreamSettings(const Json &vmess, const QString &serverAddress);

    // Canonical Reality settings (serverName from serverNames, publicKey without blanks, the
    // first short id in lower case, blanks trimmed); in place, idempotent.
    static void normalizeRealityInOutbound(Json &outbound);

private:
    static ProxyOutbound _buildFromVlessUri(const QString &text, ShareLinkFlavour flavour);
    static ProxyOutbound _buildFromTrojanUri(const QString &text, ShareLinkFlavour flavour);
    static ProxyOutbound _buildFromVmessUri(const QString &text, ShareLinkFlavour flavour);
    static ProxyOutbound _buildFromShadowsocksUri(const QString &text);
    static ProxyOutbound _buildFromHysteria2Uri(const QString &text);
    static ProxyOutbound _wrapOutboundJsonOrThrow(const QString &text, ShareLinkFlavour flavour);

    // The tlsSettings of a trojan link: as vless, without alpn.
    static Json _trojanTlsSettings(const ShareQueryMap &query, const QString &serverAddress);
    // Normalisation that ends the vless and trojan converters.
    static void _finishUriOutbound(Json &outbound, ShareLinkFlavour flavour);
};

// Throws the refusal of a converter: FormatException on the tunnel path, ArgumentError on the
// ping-measure path, with the same text.
[[noreturn]] void throwShareLinkRefusal(ShareLinkFlavour flavour, const QString &message);

} // namespace mirvo
