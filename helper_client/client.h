// The window's side of the channel to the network helper (see wire.h): one helper per network
// namespace the window calls from (a call acts in the namespace of the thread that makes it),
// started at the first call, beside this library. Thread-safe: calls from many threads share
// one helper and run there side by side.
#pragma once

#include "corelib/core_error_code.h"
#include "wire.h"

#include <optional>
#include <string>
#include <vector>

namespace mirvo::corehelper {

class Client {
public:
    static Client &instance();

    // The helper's answer; nothing when no helper could be started or it went away meanwhile
    // (the next call starts another).
    std::optional<Reply> call(const std::string &name, std::vector<Arg> args);
    // What the calling thread's helper said when it started; nothing when none starts.
    std::optional<Hello> hello();
    // The same of the helper running for the calling thread; nothing when none runs (none starts).
    std::optional<Hello> runningHello();
    // Replaces a helper without CAP_NET_ADMIN by one started as root through pkexec (the
    // system's authentication agent asks for the administrator password); true once a helper
    // holding the capability answers. Calls still running in the one it replaces finish there.
    // Asks for no password where elevationBlocked() says it cannot help.
    bool elevate();
    // Why the administrator's password cannot give this program's helper the capability, found
    // without asking anyone (files and the system bus's socket): the core library beside the
    // helper is one others than root may change, which the helper started as root refuses to
    // load (CoreLibraryRefused, in the helper's words); or pkexec or the system bus it asks
    // polkit over is missing (ElevationUnavailable). Nothing when the password may help.
    static std::optional<corelib::CoreFailure> elevationBlocked();
    // Why the last elevate() failed; nothing after a success, before any, or when the user
    // dismissed the password dialog (nothing failed: the next elevate() asks again).
    std::optional<corelib::CoreFailure> elevationFailure();
    // Ends the calling thread's helper when its hello refused this account because nobody
    // answered polkit's password dialog in time, so the next call starts one that asks again.
    void dropUnansweredRefusal();
    // Says goodbye to every helper this process started (the window's quit); the next call
    // starts afresh.
    void disconnectAll();

    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

private:
    Client();
    struct State;
    State *m_state;
};

} // namespace mirvo::corehelper
