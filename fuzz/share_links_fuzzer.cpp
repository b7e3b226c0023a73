// Any server text through the link converters and the finalisation of a configuration. The
// refusals the converters are meant to raise (AppError) are fine; any other exception, a
// sanitizer report, a hang, or a result that changes when normalised again is a fault.

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray_config_builder.h"

#include <cstdint>
#include <cstdlib>

using namespace mirvo;

namespace {

// The first byte picks a scheme (a seed starting with "-" is taken as written) so that every converter is reached from
// the start.
QString serverText(const uint8_t *data, size_t size)
{
    static const char *const kPrefixes[]
        = {"", "vless://", "trojan://", "ss://", "hy2://", "hysteria2://", "{", "vmess://"};
    constexpr size_t kPrefixCount = sizeof kPrefixes / sizeof *kPrefixes;
    const size_t pick = data[0] % (kPrefixCount + 1);
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (pick == kPrefixCount) // vmess with the rest as its JSON
        return QStringLiteral("vmess://") + base64Encode(rest, Base64Alphabet::UrlSafe, false);
    return QString::fromLatin1(kPrefixes[pick]) + QString::fromUtf8(rest);
}

void checkFinalizeIsStable(const QString &config)
{
    for (const auto policy : {XrayMuxPolicy::fromProfile, XrayMuxPolicy::off, XrayMuxPolicy::on}) {
        const QString once = XrayConfigBuilder::finalizeXrayConfigJson(
            config, QStringLiteral("proxy"), policy, QStringLiteral(R"({"concurrency":-1})"));
        if (XrayConfigBuilder::finalizeXrayConfigJson(
                once, QStringLiteral("proxy"), policy, QStringLiteral(R"({"concurrency":-1})"))
            != once)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = serverText(data, size);
    for (const auto flavour : {ShareLinkFlavour::Tunnel, ShareLinkFlavour::PingMeasure}) {
        try {
            const ProxyOutbound result = VlessToXrayConfig::proxyOutboundFromRaw(text, flavour);
            if (!result.outbound.is_object() || result.tag.isEmpty())
                std::abort();
            Json again = result.outbound;
            XrayConfigBuilder::normalizeOutboundForTunnel(again);
            XrayConfigBuilder::normalizeOutboundForTunnel(again);
            Json twice = again;
            XrayConfigBuilder::normalizeOutboundForTunnel(twice);
            if (twice != again)
                std::abort();
            checkFinalizeIsStable(jsonCompact(Json {{"outbounds", Json::array({result.outbound})}}));
        } catch (const AppError &) { }
    }
    // The same bytes as a whole configuration text.
    checkFinalizeIsStable(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
