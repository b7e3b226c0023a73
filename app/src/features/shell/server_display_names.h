#pragma once

// What the server rows, panel cards and dialogs call a server: its country (shown once, as the
// leading flag), a title without a repeated flag emoji and with the parser's placeholder names
// replaced by the comment line above the link, and a second line with the description or the
// protocol and transport.

#include "domain/subscription_models.h"

#include <QString>

#include <optional>

namespace mirvo {

// Two upper-case letters, from the name, then the comment hint, then both together.
std::optional<QString> serverIsoCode(const SubscriptionServer &server);
// The name, or for the parser's placeholders the name part of the comment hint.
QString serverPrimaryTitle(const SubscriptionServer &server);
// The primary title without its leading flag emoji when the flag is shown on its own.
QString serverTitleForDisplay(const SubscriptionServer &server);
// "LTE · " for mobile-access servers, then the description (with the protocol label in brackets
// when `showProtocolInfo`), or the protocol label ("VLESS/ws") when there is no description.
QString serverSecondLine(const SubscriptionServer &server, bool showProtocolInfo);
bool subtitleHasVisibleText(const std::optional<QString> &text);

} // namespace mirvo
