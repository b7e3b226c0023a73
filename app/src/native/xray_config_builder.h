#pragma once

// XrayConfigBuilder: the stateless edits that bring every outbound into the form the core
// accepts for the tunnel, and the finalisation of a whole configuration text (normalisation,
// then the mux policy). The ping-measure builder joins this class in its own files.

#include "core/json.h"
#include "domain/xray_mux_policy.h"
#include "native/xray/share_uri.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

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

    // --- Query helpers shared with the link converters --------------------------------------

    // The first of `keys` whose value, trimmed, is not empty (trimmed); none otherwise.
    static std::optional<QString> _firstQuery(const ShareQueryMap &query, const QStringList &keys);

private:
    static void _normalizeRealityInOutbound(Json &outbound);
};

// For an XHTTP outbound: every "xmux" object of its settings gets the rotation defaults
// hMaxRequestTimes "600-900" and hMaxReusableSecs "1800-3000" where the key is absent.
void normalizeXmuxRotationDefaultsInOutbound(Json &outbound);

} // namespace mirvo
