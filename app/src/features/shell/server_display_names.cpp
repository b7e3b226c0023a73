/*
 * Builds the texts that name a server from the parsed server itself, keeping no state between
 * calls. The title falls back from the server's name to the comment hint, and its leading flag is
 * taken off only when serverIsoCode finds a country for the same server, so title and country
 * belong together. The second line is put together separately and needs neither.
 */
#include "features/shell/server_display_names.h"

#include "core/text_util.h"
#include "domain/server_display_name.h"
#include "services/server_protocol_transport_label.h"
#include "ui/country_flag.h"

namespace mirvo {

namespace {

const QString kNoName = QStringLiteral("(no-name)");
const QString kParseError = QStringLiteral("(parse-error)");

} // namespace

std::optional<QString> serverIsoCode(const SubscriptionServer &server)
{
    if (auto code = CountryFlag::isoFromText(server.name))
        return code;
    if (server.commentHint) {
        if (auto code = CountryFlag::isoFromText(server.commentHint))
            return code;
    }
    // Last try, for a match that neither text gave alone; without a hint this is just the trimmed
    // name again.
    return CountryFlag::isoFromText(trimText(server.name + u' ' + server.commentHint.value_or(QString())));
}

QString serverPrimaryTitle(const SubscriptionServer &server)
{
    const QString name = trimText(server.name);
    if (!name.isEmpty() && name != kNoName && name != kParseError)
        return name;
    const QString hint = trimText(server.commentHint.value_or(QString()));
    // Here the name is empty or a placeholder. With no hint to replace it, "(parse-error)" stays
    // as it is and an empty name becomes "(no-name)", so the title is never empty.
    if (hint.isEmpty())
        return name.isEmpty() ? kNoName : name;
    const QString hintName = _splitNameTagline(hint).first;
    // A hint whose name part is empty is shown whole.
    return hintName.isEmpty() ? hint : hintName;
}

QString serverTitleForDisplay(const SubscriptionServer &server)
{
    const QString title = serverPrimaryTitle(server);
    return serverIsoCode(server) ? CountryFlag::titleWithoutLeadingFlag(title) : title;
}

bool subtitleHasVisibleText(const std::optional<QString> &text)
{
    if (!text)
        return false;
    for (const QChar c : *text) {
        if (!c.isSpace())
            return true;
    }
    return false;
}

QString serverSecondLine(const SubscriptionServer &server, bool showProtocolInfo)
{
    const QString label = ServerProtocolTransportLabel::format(server);
    const QString description = trimText(server.serverDescription.value_or(QString()));
    const QString prefix = server.mobileAccessMatchedField() ? QStringLiteral("LTE · ") : QString();
    if (!subtitleHasVisibleText(description))
        return prefix + label;
    // For a mobile-access server with description "Fast" and label "VLESS/ws" this gives "LTE ·
    // Fast (VLESS/ws)".
    if (showProtocolInfo)
        return prefix + description + QStringLiteral(" (") + label + u')';
    return prefix + description;
}

} // namespace mirvo
