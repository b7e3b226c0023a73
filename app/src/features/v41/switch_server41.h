#pragma once

// The change-server engine of the automatic mode: asks the core to move to another node (or to a
// named one), watches its state until the move shows, and says what came of it. Every effect (the
// core calls, the state reads, the screen) comes in as a callback, so that the change-server
// press and a tap on a node row share it.

#include "domain/auto41_protocol.h"
#include "domain/auto41_state.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

enum class Switch41Action { ignore, openServerList, autoUnavailable, coreSwitch };
QString switch41ActionName(Switch41Action action);

struct Switch41Result {
    bool switched = false;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<Auto41Message> message; // why it failed; none on success

    static Switch41Result failed(Auto41Message message) { return {false, std::nullopt, std::nullopt, message}; }
    bool operator==(const Switch41Result &) const = default;
};

struct Switch41Poll {
    std::optional<Switch41Result> result;
};

enum class Switch41NoteKind { countries, sameCountry, changed };

// The effects a switch runs through. `stale` answers true once the caller no longer wants the
// result; `checkRoute` sends a route request and answers the core's text; `readState` answers the
// core's state now.
struct Switch41Effects {
    std::function<bool()> stale;
    std::function<QCoro::Task<std::optional<QString>>(QString request)> checkRoute;
    std::function<QCoro::Task<std::optional<Auto41State>>()> readState;
    std::function<void(const Auto41RouteResult &)> onResult;
    std::function<void(const std::optional<Auto41State> &)> onState; // may be empty
    std::function<void(bool searching)> onPhase; // may be empty
    // The pause between two state reads while polling; tests shorten it.
    std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
    std::chrono::milliseconds budget = std::chrono::seconds(30);
};

// `pressMs`: wall-clock milliseconds since the epoch at the press; `target`: the tag wanted, none
// to let the core choose.
QCoro::Task<Switch41Result> runServerSwitch(Switch41Effects effects, qint64 pressMs,
    std::optional<Auto41State> initial, std::optional<QString> target = std::nullopt);
QCoro::Task<Switch41Poll> switch41Poll(std::chrono::milliseconds budget, Switch41Effects effects, qint64 pressMs, bool searching);

// A state read while polling that settles the switch, or none (keep polling).
std::optional<Switch41Result> switch41Settled(const std::optional<Auto41State> &state, qint64 pressMs, bool searching);
// The state records a switch made at or after the press.
bool switch41Observed(const Auto41State &state, qint64 pressMs);
// The core is still looking for a node.
bool switch41InitialSearch(const std::optional<Auto41State> &state);
// The raw verdict trimmed, "none" without one.
QString switch41CoreCode(const std::optional<Auto41RouteResult> &result);

QString switch41PressLogLine(Switch41Action action, bool manual, const std::optional<Auto41State> &state);
QString switch41ResultLogLine(const QString &coreCode, qint64 elapsedMs, bool manual, const QString &outcome,
    const std::optional<QString> &from = std::nullopt, const std::optional<QString> &to = std::nullopt);

Switch41NoteKind switch41NoteKind(const std::optional<QString> &oldCountry, const std::optional<QString> &newCountry);
// "Germany → Finland", "Another server in the country: Germany" or "Server changed".
QString switch41Line(const std::optional<QString> &oldCountry, const std::optional<QString> &newCountry, bool russian);

} // namespace mirvo
