#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace mirvo::corelib {

// Holds SIGPIPE back on this thread while a write may meet a peer that has gone, and drops the
// signal such a write raised before the mask is restored: a library call must never end the host
// process (sockets written through OpenSSL and pipes to a child cannot ask for MSG_NOSIGNAL).
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard()
    {
        if (!alreadyPending_) {
            const timespec none {};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool alreadyPending_ = false;
};

} // namespace mirvo::corelib
