// Who may use the network helper. Holding CAP_NET_ADMIN by its file, the helper is a door anyone
// can start; before it lends the capability to anything it asks the system's polkit authority
// whether the process at the other end of its channel may connect this program's VPN, and asks
// again before each start of the core and each change of routes once its last yes is a few
// seconds old: polkit's answer changes while the helper runs (the session becomes inactive when
// another user's takes the screen, an administrator withdraws a rule). The action
// (runner/resources/mirvo_core_helper_connect.policy.in) lets the users of the local active
// session in without a password and asks the administrator's password of anyone else: an account
// with no authentication agent (a service account, `nobody`) is refused.
//
// Only the helper's first question may bring up a password dialog. The later ones are there to
// notice a change, not to collect passwords: they ask without interaction, so a "no" refuses, a
// yes stands, and "authentication required" keeps the yes a password earned at the first question
// (the password was given for this helper's life) but refuses one that needed none (the session
// that had it without a password is no longer the active one).
//
// Plain libc and libstdc++, like everything the helper maps.
#pragma once

#include "corelib/core_error_code.h"

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace mirvo::corehelper {

inline constexpr char kConnectActionId[] = "org.mirvovpn.corehelper.connect";
// How long the authority may take, a password dialog included; the window waits for the hello a
// little longer.
inline constexpr std::chrono::minutes kCallerCheckPatience {4};
// How long a yes stands for the next start or route change: the calls of one Connect come in a
// burst, a session's switch takes longer than this to matter.
inline constexpr std::chrono::seconds kCallerAllowedKeep {5};

// The words of a refusal, in the hello and in every answer of a helper that refused its caller,
// beside the refusal's code (CallerNotAllowed, CallerUnchecked), by which the window says it in
// the user's language (app/src/features/shell/tunnel_failure_text.cpp).
inline constexpr char kCallerNotAllowedWords[]
    = "This computer's administrator has not allowed this account to connect the VPN.";
inline constexpr char kCallerUncheckedWords[] = "This computer could not check whether this account may connect the "
                                                "VPN: its authorization service (polkit) did not answer.";
inline constexpr char kCallerUnansweredWords[]
    = "Nobody answered the administrator's password dialog in time, so this account may not connect the VPN yet.";

enum class CallerVerdict {
    Allowed,
    NotAllowed, // polkit said no, the administrator's password was not given, or nobody could ask for it
    Unchecked, // no answer: no system bus, no polkitd, or none in time
    CallerGone, // the process that made the channel ended, or is not the one the channel names
    // Only without interaction: polkit would let the caller in after a password ("authentication
    // required"), which a question without interaction cannot ask for.
    Challenged,
    // Only with interaction: the password dialog stood unanswered until the patience ran out.
    Unanswered,
};

enum class Interaction { Forbidden, Allowed };

struct CallerCheckTimes {
    std::chrono::milliseconds patience = kCallerCheckPatience;
    std::chrono::milliseconds keep = kCallerAllowedKeep;
};

// The times above, shortened for a test by MIRVO_CORE_HELPER_POLKIT_PATIENCE_MS and
// MIRVO_CORE_HELPER_POLKIT_KEEP_MS. Read before the helper empties its environment; a value can
// only shorten a time, so a caller can make the helper ask more often or give up sooner (a
// refusal), never let anyone in.
CallerCheckTimes callerCheckTimesFromEnvironment();

// Asks polkit about process `pid` of user `uid`, the channel's creator (SO_PEERCRED), for at most
// `patience` (then pkcheck is killed and the answer is Unchecked, or Unanswered where a password
// dialog may have stood open). With `interaction` allowed the authority may ask for a password
// through that user's authentication agent; without it, a password polkit would want is answered
// Challenged. The process must have started before this
// one did (the channel existed before the helper) and still be the same process once the answer
// is in, so a reused process id is never judged in its place. Stops asking (CallerGone) when the
// other end of `channel` closes meanwhile.
CallerVerdict askWhetherCallerMayConnect(
    pid_t pid, uid_t uid, int channel, std::chrono::milliseconds patience, Interaction interaction);

// The caller's standing with polkit for the life of the helper: a yes counts for `times.keep`,
// after which the next question asks again, without interaction (the top of this file says why).
// The first question asks without interaction too, and only when polkit wants a password asks
// again letting it: a yes that needed none is told from one a password earned. Calls from several
// threads take turns, so one question at a time is asked. Never answers Challenged.
class CallerAuthority {
public:
    CallerAuthority(pid_t pid, uid_t uid, int channel, CallerCheckTimes times)
        : m_pid(pid), m_uid(uid), m_channel(channel), m_times(times)
    {
    }
    CallerVerdict verdict();

private:
    const pid_t m_pid;
    const uid_t m_uid;
    const int m_channel;
    const CallerCheckTimes m_times;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_allowedAt;
    bool m_asked = false; // the first question is behind: no dialog any more
    bool m_passwordGiven = false; // the first yes came after polkit's password dialog
};

// The refusal of a caller polkit did not allow (or did not answer for): its words and code.
corelib::CoreFailure refusalOf(CallerVerdict verdict);

// The helper that refused its caller: it drops every capability, says the refusal in its hello and
// answers every request with it as an error, until the channel ends; then it ends.
[[noreturn]] void serveRefusal(int channel, const corelib::CoreFailure &refusal);

} // namespace mirvo::corehelper
