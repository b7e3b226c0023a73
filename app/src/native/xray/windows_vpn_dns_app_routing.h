#pragma once

// The last editing step of the tunnel start: DNS handling (capture of plain DNS sent to the
// TUN adapter when the configuration resolves over HTTPS, else direct routes for the plain
// resolvers) and the per-application rules on the "process" field.

#include "core/json.h"
#include "domain/windows_vpn_app_filter.h"

#include <QString>
#include <QStringList>

namespace mirvo {

inline constexpr const char *kAppFilteringNeedsRules = "App filtering requires Xray routing rules.";

// Whether the core this program runs can match a rule's "process" field. The core library here
// cannot: it refuses any configuration with one, so the tunnel start leaves the user's program
// list out (it stays in the settings) and the screens say the list is not applied.
inline constexpr bool kCoreMatchesProcesses = false;

// DNS handling, then the per-application rules. Throws FormatException when the text is not a
// JSON object or the configuration routes by script, TypeError when a section needed by the
// application rules has the wrong type; the tunnel start fails with that message.
QString applyWindowsVpnDnsAndAppRouting(const QString &configuration, const WindowsVpnAppFilter &filter);

// True when the DNS servers are usable (listed, none of them FakeDNS) and one of them is a
// DNS-over-HTTPS URL ("https" or "https+local").
bool xrayConfigHasSubscriptionDoh(const Json &configuration);

// Sends plain DNS that enters through "tun-in" on port 53 (to the given addresses, when any) to
// the core's DNS outbound, adding that outbound when missing. The input unchanged on any error.
QString applyTunDnsHijack(const QString &configuration, const QStringList &tunDnsAddresses);

// Exclude mode: the listed programs go "direct". Include-only mode: only the listed programs use
// the proxy (the subscription's own rules narrowed to them first), all other TUN traffic goes
// "direct". The input unchanged, without decoding, when the filter lists no program.
QString applyWindowsVpnAppRouting(const QString &configuration, const WindowsVpnAppFilter &filter);

} // namespace mirvo
