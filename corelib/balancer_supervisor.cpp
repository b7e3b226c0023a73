#include "balancer_supervisor.h"

#include "net_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace mirvo::corelib {

namespace {

// What a probe fetches when neither the document nor the program names a URL.
constexpr const char *kDefaultProbeUrl = "https://www.google.com/generate_204";
// Members within this much of the fastest count as equally fast for "leastLoad".
constexpr double kFastFactor = 1.5;
constexpr long long kFastSlackMs = 20;
// A working choice is left for a faster member only when that one is at least this much faster.
constexpr double kSwitchFactor = 1.2;
constexpr double kSwitchSlackMs = 10;

long long epochMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

bool relayWrite(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies both ways until both sides have finished, passing each half-close on.
void relayPump(int a, int b)
{
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    bool open[2] = {true, true};
    char buf[65536];
    while (open[0] || open[1]) {
        for (int i = 0; i < 2; ++i)
            fds[i].fd = open[i] ? (i == 0 ? a : b) : -1;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !fds[i].revents)
                continue;
            const int from = i == 0 ? a : b, to = i == 0 ? b : a;
            const ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                open[i] = false;
                shutdown(to, SHUT_WR);
                if (n < 0)
                    return;
                continue;
            }
            if (!relayWrite(to, buf, n))
                return;
        }
    }
}

// One balancer's entry point for the engine: each accepted connection is spliced to the loopback
// inbound of the member chosen at that moment.
class BalancerRelay {
public:
    struct Target {
        int port = 0; // 0: refused
        std::string tag;
    };
    using Choose = std::function<Target()>;
    using Release = std::function<void(const std::string &)>;

    BalancerRelay(int port, Choose choose, Release release) : choose_(std::move(choose)), release_(std::move(release))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 256) != 0
            || pipe2(wake_, O_CLOEXEC) != 0) {
            const std::string reason = systemError(errno);
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error("balancer relay on 127.0.0.1:" + std::to_string(port) + ": " + reason);
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~BalancerRelay()
    {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
        acceptor_.join();
        ::close(fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (int fd : open_)
            shutdown(fd, SHUT_RDWR);
        done_.wait(lock, [this] { return running_ == 0; });
    }

    // Ends every relayed connection, so that the applications reconnect through the new choice.
    void closeAll()
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_)
            shutdown(fd, SHUT_RDWR);
    }

private:
    static std::string systemError(int error) { return std::strerror(error); }

    void acceptLoop()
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
            const Target target = choose_();
            const int upstream = target.port > 0 ? relayConnect(target.port) : -1;
            if (upstream < 0) {
                ::close(client);
                if (target.port > 0)
                    release_(target.tag);
                continue;
            }
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                ::close(upstream);
                release_(target.tag);
                continue;
            }
            open_.insert(client);
            open_.insert(upstream);
            ++running_;
            std::thread([this, client, upstream, tag = target.tag] {
                relayPump(client, upstream);
                {
                    std::lock_guard lock(mutex_);
                    open_.erase(client);
                    open_.erase(upstream);
                    ::close(client);
                    ::close(upstream);
                }
                release_(tag);
                std::lock_guard lock(mutex_);
                if (--running_ == 0)
                    done_.notify_all();
            }).detach();
        }
    }

    Choose choose_;
    Release release_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::set<int> open_;
    int running_ = 0;
    bool stopping_ = false;
};

struct ProbeSample {
    bool ok = false;
    long long rttMs = 0;
};

struct MemberState {
    std::deque<ProbeSample> samples;
    long long excludedUntil = 0; // steady ms; a heal keeps a failed member out until then
    int open = 0; // relayed connections now on this member: its load
};

struct BalancerState {
    BalancerSpec setup;
    std::string current; // the chosen member; empty when none works
    std::string held; // a member the program switched to by name: held while it works
    std::vector<std::string> fast; // leastLoad: working members about as fast as the best
    bool noWorking = false;
    bool spilled = false;
    std::string route; // the tag the relay last sent to, for the switch record
    Json lastSwitch = {{"atMs", 0}, {"reason", ""}, {"from", ""}, {"to", ""}};
};

long long monotonicMs()
{
    return nowMs();
}

} // namespace

struct BalancerSupervisor::Impl {
    BalancerPlan plan;
    LogLine log;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool kick = false;
    bool fullRoundWanted = true;
    bool searching = false;
    bool checking = false;
    int rounds = 0;
    std::string uplinkKind = "unknown";
    std::map<std::string, MemberState> nodes;
    std::vector<BalancerState> balancers;
    std::vector<std::unique_ptr<BalancerRelay>> relays;
    std::thread prober;

    // ---- choosing (under the mutex) ----

    bool alive(const std::string &tag, bool ignoreExclusion = false) const
    {
        const auto it = nodes.find(tag);
        if (it == nodes.end() || it->second.samples.empty() || !it->second.samples.back().ok)
            return false;
        return ignoreExclusion || it->second.excludedUntil <= monotonicMs();
    }

    // The average round trip over the kept samples that succeeded.
    long long score(const std::string &tag) const
    {
        long long sum = 0, n = 0;
        for (const auto &s : nodes.at(tag).samples)
            if (s.ok) {
                sum += s.rttMs;
                ++n;
            }
        return n ? sum / n : (1LL << 40);
    }

    BalancerState *balancer(const std::string &tag)
    {
        for (auto &b : balancers)
            if (b.setup.tag == tag)
                return &b;
        return nullptr;
    }

    void choose(BalancerState &b)
    {
        std::vector<std::string> working;
        for (const auto &m : b.setup.members)
            if (alive(m))
                working.push_back(m);
        std::stable_sort(
            working.begin(), working.end(), [this](const auto &x, const auto &y) { return score(x) < score(y); });
        b.noWorking = rounds > 0 && working.empty();
        if (!b.held.empty() && rounds > 0 && !alive(b.held))
            b.held.clear();
        b.fast.clear();
        if (!b.held.empty()) {
            b.current = b.held;
        } else if (rounds == 0) {
            // Before the first round: the sticky start node, else the fallback, else the first member.
            const bool initial = std::count(b.setup.members.begin(), b.setup.members.end(), b.setup.stickyInitial) > 0;
            b.current = initial                    ? b.setup.stickyInitial
                : !b.setup.fallbackTag.empty() ? b.setup.fallbackTag
                                              : b.setup.members.front();
        } else if (working.empty()) {
            b.current.clear();
        } else if (b.setup.sticky && alive(b.current)) {
            // Held while it works, even when another member has become faster.
        } else if (alive(b.current) && b.current != working.front()
            && score(working.front()) * kSwitchFactor + kSwitchSlackMs > double(score(b.current))) {
            // Round trips jitter: a working member gives way only to one clearly faster.
        } else {
            b.current = working.front();
        }
        // A sticky balancer holds one member; only a free one spreads its connections.
        if (b.setup.leastLoad && !b.setup.sticky && b.held.empty() && !working.empty()) {
            const long long limit = (long long)(double(score(working.front())) * kFastFactor) + kFastSlackMs;
            for (const auto &m : working)
                if (score(m) <= limit)
                    b.fast.push_back(m);
        }
    }

    bool spillAllowed(const BalancerState &b) const
    {
        return b.noWorking && !b.setup.spillTo.empty()
            && std::count(b.setup.spillUplinks.begin(), b.setup.spillUplinks.end(), uplinkKind) > 0;
    }

    // The tag this balancer's traffic goes to now (its own choice, the spill balancer's, or the
    // fallback); empty: connections are refused.
    std::string routeOf(const BalancerState &b, int depth = 0)
    {
        if (!b.current.empty())
            return b.current;
        if (depth == 0 && spillAllowed(b)) {
            const BalancerState *other = balancer(b.setup.spillTo);
            if (other && !other->current.empty())
                return routeOf(*other, 1);
        }
        return b.setup.fallbackTag;
    }

    void decide(const std::string &why = {})
    {
        for (auto &b : balancers)
            choose(b);
        for (auto &b : balancers) {
            const std::string route = routeOf(b);
            b.spilled = b.current.empty() && spillAllowed(b) && !route.empty() && route != b.setup.fallbackTag;
            if (route == b.route)
                continue;
            if (!b.route.empty()) {
                const std::string reason = !why.empty() ? why
                    : b.spilled                         ? "spill"
                    : !alive(b.route)                   ? "node_failed"
                    : route.empty()                     ? "no_working"
                                                        : "faster";
                b.lastSwitch = {{"atMs", epochMs()}, {"reason", reason}, {"from", b.route}, {"to", route}};
                log("balancer " + b.setup.tag + ": " + b.route + " -> " + (route.empty() ? "(none)" : route) + " ("
                    + reason + ")");
            }
            b.route = route;
        }
    }

    BalancerRelay::Target pick(size_t index)
    {
        std::lock_guard lock(mutex);
        BalancerState &b = balancers[index];
        std::string tag = b.route;
        // Least load: among the members about as fast as the best, the one carrying the fewest
        // connections of this library right now.
        if (!b.fast.empty() && b.held.empty() && b.current == b.route) {
            tag = *std::min_element(b.fast.begin(), b.fast.end(),
                [this](const auto &x, const auto &y) { return nodes[x].open < nodes[y].open; });
        }
        if (tag.empty())
            return {};
        ++nodes[tag].open;
        return {plan.nodes.at(tag).viaPort, tag};
    }

    void release(const std::string &tag)
    {
        std::lock_guard lock(mutex);
        --nodes[tag].open;
    }

    // ---- probing ----

    std::string probeUrl(const std::vector<std::string> &checkUrls) const
    {
        if (!plan.observatory.url.empty())
            return plan.observatory.url;
        return checkUrls.empty() ? kDefaultProbeUrl : checkUrls.front();
    }

    // Probes the members (outside the mutex) and records the results.
    void probe(const std::vector<std::string> &tags)
    {
        const std::string url = probeUrl(AutoMode::instance().checkUrls());
        std::vector<std::future<ProbeSample>> results;
        for (const auto &tag : tags) {
            const int port = plan.nodes.at(tag).viaPort;
            results.push_back(std::async(std::launch::async, [url, port, this] {
                FetchOptions fetch;
                fetch.url = url;
                fetch.socksHost = "127.0.0.1";
                fetch.socksPort = port;
                fetch.timeoutMs = plan.observatory.timeoutMs;
                const FetchResult r = httpFetch(fetch);
                return ProbeSample {r.ok, r.headersMs};
            }));
        }
        std::vector<ProbeSample> got;
        for (auto &r : results)
            got.push_back(r.get());
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < tags.size(); ++i) {
            auto &samples = nodes[tags[i]].samples;
            samples.push_back(got[i]);
            while (int(samples.size()) > plan.observatory.sampling)
                samples.pop_front();
        }
    }

    // One round: every subject, or with on-demand probing only the chosen members while they work.
    void round()
    {
        std::vector<std::string> tags;
        {
            std::lock_guard lock(mutex);
            const bool full = !plan.observatory.onDemand || rounds == 0 || fullRoundWanted;
            fullRoundWanted = false;
            searching = full && rounds > 0 && plan.observatory.onDemand;
            if (full) {
                tags = plan.observatory.subjects;
            } else {
                for (const auto &b : balancers)
                    if (!b.current.empty() && std::count(tags.begin(), tags.end(), b.current) == 0
                        && std::count(plan.observatory.subjects.begin(), plan.observatory.subjects.end(), b.current))
                        tags.push_back(b.current);
                if (tags.empty())
                    tags = plan.observatory.subjects;
            }
        }
        probe(tags);
        std::lock_guard lock(mutex);
        ++rounds;
        bool chosenFailed = false;
        for (const auto &b : balancers)
            chosenFailed = chosenFailed || (!b.current.empty() && !alive(b.current));
        decide();
        searching = false;
        if (plan.observatory.onDemand && chosenFailed) {
            // A chosen member failed: look at all the others now rather than after an interval.
            fullRoundWanted = true;
            searching = true;
            kick = true;
        }
    }

    void loop()
    {
        for (;;) {
            round();
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(plan.observatory.intervalMs), [this] { return stopping || kick; });
            kick = false;
            if (stopping)
                return;
        }
    }

    // ---- route checks ----

    struct Fetched {
        bool ok = false;
        std::string detail;
    };

    Fetched fetchThrough(const std::string &tag, const std::vector<std::string> &urls, const Json &request)
    {
        const long long bytes = std::clamp<long long>(request.value("bytes", 24576), 1, 16 << 20);
        const int stallMs = std::clamp(request.value("minStallMs", 1500), 100, 60000);
        const long long firstByteMs = std::clamp<long long>(request.value("maxFirstByteMs", 5000), 100, 60000);
        const int timeoutMs = std::clamp(request.value("timeoutMs", 6000), 100, 60000);
        Fetched out;
        for (const auto &url : urls) {
            FetchOptions fetch;
            fetch.url = url;
            fetch.socksHost = "127.0.0.1";
            fetch.socksPort = plan.nodes.at(tag).viaPort;
            fetch.timeoutMs = timeoutMs;
            fetch.readBody = true;
            fetch.expectedBytes = bytes;
            fetch.stallMs = stallMs;
            const FetchResult r = httpFetch(fetch);
            std::string problem = r.error;
            if (problem.empty() && (r.status < 200 || r.status >= 400))
                problem = "status " + std::to_string(r.status);
            else if (problem.empty() && r.firstByteMs > firstByteMs)
                problem = "first byte after " + std::to_string(r.firstByteMs) + " ms";
            if (problem.empty()) {
                out.ok = true;
                out.detail = tag + ": " + std::to_string(r.bodyBytes) + " bytes, first byte in "
                    + std::to_string(r.firstByteMs) + " ms";
                return out;
            }
            out.detail += (out.detail.empty() ? "" : "; ") + tag + ": " + problem;
        }
        return out;
    }

    void closeConnections()
    {
        for (auto &r : relays)
            r->closeAll();
    }

    std::string routeNow(const std::string &balancerTag)
    {
        std::lock_guard lock(mutex);
        BalancerState *b = balancer(balancerTag);
        return b ? b->route : std::string();
    }

    bool spilledNow(const std::string &balancerTag)
    {
        std::lock_guard lock(mutex);
        BalancerState *b = balancer(balancerTag);
        return b && b->spilled;
    }

    Json answer(const std::string &verdict, const std::string &from, const std::string &to, const std::string &detail)
    {
        return {{"v", 1}, {"verdict", verdict}, {"from", from}, {"to", to}, {"detail", detail}};
    }

    Json heal(const std::string &tag, const Json &request, const std::vector<std::string> &urls)
    {
        const std::string from = routeNow(tag);
        Fetched got = from.empty() ? Fetched {false, "no member works"} : fetchThrough(from, urls, request);
        if (got.ok)
            return answer(spilledNow(tag) ? "spilled_lte" : "ok", from, from, got.detail);
        const int maxSwitches = std::clamp(request.value("maxSwitches", 3), 0, 20);
        const long long excludeMs = std::clamp<long long>(request.value("excludeMin", 15), 0, 24 * 60) * 60000;
        std::string failed = from;
        for (int i = 0; i < maxSwitches; ++i) {
            {
                std::lock_guard lock(mutex);
                if (!failed.empty()) {
                    nodes[failed].excludedUntil = monotonicMs() + excludeMs;
                    for (auto &b : balancers)
                        if (b.held == failed)
                            b.held.clear();
                }
            }
            probe(plan.observatory.subjects);
            std::string next;
            bool anyAlive = false;
            {
                std::lock_guard lock(mutex);
                decide("heal");
                BalancerState *b = balancer(tag);
                next = b->route;
                for (const auto &m : b->setup.members)
                    anyAlive = anyAlive || alive(m, true);
                if (b->current.empty() && !b->spilled)
                    next.clear();
            }
            if (next.empty())
                return answer(anyAlive ? "no_alternative" : "no_working", from, "", got.detail);
            if (request.value("closeConnections", false))
                closeConnections();
            got = fetchThrough(next, urls, request);
            if (got.ok)
                return answer(spilledNow(tag) ? "spilled_lte" : "switched", from, next, got.detail);
            failed = next;
        }
        return answer("failed", from, routeNow(tag), got.detail);
    }

    Json switchTo(std::string target, const std::string &preferred)
    {
        while (!target.empty() && std::isspace((unsigned char)target.back()))
            target.pop_back();
        target.erase(0, target.find_first_not_of(" \t\r\n"));
        std::string owner;
        {
            std::lock_guard lock(mutex);
            for (const auto &b : balancers)
                if (std::count(b.setup.members.begin(), b.setup.members.end(), target)
                    && (owner.empty() || b.setup.tag == preferred))
                    owner = b.setup.tag;
        }
        if (owner.empty())
            return answer("not_in_pool", "", target, "no balancer holds \"" + target + "\"");
        const std::string from = routeNow(owner);
        probe({target});
        std::lock_guard lock(mutex);
        if (!alive(target, true))
            return answer("target_failed", from, target, target + " did not answer the probe");
        nodes[target].excludedUntil = 0;
        balancer(owner)->held = target;
        decide("manual");
        if (from == target)
            return answer("ok", from, target, "");
        for (auto &r : relays)
            r->closeAll();
        return answer("switched", from, target, "");
    }
};

BalancerSupervisor::BalancerSupervisor(BalancerPlan plan, LogLine log) : impl_(std::make_unique<Impl>())
{
    impl_->plan = std::move(plan);
    impl_->log = std::move(log);
    for (const auto &setup : impl_->plan.balancers)
        {
        BalancerState b;
        b.setup = setup;
        impl_->balancers.push_back(std::move(b));
    }
    for (const auto &[tag, node] : impl_->plan.nodes)
        impl_->nodes[tag];
    impl_->uplinkKind = AutoMode::instance().uplink().kind;
    impl_->decide();
    for (size_t i = 0; i < impl_->balancers.size(); ++i) {
        Impl *impl = impl_.get();
        impl_->relays.push_back(std::make_unique<BalancerRelay>(
            impl_->balancers[i].setup.relayPort, [impl, i] { return impl->pick(i); },
            [impl](const std::string &tag) { impl->release(tag); }));
    }
}

BalancerSupervisor::~BalancerSupervisor()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->prober.joinable())
        impl_->prober.join();
    impl_->relays.clear();
}

void BalancerSupervisor::start()
{
    impl_->prober = std::thread([this] { impl_->loop(); });
}

void BalancerSupervisor::networkChanged(const Uplink &uplink)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->uplinkKind = uplink.kind;
        for (auto &[tag, node] : impl_->nodes)
            node.excludedUntil = 0;
        impl_->fullRoundWanted = true;
        impl_->kick = true;
        impl_->decide();
    }
    impl_->wake.notify_all();
}

Json BalancerSupervisor::state(const Uplink &uplink)
{
    std::lock_guard lock(impl_->mutex);
    Impl &s = *impl_;
    BalancerState &main = *s.balancer(s.plan.mainBalancer);
    const std::string tag = main.route;
    const BalancerState *holder = main.spilled ? s.balancer(main.setup.spillTo) : &main;
    const bool noWorking = main.noWorking && !main.spilled;
    const bool searching = s.searching || s.checking;
    Json current = {{"balancer", holder->setup.tag}, {"tag", tag}, {"host", ""}, {"port", 0}};
    if (const auto it = s.plan.nodes.find(tag); it != s.plan.nodes.end()) {
        current["host"] = it->second.host;
        current["port"] = it->second.port;
    }
    const std::string notice = uplink.kind == "none" ? "no_network"
        : noWorking                                  ? "no_working"
        : searching                                  ? "searching"
        : main.spilled                               ? "lte"
                                                     : "none";
    const std::string phase = s.rounds == 0 ? "new"
        : s.checking                        ? "checking"
        : (searching || noWorking)          ? "searching"
                                            : "holding";
    return {{"v", 1}, {"active", true}, {"notice", notice}, {"uplink", uplink.kind},
        {"tier", main.spilled || holder->setup.tag == "LTE" ? "lte" : "regular"}, {"phase", phase},
        {"spilled", main.spilled}, {"noWorking", noWorking}, {"sticky", {{"searching", searching}}},
        {"current", current}, {"lastSwitch", main.lastSwitch}};
}

Json BalancerSupervisor::checkRoute(const Json &request, const Uplink &uplink, const std::vector<std::string> &checkUrls)
{
    Impl &s = *impl_;
    const std::string mode = request.value("mode", std::string("check"));
    std::string tag = request.value("balancer", s.plan.mainBalancer);
    {
        std::lock_guard lock(s.mutex);
        if (!s.balancer(tag))
            tag = s.plan.mainBalancer;
    }
    if (mode == "switch")
        return s.switchTo(request.value("target", std::string()), tag);
    if (mode != "check" && mode != "heal")
        return s.answer("unknown", "", "", "bad mode \"" + mode + "\"");
    if (uplink.kind == "none")
        return s.answer("network_down", "", "", "the machine reports no uplink");
    std::vector<std::string> urls = checkUrls;
    if (urls.empty())
        urls.push_back(s.probeUrl(checkUrls));
    struct Checking {
        Impl &s;
        explicit Checking(Impl &impl) : s(impl)
        {
            std::lock_guard lock(s.mutex);
            s.checking = true;
        }
        ~Checking()
        {
            std::lock_guard lock(s.mutex);
            s.checking = false;
        }
    } checking(s);
    if (mode == "heal")
        return s.heal(tag, request, urls);
    const std::string route = s.routeNow(tag);
    bool noWorking = route.empty();
    {
        std::lock_guard lock(s.mutex);
        const BalancerState *b = s.balancer(tag);
        noWorking = noWorking || (b->noWorking && !b->spilled);
    }
    if (noWorking)
        return s.answer("no_working", "", route, "no member of " + tag + " works");
    const Impl::Fetched got = s.fetchThrough(route, urls, request);
    if (!got.ok)
        return s.answer("failed", route, route, got.detail);
    return s.answer(s.spilledNow(tag) ? "spilled_lte" : "ok", route, route, got.detail);
}

} // namespace mirvo::corelib
