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
#include "native/xray/share_uri.h"

#include <QString>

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
