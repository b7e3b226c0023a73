// One balancer's entry point for the engine (see balancer.h): the engine's SOCKS outbound for the
// balancer connects here, and each connection is passed on to the loopback SOCKS inbound of the
// member chosen at that moment.
//
// The engine's SOCKS inbound answers "connected" before its outbound has even dialled the server,
// and a member whose server is gone fails only after the engine's own dial retries (a second or
// two). So the relay watches each connection until the far end has sent its first byte: if the
// member's inbound closes first, or a member is declared dead meanwhile, and the owner confirms
// the member is down, the same connection is replayed on the next choice — the engine's request
// (its SOCKS greeting, the destination and what the application sent so far) is kept until then.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mirvo::corelib {

class BalancerRelay {
public:
    struct Target {
        int port = 0; // 0: refused
        std::string tag;
    };
    struct Owner {
        // The member for a new connection, none of `tried`; counts it as carrying one connection.
        std::function<Target(const std::set<std::string> &tried)> choose;
        // The connection no longer runs through the member.
        std::function<void(const std::string &tag)> release;
        // A connection through the member got nothing back: closed, silent for a while (`closed`
        // false), or cut because the member was declared dead. True when the member is down, so
        // that the connection moves on; false when the far end answered that way itself.
        std::function<bool(const std::string &tag, bool closed)> memberDown;
    };

    // A connection that has seen no answer for this long has its member looked at.
    static constexpr int kSilentCheckMs = 250;
    // What of the engine's request is kept for a replay; a longer one is not replayed.
    static constexpr size_t kReplayBytes = 64 * 1024;

    // Listens on 127.0.0.1:port; throws std::runtime_error when it cannot.
    BalancerRelay(int port, Owner owner);
    ~BalancerRelay();
    BalancerRelay(const BalancerRelay &) = delete;
    BalancerRelay &operator=(const BalancerRelay &) = delete;

    // Ends every relayed connection, so that the applications reconnect through the new choice.
    void closeAll();
    // Cuts the connections through the member that have not been answered yet; they move on.
    void abandon(const std::string &tag);

private:
    struct Relayed;
    void acceptLoop();
    void serve(int client);
    // Registers the connection's new upstream; false once the relay is stopping.
    bool attach(Relayed &r, int upstream, const std::string &tag);

    Owner owner_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::set<Relayed *> open_;
    int running_ = 0;
    bool stopping_ = false;
};

} // namespace mirvo::corelib
