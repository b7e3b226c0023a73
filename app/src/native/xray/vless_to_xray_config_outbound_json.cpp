#include "native/xray/vless_to_xray_config.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/xray_names.h"
#include "native/xray_config_builder.h"

namespace mirvo {

ProxyOutbound VlessToXrayConfig::_wrapOutboundJsonOrThrow(const QString &text, ShareLinkFlavour flavour)
{
    auto parsed = parseJson(text);
    if (!parsed)
        throw FormatException(QStringLiteral("outbound JSON: invalid JSON"));
    if (!parsed->is_object())
        throw FormatException(QStringLiteral("outbound JSON: not a JSON object"));
    Json outbound = std::move(*parsed);
    outbound.erase("_profileOrdinal");

    const QString protocol = jsonMemberText(outbound, "protocol").toLower();
    if (protocol.isEmpty())
        throwShareLinkRefusal(flavour, QStringLiteral("outbound JSON: missing protocol"));
    if (isLocalOnlyProtocol(protocol))
        throwShareLinkRefusal(flavour, QStringLiteral("outbound protocol not usable as remote: ") + protocol);

    QString tag = trimText(jsonMemberText(outbound, "tag"));
    if (tag.isEmpty()) {
        tag = QStringLiteral("proxy");
        outbound["tag"] = "proxy";
    }
    if (flavour == ShareLinkFlavour::Tunnel)
        normalizeRealityInOutbound(outbound);
    else
        XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    return {std::move(outbound), tag};
}

} // namespace mirvo
