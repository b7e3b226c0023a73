/*
 * Finishes a configuration by normalising its outbounds and then applying the mux policy for the
 * target tag. The text variants parse into a document of their own and hand back the input text
 * when it does not parse, a step reports false or a std::exception is thrown. The Json variants
 * edit the caller's document in place.
 */
#include "native/xray_config_builder.h"

#include "native/xray_mux_policy_apply.h"

namespace mirvo {

QString XrayConfigBuilder::finalizeXrayConfigJson(const QString &configJson, const QString &targetTag,
    XrayMuxPolicy policy, const std::optional<QString> &muxConfigJson)
{
    auto doc = parseJsonObject(configJson);
    if (!doc)
        return configJson;
    try {
        // False from the mux policy also returns the input text, without the normalisation already
        // done on the parsed copy.
        if (!finalizeXrayConfig(*doc, targetTag, policy, muxConfigJson))
            return configJson;
        return jsonCompact(*doc);
    } catch (const std::exception &) {
        return configJson;
    }
}

bool XrayConfigBuilder::finalizeXrayConfig(
    Json &config, const QString &targetTag, XrayMuxPolicy policy, const std::optional<QString> &muxConfigJson)
{
    // Normalising goes first, so the policy sees XHTTP settings already flattened.
    if (!normalizeAllOutbounds(config))
        return false;
    return applyMuxPolicyToConfig(config, targetTag, policy, muxConfigJson);
}

QString XrayConfigBuilder::normalizeAllOutboundsInXrayJson(const QString &configJson)
{
    auto doc = parseJsonObject(configJson);
    if (!doc)
        return configJson;
    try {
        if (!normalizeAllOutbounds(*doc))
            return configJson;
        return jsonCompact(*doc);
    } catch (const std::exception &) {
        return configJson;
    }
}

// True means an outbounds array was found, not that anything changed: an empty array also gives
// true.
bool XrayConfigBuilder::normalizeAllOutbounds(Json &config)
{
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return false;
    for (Json &outbound : *outbounds)
        normalizeOutboundForTunnel(outbound);
    return true;
}

} // namespace mirvo
