#pragma once

// A server handed on as one share link: a server kept as a link goes out as that link; one kept
// as an Xray outbound (from a JSON subscription) is written back as a vless, vmess, trojan, ss or
// hysteria2 link. The export never raises: nothing means no link can be made.

#include "core/json.h"
#include "domain/subscription_models.h"

#include <QString>

#include <optional>

namespace mirvo {

class ShareLinkExport {
public:
    ShareLinkExport() = delete;

    // The link of the server's raw form, with its name as the remark of a rebuilt link.
    static std::optional<QString> fromServer(const SubscriptionServer &server);

    // A share link is returned as it stands (trimmed; its own remark kept); an outbound JSON
    // text is written as a link with the given remark.
    static std::optional<QString> fromRaw(const QString &raw, const QString &remark);

    // True when the text, trimmed, begins with "vless://", "vmess://", "trojan://", "ss://",
    // "hysteria2://" or "hy2://" in any letter case.
    static bool isShareLink(const QString &text);

    // The link of one outbound object; nothing for other protocols or missing credentials.
    static std::optional<QString> fromOutboundMap(const Json &outbound, const QString &remark);
};

} // namespace mirvo
