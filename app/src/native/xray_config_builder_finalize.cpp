#include "native/xray_config_builder.h"

#include "native/xray_mux_policy_apply.h"

namespace mirvo {

QString XrayConfigBuilder::finalizeXrayConfigJson(const QString &configJson, const QString &targetTag,
    XrayMuxPolicy policy, const std::optional<QString> &muxConfigJson)
{
    return applyMuxPolicyToXrayJson(normalizeAllOutboundsInXrayJson(configJson), targetTag, policy, muxConfigJson);
}

QString XrayConfigBuilder::normalizeAllOutboundsInXrayJson(const QString &configJson)
{
    auto doc = parseJsonObject(configJson);
    if (!doc)
        return configJson;
    try {
        auto outbounds = doc->find("outbounds");
        if (outbounds == doc->end() || !outbounds->is_array())
            return configJson;
        for (Json &outbound : *outbounds)
            normalizeOutboundForTunnel(outbound);
        return jsonCompact(*doc);
    } catch (const std::exception &) {
        return configJson;
    }
}

} // namespace mirvo
