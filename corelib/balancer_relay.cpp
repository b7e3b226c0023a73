/*
 * Accepts connections on a loopback port and copies bytes between each one and the inbound of the
 * member its owner chose, with one thread per connection. acceptLoop starts the threads, and serve
 * carries a connection from the first choice through possible replays to its release. closeAll,
 * abandon and the destructor act from outside: they set flags and shut sockets down, which wakes
 * the poll in serve, and serve closes the descriptors itself. mutex_ guards open_, running_,
 * stopping_ and the change of upstream; the owner's callbacks run without it.
 */
#include "balancer_relay.h"

#include "net_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mirvo::corelib {

namespace {

int relayConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool relayWrite(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the process. A short send just goes round again.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The length of the inbound's SOCKS5 answers (method choice, the password check when it chose
// one, then the connect reply) once the bytes seen tell it; 0 while they do not yet, npos when
// they are no SOCKS5 reply.
size_t socksReplyLength(const std::string &head)
{
    if (head.size() < 2)
        return 0;
    // The connect reply starts after the 2-byte method choice, plus 2 bytes of password result
    // when method 2 was chosen. With a password and an IPv4 address the total is 4 + 4 + 4 + 2 =
    // 14 bytes.
    const size_t reply = head[1] == 2 ? 4 : 2;
    if (head.size() < reply + 4)
        return 0;
    switch (head[reply + 3]) {
    case 1:
        return reply + 4 + 4 + 2;
    case 4:
        return reply + 4 + 16 + 2;
    case 3:
        return head.size() < reply + 5 ? 0 : reply + 4 + 1 + size_t(uint8_t(head[reply + 4])) + 2;
    default:
        return std::string::npos;
    }
}

// True when the engine's request is a SOCKS5 greeting (and password check) followed by a
// CONNECT: only a stream can be replayed (an associated UDP flow runs beside the relay).
bool socksConnectRequest(const std::string &request)
{
    if (request.size() < 2 || request[0] != 5)
        return false;
    // Skips the greeting, then the password message if there is one. With one method, a 4-byte
    // user and a 6-byte password, the greeting ends at 3, the password length sits at 3 + 2 + 4 =
    // 9 and the request starts at 16, so 18 bytes are needed to recognise a CONNECT.
    size_t at = 2 + size_t(uint8_t(request[1]));
    if (request.size() > at + 1 && request[at] == 1) {
        const size_t password = at + 2 + size_t(uint8_t(request[at + 1]));
        if (request.size() <= password)
            return false;
        at = password + 1 + size_t(uint8_t(request[password]));
    }
    return request.size() > at + 1 && request[at] == 5 && request[at + 1] == 1;
}

} // namespace

// Lives on the stack of serve, while open_ holds a pointer to it so that other threads can cut it.
// `upstream` and `tag` change under mutex_; the flags are atomic because serve reads them without
// the lock.
struct BalancerRelay::Relayed {
    int client = -1;
    int upstream = -1;
    std::string tag;
    std::atomic<bool> answered {false}; // the far end has sent a byte
    std::atomic<bool> abandoned {false}; // cut because its member was declared dead
    std::atomic<bool> ended {false}; // cut for good
};

BalancerRelay::BalancerRelay(int port, Owner owner) : owner_(std::move(owner))
{
    std::string reason;
    fd_ = listenTcp("127.0.0.1", port, 256, &reason);
    if (fd_ >= 0 && pipe2(wake_, O_CLOEXEC) != 0) {
        // The reason is taken before close, which may overwrite errno.
        reason = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0)
        throw std::runtime_error("balancer relay on 127.0.0.1:" + std::to_string(port) + ": " + reason);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

BalancerRelay::~BalancerRelay()
{
    // The byte in the pipe wakes the acceptor's poll. Joining it first means no new connection can
    // start, so running_ can only fall from here on.
    const char c = 0;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
    acceptor_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    std::unique_lock lock(mutex_);
    // A connection that is between members is not in open_, but attach sees this flag and refuses
    // it the next one.
    stopping_ = true;
    for (Relayed *r : open_) {
        r->ended = true;
        shutdown(r->client, SHUT_RDWR);
        shutdown(r->upstream, SHUT_RDWR);
    }
    // The connection threads are detached and use this object, so it has to outlive the last of
    // them.
    done_.wait(lock, [this] { return running_ == 0; });
}

void BalancerRelay::closeAll()
{
    std::lock_guard lock(mutex_);
    for (Relayed *r : open_) {
        // `ended` is set before the sockets are shut, so that serve does not take the closed
        // upstream for a dead member and replay the request.
        r->ended = true;
        shutdown(r->client, SHUT_RDWR);
        shutdown(r->upstream, SHUT_RDWR);
    }
}

void BalancerRelay::abandon(const std::string &tag)
{
    std::lock_guard lock(mutex_);
    for (Relayed *r : open_)
        if (r->tag == tag && !r->answered && !r->ended) {
            // Only the upstream side is cut. serve reads the end of it, sees the flag and moves on
            // without asking memberDown, while the engine's side stays open.
            r->abandoned = true;
            shutdown(r->upstream, SHUT_RDWR);
        }
}

void BalancerRelay::acceptLoop()
{
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!fds[0].revents)
            continue;
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                continue;
            }
            // Counted before the thread exists, so that the destructor also waits for one that has
            // not begun to run.
            ++running_;
        }
        std::thread([this, client] {
            serve(client);
            std::lock_guard lock(mutex_);
            // Notified with the lock held, so the destructor cannot wake and destroy done_ in the
            // middle of the call.
            if (--running_ == 0)
                done_.notify_all();
        }).detach();
    }
}

bool BalancerRelay::attach(Relayed &r, int upstream, const std::string &tag)
{
    std::lock_guard lock(mutex_);
    if (stopping_ || r.ended)
        return false;
    r.upstream = upstream;
    r.tag = tag;
    // A cut aimed at the previous member must not count against the new one.
    r.abandoned = false;
    open_.insert(&r);
    return true;
}

void BalancerRelay::serve(int client)
{
    Relayed r;
    r.client = client;
    std::set<std::string> tried;
    std::string request; // what the engine sent, kept for a replay until the far end answers
    bool replayable = true;
    bool clientOpen = true, upstreamOpen = true;
    size_t handshakeSent = 0; // inbound SOCKS answer bytes the engine has had
    std::string head; // the current inbound's SOCKS answer bytes so far
    long long quietSince = nowMs();
    bool looked = false;

    // Takes the connection off its member (under the lock, so that nobody shuts a reused fd).
    auto detach = [&] {
        std::string tag;
        {
            std::lock_guard lock(mutex_);
            open_.erase(&r);
            if (r.upstream >= 0)
                ::close(r.upstream);
            r.upstream = -1;
            tag = std::move(r.tag);
            r.tag.clear();
        }
        // Called after mutex_ is let go, so the owner may call closeAll or abandon from here. The
        // tag is empty once released, so a second detach does not release the member twice.
        if (!tag.empty())
            owner_.release(tag);
        return tag;
    };
    // Asks the owner until a member's inbound accepts. Each failed choice is released and added to
    // `tried`, so the next request excludes it; port 0 ends the search.
    auto connectNext = [&] {
        for (;;) {
            const Target target = owner_.choose(tried);
            if (target.port <= 0)
                return false;
            const int upstream = relayConnect(target.port);
            if (upstream >= 0 && attach(r, upstream, target.tag))
                return true;
            if (upstream >= 0)
                ::close(upstream);
            owner_.release(target.tag);
            tried.insert(target.tag);
            if (upstream >= 0)
                return false; // stopping
        }
    };
    // The member is down: the same request goes to the next choice.
    auto moveOn = [&] {
        // The old member is given up even when no replay follows. The caller then leaves the loop,
        // and the final detach finds nothing left to release.
        tried.insert(detach());
        if (!replayable || !socksConnectRequest(request) || !connectNext())
            return false;
        head.clear();
        quietSince = nowMs();
        looked = false;
        // The greeting, password and CONNECT go out in one piece together with the early data.
        // That works on another member because planBalancers gives their inbounds the same user
        // and password.
        if (!relayWrite(r.upstream, request.data(), request.size()))
            return true; // the next read finds it closed
        // If the engine had already finished sending, the new member has to see that end as well.
        if (!clientOpen)
            shutdown(r.upstream, SHUT_WR);
        return true;
    };

    if (connectNext()) {
        char buf[65536];
        while (clientOpen || upstreamOpen) {
            pollfd fds[2] = {{clientOpen ? client : -1, POLLIN, 0}, {upstreamOpen ? r.upstream : -1, POLLIN, 0}};
            const bool watching = !r.answered && !looked && replayable && upstreamOpen;
            // The time runs from the connection's start or its last move: 100 ms in, the poll
            // waits 150 more. Once looked at, or not replayable, it waits without limit.
            const int wait = watching ? int(std::max<long long>(0, quietSince + kSilentCheckMs - nowMs())) : -1;
            const int ready = poll(fds, 2, wait);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0) {
                // Silent for a while: worth a look whether its member still stands.
                looked = true;
                if (socksConnectRequest(request) && !r.ended && owner_.memberDown(r.tag, false) && !moveOn())
                    break;
                continue;
            }
            if (fds[0].revents) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // Only the sending half ends; the answer may still be on its way, so the loop
                    // goes on with the upstream.
                    clientOpen = false;
                    shutdown(r.upstream, SHUT_WR);
                    if (n < 0)
                        break;
                } else {
                    if (replayable && !r.answered) {
                        // Past 64 KiB the copy is dropped for good, since replaying part of a
                        // request would corrupt the stream. The connection itself carries on.
                        replayable = request.size() + size_t(n) <= kReplayBytes;
                        if (replayable)
                            request.append(buf, size_t(n));
                        else
                            request.clear();
                    }
                    // An inbound that has gone away shows on its read side; the request is kept.
                    if (!relayWrite(r.upstream, buf, size_t(n)) && r.answered)
                        break;
                }
            }
            if (fds[1].revents) {
                const ssize_t n = recv(r.upstream, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // An unanswered close is replayed only if the member was abandoned or the
                    // owner confirms it is down. Otherwise the close is the far end's own answer
                    // and is passed to the engine.
                    if (!r.answered && !r.ended && replayable && socksConnectRequest(request)
                        && (r.abandoned || owner_.memberDown(r.tag, true))) {
                        if (moveOn())
                            continue;
                        break;
                    }
                    upstreamOpen = false;
                    shutdown(client, SHUT_WR);
                    if (n < 0)
                        break;
                    continue;
                }
                if (r.answered) {
                    if (!relayWrite(client, buf, size_t(n)))
                        break;
                    continue;
                }
                // The inbound's own SOCKS answers come first; the engine gets them once, whichever
                // member sent them.
                size_t at = 0;
                std::string out;
                // The length is checked before each byte is taken, so a complete 14-byte reply
                // alone does not count as an answer; the byte after it does. A reply that cannot
                // be parsed is passed on as it is and ends the watching.
                while (at < size_t(n) && !r.answered) {
                    const size_t need = socksReplyLength(head);
                    if (need == std::string::npos || (need != 0 && head.size() >= need)) {
                        r.answered = true;
                        break;
                    }
                    head.push_back(buf[at++]);
                    // After a move `head` starts empty but `handshakeSent` keeps its count. If the
                    // engine has had 14 bytes, the new member's first 14 are swallowed, and only
                    // later ones are forwarded.
                    if (head.size() > handshakeSent) {
                        out.push_back(head.back());
                        ++handshakeSent;
                    }
                }
                if (r.answered)
                    out.append(buf + at, size_t(n) - at);
                // From the first byte of the far end a replay could give the application data
                // twice, so the kept request is freed and moving on is ruled out.
                if (r.answered && !request.empty()) {
                    request.clear();
                    request.shrink_to_fit();
                    replayable = false;
                }
                if (!relayWrite(client, out.data(), out.size()))
                    break;
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        r.ended = true;
    }
    // Comes before the client is closed: while the entry is in open_, another thread may still
    // shut that descriptor, whose number could by then belong to a new socket.
    detach();
    ::close(client);
}

} // namespace mirvo::corelib
