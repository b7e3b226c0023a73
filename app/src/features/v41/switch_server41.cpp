/*
 * Carries out one server change and words its outcome. runServerSwitch sends the route request and
 * takes a decided verdict as the result; with an unknown verdict it hands over to switch41Poll,
 * which reads the core's state until switch41Settled recognises an outcome, the caller loses
 * interest or the time runs out. Whether the core was searching for a node decides which states
 * count as an outcome, so that flag travels through the whole path. The remaining functions build
 * log lines and the note about the old and new country.
 */
#include "features/v41/switch_server41.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <memory>

namespace mirvo {

namespace {

// Keeps the results uniform: `from` and `to` are either absent or hold text, never an empty
// string.
std::optional<QString> switchNonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool switchBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// Each path returns a value, and runServerSwitch dereferences the answer without a check; a path
// returning none would break it. The verdicts switched and unknown are dealt with before this is
// called.
std::optional<Auto41Message> switchFailureMessage(Auto41Verdict verdict)
{
    switch (verdict) {
    case Auto41Verdict::networkDown:
        return Auto41Message::noNetwork;
    case Auto41Verdict::noWorking:
        return Auto41Message::noWorking;
    case Auto41Verdict::noAlternative:
        return Auto41Message::noAlternative;
    case Auto41Verdict::targetFailed:
        return Auto41Message::targetFailed;
    case Auto41Verdict::notInPool:
        return Auto41Message::notInPool;
    default:
        return Auto41Message::switchFailed;
    }
}

} // namespace

QString switch41ActionName(Switch41Action action)
{
    switch (action) {
    case Switch41Action::ignore:
        return QStringLiteral("ignore");
    case Switch41Action::openServerList:
        return QStringLiteral("openServerList");
    case Switch41Action::autoUnavailable:
        return QStringLiteral("autoUnavailable");
    case Switch41Action::coreSwitch:
        return QStringLiteral("coreSwitch");
    }
    return {};
}

bool switch41Observed(const Auto41State &state, qint64 pressMs)
{
    // The time comparison separates this press from earlier switches: for a press at 1000, a
    // switch at 1000 counts and one at 999 does not. Both times must come from the same clock.
    return !state.switchReason.isEmpty() && state.switchAtMs >= pressMs;
}

bool switch41InitialSearch(const std::optional<Auto41State> &state)
{
    if (!state)
        return false;
    return state->searching || state->phase == u"searching" || state->phase == u"new" || state->phase == u"checking";
}

std::optional<Switch41Result> switch41Settled(const std::optional<Auto41State> &state, qint64 pressMs, bool searching)
{
    if (!state)
        return std::nullopt;
    // A recorded switch is proof in itself, so it is checked first and holds whether or not a
    // search was going on.
    if (switch41Observed(*state, pressMs))
        return Switch41Result {true, switchNonEmpty(state->switchFrom), switchNonEmpty(state->switchTo), std::nullopt};
    // These phases settle only a switch that began as a search which has now ended. Without a
    // search, "holding" may just mean that the old node is still in use, and would pass for a
    // success.
    if (searching && !switch41InitialSearch(state)) {
        if (state->noWorking || state->phase == u"no-working")
            return Switch41Result::failed(Auto41Message::noWorking);
        if (state->phase == u"holding")
            return Switch41Result {true, std::nullopt, switchNonEmpty(state->tag), std::nullopt};
    }
    return std::nullopt;
}

QString switch41CoreCode(const std::optional<Auto41RouteResult> &result)
{
    const QString code = result ? result->verdictText.trimmed() : QString();
    return code.isEmpty() ? QStringLiteral("none") : code;
}

QCoro::Task<Switch41Poll> switch41Poll(std::chrono::milliseconds budget, Switch41Effects effects, qint64 pressMs, bool searching)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (effects.stale())
            co_return Switch41Poll {};
        const std::optional<Auto41State> state = co_await effects.readState();
        if (effects.onState)
            effects.onState(state);
        const std::optional<Switch41Result> settled = switch41Settled(state, pressMs, searching);
        if (settled)
            co_return Switch41Poll {settled};
        // Checked after the read, so a caller that is still interested gets at least one. A pause
        // that would reach the budget is not begun: with 30000 ms and a pause of 1000 ms, polling
        // ends once 29000 ms have passed.
        if (clock.elapsed() + effects.pollInterval.count() >= budget.count())
            co_return Switch41Poll {};
        co_await QCoro::sleepFor(effects.pollInterval);
    }
}

QCoro::Task<Switch41Result> runServerSwitch(
    Switch41Effects effects, qint64 pressMs, std::optional<Auto41State> initial, std::optional<QString> target)
{
    // Started before the request, so the time the core takes to answer comes out of the same
    // budget as the polling.
    QElapsedTimer clock;
    clock.start();
    // Shared, because the polling callback below is copied along with the effects and must change
    // the same flag that this coroutine reads.
    auto searching = std::make_shared<bool>(switch41InitialSearch(initial));
    if (effects.onPhase)
        effects.onPhase(*searching);

    Auto41RouteResult result;
    try {
        const QString request = auto41SwitchRouteRequest(target);
        const std::optional<QString> answer = co_await effects.checkRoute(request);
        if (answer)
            result = Auto41RouteResult::parse(answer);
    } catch (const std::exception &) {
        result = Auto41RouteResult {}; // an undecided answer: the state tells the rest
    }
    // Reported before the stale check, so the caller gets the verdict even if it has lost
    // interest. Unlike onState and onPhase, this callback is called without a check and must be
    // set.
    effects.onResult(result);
    if (effects.stale())
        co_return Switch41Result::failed(Auto41Message::switchFailed);

    if (result.verdict == Auto41Verdict::unknown) {
        // The core may begin a search in reply to the request even though the initial state showed
        // none; its verdict text then tells.
        if (!*searching && result.verdictText.contains(u"search")) {
            *searching = true;
            if (effects.onPhase)
                effects.onPhase(true);
        }
        const qint64 left = effects.budget.count() - clock.elapsed();
        // Leaves time for a read after a slow answer: with 29600 of 30000 ms used, 400 ms remain
        // and are raised to 1000.
        const std::chrono::milliseconds budget(left < 1000 ? 1000 : left);
        Switch41Effects polling = effects;
        const std::function<void(const std::optional<Auto41State> &)> callerOnState = effects.onState;
        const std::function<void(bool)> onPhase = effects.onPhase;
        polling.onState = [searching, callerOnState, onPhase](const std::optional<Auto41State> &state) {
            // Reports the end of the search once, at the first state that is present and no longer
            // searching; a failed read that yields no state does not end it.
            if (state && *searching && !switch41InitialSearch(state)) {
                *searching = false;
                if (onPhase)
                    onPhase(false);
            }
            if (callerOnState)
                callerOnState(state);
        };
        // The value is fixed before polling. The callback clears the shared flag just before
        // switch41Settled judges the same state, so passing the live flag would hide the "holding"
        // that ends a search.
        const bool searchingNow = *searching;
        const Switch41Poll poll = co_await switch41Poll(budget, polling, pressMs, searchingNow);
        co_return poll.result.value_or(Switch41Result::failed(Auto41Message::switchFailed));
    }
    if (result.verdict == Auto41Verdict::switched)
        co_return Switch41Result {true, switchNonEmpty(result.from), switchNonEmpty(result.to), std::nullopt};
    co_return Switch41Result::failed(*switchFailureMessage(result.verdict));
}

QString switch41PressLogLine(Switch41Action action, bool manual, const std::optional<Auto41State> &state)
{
    const QString phase = state && !state->phase.isEmpty() ? state->phase : QStringLiteral("none");
    const QString tag = state && !state->tag.isEmpty() ? state->tag : QStringLiteral("none");
    // Here `searching` is the state's own flag, not switch41InitialSearch, so a line can read
    // phase=checking searching=false.
    return QStringLiteral("Server switch: press mode=") + (manual ? QStringLiteral("manual") : QStringLiteral("auto")) + QStringLiteral(" action=")
        + switch41ActionName(action) + QStringLiteral(" phase=") + phase + QStringLiteral(" searching=")
        + (state && state->searching ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" node=") + tag;
}

QString switch41ResultLogLine(const QString &coreCode, qint64 elapsedMs, bool manual, const QString &outcome,
    const std::optional<QString> &from, const std::optional<QString> &to)
{
    QString line = QStringLiteral("Server switch: result mode=") + (manual ? QStringLiteral("manual") : QStringLiteral("auto")) + QStringLiteral(" core=")
        + coreCode + QStringLiteral(" outcome=") + outcome + QStringLiteral(" elapsed=") + QString::number(elapsedMs)
        + QStringLiteral("ms");
    if (from && !from->isEmpty())
        line += QStringLiteral(" from=") + *from;
    if (to && !to->isEmpty())
        line += QStringLiteral(" to=") + *to;
    return line;
}

Switch41NoteKind switch41NoteKind(const std::optional<QString> &oldCountry, const std::optional<QString> &newCountry)
{
    if (switchBlank(oldCountry) || switchBlank(newCountry))
        return Switch41NoteKind::changed;
    // The comparison is exact after trimming: " Germany" equals "Germany", but a difference in
    // case makes two countries.
    return oldCountry->trimmed() == newCountry->trimmed() ? Switch41NoteKind::sameCountry : Switch41NoteKind::countries;
}

QString switch41Line(const std::optional<QString> &oldCountry, const std::optional<QString> &newCountry, bool russian)
{
    // The dereferences here rely on switch41NoteKind: it answers countries or sameCountry only
    // when both names are present and not blank.
    switch (switch41NoteKind(oldCountry, newCountry)) {
    case Switch41NoteKind::changed:
        return russian ? QStringLiteral("Сервер сменён") : QStringLiteral("Server changed");
    case Switch41NoteKind::countries:
        return oldCountry->trimmed() + QStringLiteral(" → ") + newCountry->trimmed();
    case Switch41NoteKind::sameCountry:
        break;
    }
    return (russian ? QStringLiteral("Другой сервер в стране: ") : QStringLiteral("Another server in the country: "))
        + newCountry->trimmed();
}

} // namespace mirvo
