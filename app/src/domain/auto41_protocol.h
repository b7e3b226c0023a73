#pragma once

// The app's side of the core's automatic mode beyond reading its answers: the requests it sends
// (route check, heal, switch), the check URLs, whether the core is recent enough, and the small
// choices around them (the message on the auto-mode line, whether a foreground check may run).

#include "domain/auto41_state.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mirvo {

// The short auto-mode message the app shows.
enum class Auto41Message {
    internetProblem,
    searching,
    noWorking,
    noNetwork,
    noAlternative,
    switchFailed,
    targetFailed,
    notInPool,
    autoUnavailable,
    autoOnNextConnect,
    // The network helper that hosts the core went away or never answered before the core said
    // whether it runs AUTO: nothing was decided, and the next Connect asks again.
    helperNoAnswer,
    lte,
    // The subscription holds the panel's groups (balancers) but none of the single servers AUTO
    // builds its pools from: autoUnavailable's "no groups" would be false.
    autoGroupsWithoutServers,
};

QString auto41MessageText(Auto41Message message, bool russian);
// Whether the message says AUTO cannot run on this subscription at all (Home then offers the
// manual choice in one tap).
bool auto41MessageSaysUnavailable(Auto41Message message);

// Whether a foreground route check may start; only `run` lets it.
enum class Auto41CheckDecision { run, notAutoSession, vpnOff, notConnected, tooSoon, recentSuccess, busy };

// {"v":1,"mode":"check"|"heal",…}: the regular balancer's route judged on a 24 KiB download; a heal
// also lets the core switch nodes and close open connections.
QString auto41CheckRouteRequest(bool heal);
// {"v":1,"mode":"switch","reason":"manual"} with the trimmed target tag when there is one.
QString auto41SwitchRouteRequest(const std::optional<QString> &target);

// The three HTTPS downloads the core judges a route by, in order.
QStringList auto41CheckUrls();
// (first URL, the others joined by blanks) of the trimmed, non-empty URLs; both empty when none.
std::pair<QString, QString> auto41CheckUrlsForCore(const QStringList &urls);

// The core build from a version text ("… (mirvo 86)"), any case; none without one.
std::optional<int> auto41CoreBuildOf(const std::optional<QString> &versionText);
// The first core build that holds both pools itself.
inline constexpr int kAuto41MinCoreBuild = 86;
// Auto 4.1 runs only on the v4.1 screens, with the whole auto group and a recent enough core.
bool auto41WindowsGate(bool apiAvailable, const std::optional<QString> &versionText, bool ui41Active);

// The node of a connectivity-probe log line: the core's current node when an active state has
// one ("host:port tag=…"), else the given host and port.
QString auto41ProbeNodeLabel(
    const std::optional<QString> &host, std::optional<qint64> port, const std::optional<Auto41State> &state);

// How long a message set by a check stays on the auto-mode line.
inline constexpr qint64 kAuto41MessageLifetimeMs = 15000;
// A message set less than 15 s ago wins; otherwise the core's notice decides (a mobile switch is
// announced by a banner, so `lte` shows nothing here).
std::optional<Auto41Message> auto41LineMessage(const std::optional<Auto41Message> &message,
    const std::optional<QDateTime> &messageAt, Auto41Notice notice, const QDateTime &now);

struct Auto41CheckInputs {
    bool autoSession = false;
    bool busy = false;
    std::optional<QDateTime> lastCheckAt {};
    std::optional<QDateTime> lastSuccessAt {};
    bool connected = false;
    QDateTime now {};
    bool vpnWanted = false;
};
Auto41CheckDecision auto41ForegroundCheckDecision(const Auto41CheckInputs &in);

} // namespace mirvo
