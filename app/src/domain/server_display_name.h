#pragma once

// Readable names for servers: from the link's fragment or name parameters, a comment line above
// the link, outbound fields, or as a last resort the protocol and position; plus the split of a
// remark such as "Germany | Berlin" into a name and a subtitle.

#include "core/json.h"
#include "domain/share_link_uri.h"
#include "domain/subscription_models.h"

#include <QString>
#include <optional>
#include <utility>

namespace mirvo {

// One share link as a server; a link that does not parse still becomes a server (host "unknown").
SubscriptionServer _toServer(const QString &link, const std::optional<QString> &lineHint = std::nullopt);

// The fragment's or a name parameter's text; a name whose escapes do not decode is taken as written.
std::optional<QString> _displayNameFromUri(const ShareLinkUri &uri);

bool _isGarbageDisplayName(const QString &name);
// "Name\tTagline", "Name | Tagline", "Name - Tagline", …: the name and, when the text splits, the
// tagline; a text that does not split is the name alone.
std::pair<QString, std::optional<QString>> _splitNameTagline(const QString &text);
// As `_splitNameTagline`, and also "Netherlands NL Amsterdam" at its last lone country code;
// none when the remark does not split.
std::optional<std::pair<QString, QString>> _splitRemarkIntoTitleAndSubtitle(const QString &remark);

QList<SubscriptionServer> _ensureReadableServerNames(QList<SubscriptionServer> servers);
SubscriptionServer _oneReadableServerName(const SubscriptionServer &server, qsizetype index);

QString _pickXrayOutboundName(
    qsizetype position, const QString &protocol, const std::optional<QString> &remark, const QString &tag);
std::optional<QString> _readOutboundRemark(const Json &outbound);

} // namespace mirvo
