#include "balancer_supervisor.h"

#include "balancer_relay.h"
#include "net_util.h"

#include <netdb.h>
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
// A direct dial of a member's server answers for this long before it is dialled again.
constexpr long long kDialAnswerKeptMs = 1000;
// The longest wait for a direct dial of a member's server.
constexpr int kDialDeadlineMs = 2000;

long long epochMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Dials a member's server directly, outside the tunnel like the engine's own connections (with
// their mark): 1 when it accepts, 0 when it refuses or stays silent, -1 when this side cannot
// tell, as for a name (resolving it here could leak the query past the capture).
int dialServer(std::string host, int port, uint32_t mark, int timeoutMs, const Interrupt &interrupt)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (host.empty() || port <= 0 || getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Without its socket or its mark (the dial would run into the tunnel) this side cannot tell.
    int answer = -1;
    if (fd >= 0 && (mark == 0 || setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0)) {
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            answer = 1;
        } else if (errno == EINPROGRESS) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {interrupt.fd(), POLLIN, 0}};
            int error = 0;
            socklen_t len = sizeof error;
            const bool ready = poll(p, 2, timeoutMs) > 0;
            const bool connected
                = ready && p[0].revents && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            // Stopped before it could tell: no verdict on a server that may well be there.
            answer = connected ? 1 : p[1].revents ? -1 : 0;
        } else {
            answer = 0;
        }
    }
    if (fd >= 0)
        ::close(fd);
    freeaddrinfo(found);
    return answer;
}

struct ProbeSample {
    bool ok = false;
    long long rttMs = 0;
    bool serverDown = false; // the member's server itself could not be dialled
};

struct MemberState {
    std::deque<ProbeSample> samples;
    long long excludedUntil = 0; // steady ms; a heal keeps a failed member out until then
    int open = 0; // relayed connections now on this member: its load
    // Its server could not be dialled at the last look: nothing sent through it reached anyone,
    // so what waits on it may be sent again elsewhere.
    bool serverDown = false;
    long long answeredAt = -1; // steady ms when a relay last found its server answering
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
    std::vector<std::unique_ptr<BalancerRelay>> relays; // under the mutex
    std::thread prober;
    Interrupt interrupt; // ends every probe, fetch and dial at shutdown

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
        // Connections still waiting on a member whose server is gone move on now instead of
        // running into the engine's dial retries. A member that merely failed a probe keeps them:
        // what they sent may have reached its destination.
        for (const auto &[tag, node] : nodes)
            if (node.serverDown)
                for (auto &relay : relays)
                    relay->abandon(tag);
    }

    void record(const std::string &tag, const ProbeSample &sample)
    {
        nodes[tag].serverDown = sample.serverDown;
        auto &samples = nodes[tag].samples;
        samples.push_back(sample);
        while (int(samples.size()) > plan.observatory.sampling)
            samples.pop_front();
    }

    BalancerRelay::Target pick(size_t index, const std::set<std::string> &tried)
    {
        std::lock_guard lock(mutex);
        BalancerState &b = balancers[index];
        std::string tag = b.route;
        // Least load: among the members about as fast as the best, the one carrying the fewest
        // connections of this library right now.
        if (!b.fast.empty() && b.held.empty() && b.current == b.route) {
            tag.clear();
            for (const auto &m : b.fast)
                if (!tried.count(m) && (tag.empty() || nodes[m].open < nodes[tag].open))
                    tag = m;
        }
        if (tried.count(tag) || (tag.empty() && !tried.empty())) {
            // A connection that found its member down: the best working member it has not tried,
            // in this balancer or the one it spilled to, else the fallback.
            tag.clear();
            const BalancerState *spill = b.spilled ? balancer(b.setup.spillTo) : nullptr;
            for (const BalancerState *from : std::initializer_list<const BalancerState *> {&b, spill}) {
                if (!from || !tag.empty())
                    continue;
                for (const auto &m : from->setup.members)
                    if (alive(m) && !tried.count(m) && (tag.empty() || score(m) < score(tag)))
                        tag = m;
            }
            if (tag.empty() && !tried.count(b.setup.fallbackTag))
                tag = b.setup.fallbackTag;
        }
        if (tag.empty())
            return {};
        ++nodes[tag].open;
        return {plan.nodes.at(tag).viaPort, tag};
    }

    // A relayed connection through the member got nothing back (see BalancerRelay::Owner).
    bool memberDown(const std::string &tag, bool closed)
    {
        const BalancerNode *node = nullptr;
        {
            std::lock_guard lock(mutex);
            const MemberState &m = nodes[tag];
            if (m.serverDown)
                return true;
            if (m.answeredAt >= 0 && monotonicMs() - m.answeredAt < kDialAnswerKeptMs)
                return false;
            node = &plan.nodes.at(tag);
        }
        const int answer = dialServer(
            node->host, node->port, plan.mark, std::min(plan.observatory.timeoutMs, kDialDeadlineMs), interrupt);
        {
            std::lock_guard lock(mutex);
            MemberState &m = nodes[tag];
            if (answer == 1)
                m.answeredAt = monotonicMs();
            if (answer == 0) {
                record(tag, {.serverDown = true});
                decide();
            }
            // A closed connection through a member whose server cannot be dialled here: let the
            // observatory look at it now rather than after its interval.
            if (answer != 1 && (answer == 0 || closed))
                kick = true;
        }
        wake.notify_all();
        return answer == 0;
    }

    void release(const std::string &tag)
    {
        std::lock_guard lock(mutex);
        --nodes[tag].open;
    }

    // ---- probing ----

    std::string probeUrl(const std::vector<std::string> &checkUrls) const
    {
        if (const std::vector<std::string> given = AutoMode::givenCheckUrls(); !given.empty())
            return given.front();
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
            const BalancerNode &node = plan.nodes.at(tag);
            results.push_back(std::async(std::launch::async, [url, &node, this] {
                // A server that refuses outright fails the probe now: through the engine it would
                // fail only after the engine's own dial retries.
                if (dialServer(node.host, node.port, plan.mark, plan.observatory.timeoutMs, interrupt) == 0)
                    return ProbeSample {.serverDown = true};
                const int port = node.viaPort;
                FetchOptions fetch;
                fetch.url = url;
                fetch.socksHost = "127.0.0.1";
                fetch.socksAuth = plan.socksAuth;
                fetch.socksPort = port;
                fetch.timeoutMs = plan.observatory.timeoutMs;
                fetch.interrupt = &interrupt;
                const FetchResult r = httpFetch(fetch);
                return ProbeSample {r.ok, r.headersMs};
            }));
        }
        std::vector<ProbeSample> got;
        for (auto &r : results)
            got.push_back(r.get());
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < tags.size(); ++i)
            record(tags[i], got[i]);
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
            fetch.socksAuth = plan.socksAuth;
            fetch.socksPort = plan.nodes.at(tag).viaPort;
            fetch.timeoutMs = timeoutMs;
            fetch.readBody = true;
            fetch.expectedBytes = bytes;
            fetch.stallMs = stallMs;
            fetch.interrupt = &interrupt;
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
        std::lock_guard lock(mutex);
        for (auto &r : relays)
            r->closeAll();
    }

    // Ends probing and relaying for good, whoever still holds the supervisor: the prober and every
    // relayed connection's thread are joined before it answers.
    void shutdown()
    {
        std::vector<std::unique_ptr<BalancerRelay>> closing;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            closing = std::move(relays);
            relays.clear();
        }
        interrupt.trigger();
        wake.notify_all();
        if (prober.joinable())
            prober.join();
        // Outside the mutex: a relayed connection ending now asks for its member under it.
        closing.clear();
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

    // A switch without a named node: the fastest other member that answers a fresh probe, held
    // from now on like a named one.
    Json switchAway(const std::string &tag)
    {
        const std::string from = routeNow(tag);
        std::vector<std::string> others;
        {
            std::lock_guard lock(mutex);
            for (const auto &m : balancer(tag)->setup.members)
                if (m != from)
                    others.push_back(m);
        }
        if (others.empty())
            return answer("no_alternative", from, "", "the pool has no other member");
        probe(others);
        std::lock_guard lock(mutex);
        std::string next;
        for (const auto &m : others)
            if (alive(m) && (next.empty() || score(m) < score(next)))
                next = m;
        if (next.empty())
            return answer("no_alternative", from, "", "no other member answered the probe");
        balancer(tag)->held = next;
        decide("manual");
        for (auto &r : relays)
            r->closeAll();
        return answer("switched", from, next, "");
    }

    Json switchTo(std::string target, const std::string &preferred)
    {
        while (!target.empty() && std::isspace((unsigned char)target.back()))
            target.pop_back();
        target.erase(0, target.find_first_not_of(" \t\r\n"));
        if (target.empty())
            return switchAway(preferred);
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
        BalancerRelay::Owner owner;
        owner.choose = [impl, i](const std::set<std::string> &tried) { return impl->pick(i, tried); };
        owner.release = [impl](const std::string &tag) { impl->release(tag); };
        owner.memberDown = [impl](const std::string &tag, bool closed) { return impl->memberDown(tag, closed); };
        impl_->relays.push_back(std::make_unique<BalancerRelay>(impl_->balancers[i].setup.relayPort, std::move(owner)));
    }
}

BalancerSupervisor::~BalancerSupervisor()
{
    impl_->shutdown();
}

void BalancerSupervisor::start()
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping)
        impl_->prober = std::thread([this] { impl_->loop(); });
}

void BalancerSupervisor::shutdown()
{
    impl_->shutdown();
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
