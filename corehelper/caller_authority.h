// Who may use the network helper. Holding CAP_NET_ADMIN by its file, the helper is a door anyone
// can start; before it lends the capability to anything it asks the system's polkit authority
// whether the process at the other end of its channel may connect this program's VPN. The action
// (runner/resources/mirvo_core_helper_connect.policy.in) lets the users of the local active
// session in without a password and asks the administrator's password of anyone else: an account
// with no authentication agent (a service account, `nobody`) is refused.
//
// Plain libc and libstdc++, like everything the helper maps.
#pragma once

#include "corelib/core_error_code.h"

#include <sys/types.h>

#include <chrono>
#include <string>

namespace mirvo::corehelper {

inline constexpr char kConnectActionId[] = "org.mirvovpn.corehelper.connect";
// How long the authority may take, a password dialog included; the window waits for the hello a
// little longer.
inline constexpr std::chrono::minutes kCallerCheckPatience {4};

// The words of a refusal, in the hello and in every answer of a helper that refused its caller,
// beside the refusal's code (CallerNotAllowed, CallerUnchecked), by which the window says it in
// the user's language (app/src/features/shell/tunnel_failure_text.cpp).
inline constexpr char kCallerNotAllowedWords[]
    = "This computer's administrator has not allowed this account to connect the VPN.";
inline constexpr char kCallerUncheckedWords[] = "This computer could not check whether this account may connect the "
                                                "VPN: its authorization service (polkit) did not answer.";

enum class CallerVerdict {
    Allowed,
    NotAllowed, // polkit said no, the administrator's password was not given, or nobody could ask for it
    Unchecked, // no answer: no system bus, no polkitd, or none in time
    CallerGone, // the process that made the channel ended, or is not the one the channel names
};

// Asks polkit about process `pid` of user `uid`, the channel's creator (SO_PEERCRED), letting the
// authority ask for a password through that user's authentication agent, for at most `patience`.
// The process must have started before this one did (the channel existed before the helper) and
// still be the same process once the answer is in, so a reused process id is never judged in its
// place. Stops asking (CallerGone) when the other end of `channel` closes meanwhile.
CallerVerdict askWhetherCallerMayConnect(pid_t pid, uid_t uid, int channel, std::chrono::seconds patience);

// The helper that refused its caller: it drops every capability, says the refusal in its hello and
// answers every request with it as an error, until the channel ends; then it ends.
[[noreturn]] void serveRefusal(int channel, const corelib::CoreFailure &refusal);

} // namespace mirvo::corehelper
