/*
 * Turns one raw server entry into a proxy outbound by looking at how the text begins: an opening
 * brace means outbound JSON, otherwise the link scheme picks the builder. The flavour travels on
 * to the JSON, vless, vmess and trojan builders, and it also decides which exception type a
 * refusal raises. Shadowsocks and hysteria2 links are converted by their own classes and are then
 * normalised for the tunnel here.
 */
#include "native/xray/vless_to_xray_config.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/hysteria2_share_link.h"
#include "native/xray/shadowsocks_share_link.h"
#include "native/xray_config_builder.h"

namespace mirvo {

void throwShareLinkRefusal(ShareLinkFlavour flavour, const QString &message)
{
    if (flavour == ShareLinkFlavour::PingMeasure)
        throw ArgumentError(message);
    throw FormatException(message);
}

ProxyOutbound VlessToXrayConfig::proxyOutboundFromRaw(const QString &raw, ShareLinkFlavour flavour)
{
    QString text = trimAndStripBom(raw);
    if (flavour == ShareLinkFlavour::PingMeasure) {
        // Cutting out the garbled mark can expose blanks that stood behind it, so the text is
        // trimmed a second time before the prefix tests.
        if (const qsizetype at = indexOfMojibakeBom(text); at >= 0)
            text = trimAndStripBom(text.remove(at, kMojibakeBomLength));
    }

    if (text.startsWith(u'{'))
        return _wrapOutboundJsonOrThrow(text, flavour);
    const QString lower = text.left(9).toLower();
    if (lower.startsWith(u"vless://"))
        return _buildFromVlessUri(text, flavour);
    if (lower.startsWith(u"vmess://"))
        return _buildFromVmessUri(text, flavour);
    if (lower.startsWith(u"trojan://"))
        return _buildFromTrojanUri(text, flavour);
    if (ShadowsocksShareLink::isShareLink(text))
        return _buildFromShadowsocksUri(text);
    if (Hysteria2ShareLink::isShareLink(text))
        return _buildFromHysteria2Uri(text);
    throwShareLinkRefusal(flavour,
        QStringLiteral("Unsupported server format (use vless/vmess/trojan/ss/hysteria2 link "
                       "or outbound JSON): ")
            + cutWithEllipsis(text, 48));
}

ProxyOutbound VlessToXrayConfig::_buildFromShadowsocksUri(const QString &text)
{
    Json outbound = ShadowsocksShareLink::toProxyOutbound(text);
    XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    return {std::move(outbound), QStringLiteral("proxy")};
}

ProxyOutbound VlessToXrayConfig::_buildFromHysteria2Uri(const QString &text)
{
    Json outbound = Hysteria2ShareLink::toProxyOutbound(text);
    XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    return {std::move(outbound), QStringLiteral("proxy")};
}

} // namespace mirvo
