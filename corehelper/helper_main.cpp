// mirvo_core_helper: the one process of the program that holds CAP_NET_ADMIN. It hosts the core
// library for the window, which runs as the desktop user with no capability, and answers the
// window's calls of the library's exports (and of a few host-route verbs) over the channel the
// window handed it as its standard input. It loads no toolkit, plugin or driver; nothing of its
// caller's environment reaches it; the library comes from its own folder, and only from one that
// nobody but root can change.
//
// It gets the capability from its file (`make install` gives it), or is started as root through
// pkexec; then it becomes the user who asked at once, keeping only that one capability, so every
// file the core reads or writes for them is opened with their rights.
//
// How it ends (the one place this is decided; the window's client and the tests point here):
// - the window's goodbye (a quit) or a SIGTERM: the core stops, which removes the capture;
// - the channel's end without a goodbye (the window crashed or was killed): the core is left as
//   it is, so a capture keeps refusing traffic (the kill switch) until the next start or stop.
// Either way the calls under way finish first, then the host routes it made go, then it exits.
#include "base/capture_links.h"
#include "base/executable_path.h"
#include "base/network_admin.h"
#include "base/privileged_environment.h"
#include "base/root_only_path.h"
#include "caller_authority.h"
#include "capture_lock.h"
#include "core_calls.h"
#include "host_routes.h"
#include "wire.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fib_rules.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace mirvo::corehelper;

namespace {

constexpr const char *kPath = mirvo::kPrivilegedSearchPathVariable;
constexpr char kLocale[] = "LANG=C.UTF-8";

[[noreturn]] void refuse(const char *why)
{
    std::fprintf(stderr, "mirvo_core_helper: %s\n", why);
    std::_Exit(2);
}

// Closes every descriptor from 3 up. close_range is refused on kernels before 5.9 and by some
// container and seccomp profiles: then what /proc/self/fd lists is closed one by one.
bool closeInheritedDescriptors()
{
    if (close_range(3, ~0U, 0) == 0)
        return true;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return false;
    std::vector<int> open;
    while (const dirent *entry = readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd >= 3 && fd != dirfd(folder))
            open.push_back(int(fd));
    }
    closedir(folder);
    for (int fd : open)
        close(fd);
    return true;
}

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

std::optional<Account> accountOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account {found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir ? found->pw_dir : "/"};
}

// The process's environment from now on: the fixed base and the window's data variables. A new
// array each time, and the old one is never freed: a core call on another thread may be reading
// it through getenv.
class Environment {
public:
    void setBase(std::vector<std::string> base)
    {
        const std::lock_guard lock(m_mutex);
        m_base = std::move(base);
        publish();
    }
    // "NAME=value" words from the window; anything not on the data list is dropped.
    void setData(const std::vector<Arg> &words)
    {
        const std::lock_guard lock(m_mutex);
        m_data.clear();
        for (const Arg &word : words) {
            const std::string::size_type equals = word.text.find('=');
            if (word.kind != Arg::Kind::Text || equals == std::string::npos)
                continue;
            const std::string name = word.text.substr(0, equals);
            for (const char *allowed : kDataVariables)
                if (name == allowed)
                    m_data.push_back(word.text);
        }
        publish();
    }

private:
    void publish()
    {
        auto *strings = new std::vector<std::string>(m_base);
        strings->insert(strings->end(), m_data.begin(), m_data.end());
        auto *array = new char *[strings->size() + 1];
        for (std::size_t i = 0; i < strings->size(); ++i)
            array[i] = (*strings)[i].data();
        array[strings->size()] = nullptr;
        __atomic_store_n(&environ, array, __ATOMIC_RELEASE);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_base;
    std::vector<std::string> m_data;
};

Environment &environment()
{
    static auto *instance = new Environment;
    return *instance;
}

// Started as root by pkexec for `account`: becomes that user, with CAP_NET_ADMIN as the only
// capability left (permitted, effective and inheritable, so the core can pass it to its engine).
void becomeCaller(const Account &account)
{
    if (initgroups(account.name.c_str(), account.gid) != 0 || setresgid(account.gid, account.gid, account.gid) != 0
        || prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(account.uid, account.uid, account.uid) != 0)
        refuse("cannot become the calling user");
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    data[0].permitted = data[0].effective = data[0].inheritable = 1U << CAP_NET_ADMIN;
    if (syscall(SYS_capset, &header, data) != 0 || prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)
        refuse("cannot keep the network capability");
    if (getuid() == 0 || geteuid() == 0)
        refuse("still root");
}

// The folder of this program's file, never of a name the caller chose.
std::string ownFolder()
{
    const std::string folder = mirvo::currentExecutableFolder();
    if (folder.empty())
        refuse("cannot find its own file");
    return folder;
}

struct HostedCall {
    const char *name;
    CallShape shape;
};
#define MIRVO_HOSTED_CALL(name, shape, failure) {#name, CallShape::shape},
constexpr HostedCall kHostedCalls[] = {MIRVO_CORE_CALLS(MIRVO_HOSTED_CALL)};
#undef MIRVO_HOSTED_CALL

using FreeFn = void (*)(char *);

// While a start runs, calls `sweep` as soon as a capture's last policy rule stands: from then on
// the capture takes the traffic it routes, and a route another helper made just before its lock
// appeared would carry that host past it until the start returned.
class SweepWhenCaptureRulesStand {
public:
    explicit SweepWhenCaptureRulesStand(std::function<void()> sweep)
        : m_news(RTMGRP_IPV4_RULE), m_stop(eventfd(0, EFD_CLOEXEC))
    {
        if (!m_news.ok() || m_stop < 0)
            return;
        try {
            m_thread = std::thread([this, sweep = std::move(sweep)] { watch(sweep); });
        } catch (const std::system_error &) {
        }
    }
    ~SweepWhenCaptureRulesStand()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            // An eventfd counter this far from its limit always takes one more.
            [[maybe_unused]] const ssize_t written = write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0)
            close(m_stop);
    }
    SweepWhenCaptureRulesStand(const SweepWhenCaptureRulesStand &) = delete;
    SweepWhenCaptureRulesStand &operator=(const SweepWhenCaptureRulesStand &) = delete;

private:
    void watch(const std::function<void()> &sweep)
    {
        for (;;) {
            pollfd ready[] = {{m_news.fd(), POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR)
                return;
            if (ready[1].revents != 0)
                return;
            bool stands = false;
            m_news.drain([&](const nlmsghdr *message) { stands = stands || lastCaptureRule(message); });
            if (stands) {
                sweep();
                return;
            }
        }
    }

    static bool lastCaptureRule(const nlmsghdr *message)
    {
        if (message->nlmsg_type != RTM_NEWRULE)
            return false;
        const auto *rule = static_cast<const fib_rule_hdr *>(NLMSG_DATA(message));
        if (rule->family != AF_INET)
            return false;
        std::uint32_t table = rule->table, priority = 0;
        int left = int(RTM_PAYLOAD(message));
        for (const rtattr *attribute = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(rule)
                 + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
             RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
            if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t))
                continue;
            std::uint32_t value = 0;
            std::memcpy(&value, RTA_DATA(attribute), sizeof value);
            if (attribute->rta_type == FRA_TABLE)
                table = value;
            else if (attribute->rta_type == FRA_PRIORITY)
                priority = value;
        }
        return table == mirvo::kCaptureBlockTable && priority == mirvo::kCaptureLastRulePriority;
    }

    mirvo::RtnetlinkNews m_news;
    int m_stop = -1;
    std::thread m_thread;
};

class Host {
public:
    // `authority`: how polkit judges the caller now, or none where it is not asked (main).
    Host(int channel, void *library, CallerAuthority *authority)
        : m_channel(channel), m_library(library), m_authority(authority)
    {
        if (m_library)
            m_free = reinterpret_cast<FreeFn>(dlsym(m_library, "CGoFree"));
    }

    std::vector<std::string> presentSymbols() const
    {
        std::vector<std::string> present;
        for (const HostedCall &call : kHostedCalls)
            if (m_library && dlsym(m_library, call.name))
                present.emplace_back(call.name);
        return present;
    }

    // Runs the call on a thread of its own, so calls run side by side and a stop answers while a
    // start runs; counted until it has answered.
    void serve(Request request)
    {
        {
            const std::lock_guard lock(m_callsMutex);
            ++m_callsRunning;
        }
        const auto call = std::make_shared<const Request>(std::move(request));
        try {
            std::thread([this, call] { answer(*call); }).detach();
        } catch (const std::system_error &) {
            answer(*call);
        }
    }

    // A request the channel could not carry (wire.h), answered by its id as an error.
    void answerTooLarge(std::uint32_t id)
    {
        const std::lock_guard lock(m_writeMutex);
        writeFrame(m_channel, encodeReply({.id = id, .status = ReplyStatus::Failed, .text = kRequestTooLargeWords}));
    }

    // The ending the top of this file describes. Asked to end, the core stops first, which also
    // cuts a start under way short; then the calls still running answer (a stop the window sent
    // just before its goodbye finishes its clean-up), and the routes made for the window go.
    void finish(bool stopCore)
    {
        if (void *stop = stopCore && m_library ? dlsym(m_library, "CGoStopXray") : nullptr) {
            char *answer = reinterpret_cast<char *(*)()>(stop)();
            if (answer && m_free)
                m_free(answer);
        }
        {
            // Every call the core answers is bounded by its own limits; this one only keeps a call
            // that hangs for another reason from keeping the helper forever.
            std::unique_lock lock(m_callsMutex);
            m_callsEnded.wait_for(lock, std::chrono::seconds(30), [this] { return m_callsRunning == 0; });
        }
        const std::lock_guard lock(m_routesMutex);
        forgetRoutesGone();
        for (const HostRoute &route : m_routes)
            deleteHostRoute(route);
        m_routes.clear();
    }

private:
    void answer(const Request &request)
    {
        std::string frame = encodeReply(replyTo(request));
        // The caller waits for an answer with its id: one too large for the channel is an error.
        if (frame.size() > kMaxFrameBytes)
            frame = encodeReply(
                {.id = request.id, .status = ReplyStatus::Failed, .text = "the answer is larger than the channel carries"});
        {
            const std::lock_guard lock(m_writeMutex);
            writeFrame(m_channel, frame);
        }
        const std::lock_guard lock(m_callsMutex);
        if (--m_callsRunning == 0)
            m_callsEnded.notify_all();
    }

    Reply replyTo(const Request &request)
    {
        Reply reply;
        reply.id = request.id;
        if (const mirvo::corelib::CoreFailure refusal = withdrawnAuthority(request); !refusal.empty())
            return {.id = request.id, .status = ReplyStatus::Failed, .text = refusal.words, .code = refusal.code};
        if (request.name == kRouteAddVerb || request.name == kRouteDeleteVerb || request.name == kRoutesDeleteToVerb)
            return routeReply(request);
        const HostedCall *call = nullptr;
        for (const HostedCall &candidate : kHostedCalls)
            if (request.name == candidate.name)
                call = &candidate;
        void *entry = call && m_library ? dlsym(m_library, call->name) : nullptr;
        if (!entry) {
            reply.status = ReplyStatus::Absent;
            return reply;
        }
        if (!argumentsFit(call->shape, request.args)) {
            reply.status = ReplyStatus::Failed;
            reply.text = "the arguments do not fit " + request.name;
            return reply;
        }
        if (request.name != "CGoRunXrayFromJSON")
            return textReply(request.id, invoke(entry, call->shape, request.args));
        char *started = nullptr;
        {
            const SweepWhenCaptureRulesStand early([this] { keepOnlyOwnRoutesBesideOwnCapture(); });
            started = invoke(entry, call->shape, request.args);
        }
        // Also where the rules stood before the watch began, or no capture was set up.
        keepOnlyOwnRoutesBesideOwnCapture();
        return textReply(request.id, started);
    }

    // Starting the core (which may set up a capture) and making routes lend the capability: they
    // need a recent yes from polkit (caller_authority.h). Stops and the removal of this user's own
    // routes (this window's, or a dead helper's of the same user, by their mark) only take back
    // what an earlier yes allowed, and are never refused: a user whose right was withdrawn can
    // still clean up.
    mirvo::corelib::CoreFailure withdrawnAuthority(const Request &request) const
    {
        const bool lends = request.name == "CGoRunXrayFromJSON" || request.name == kRouteAddVerb;
        return lends && m_authority ? refusalOf(m_authority->verdict()) : mirvo::corelib::CoreFailure();
    }

    // A route to a host sends that host's traffic past a capture. Once this user's capture
    // stands alone, the program's routes other helpers made (before it, or left by a helper that
    // died) go, known by their mark: only the capture's owner decides what leaves outside it.
    // Root's and other programs' stay, and so does every route the window relies on (one this
    // helper made, or answered "exists" for).
    void keepOnlyOwnRoutesBesideOwnCapture()
    {
        // Without realms no route can be told to be the program's: none is swept.
        if (!mirvo::judgeCapture(mirvo::readLinkFacts()).onlyOwnedBy(getuid()) || realmsHold() != true)
            return;
        const std::lock_guard lock(m_routesMutex);
        forgetRoutesGone();
        for (const ProgramRoute &found : programRoutes())
            if (!windowRelies(found.route))
                deleteHostRoute(found.route, found.owner);
    }

    bool windowRelies(const HostRoute &route) const
    {
        const auto same = [&](const HostRoute &held) {
            return held.destination == route.destination && held.metric == route.metric;
        };
        return std::ranges::any_of(m_routes, same) || std::ranges::any_of(m_kept, same);
    }

    // A route of that shape whose mark names this user: one a helper of theirs that died left.
    static bool ownRouteStands(const HostRoute &route)
    {
        const std::uint16_t own = ownerMarkOf(getuid());
        return own != kUnsaidOwner && std::ranges::any_of(programRoutes(), [&](const ProgramRoute &found) {
            return found.route == route && found.owner == own;
        });
    }

    // Why no route may be made beside another user's capture, held or left by their program's
    // crash (root's helper answers for any); empty where there is none.
    static Reply othersCaptureRefusal(std::uint32_t id)
    {
        using Others = mirvo::CaptureJudgement::Others;
        const Others others = mirvo::judgeCapture(mirvo::readLinkFacts()).othersBeside(getuid());
        if (others == Others::None)
            return {};
        const bool onlyLeft = others == Others::Left;
        using mirvo::corelib::CaptureLock;
        using mirvo::corelib::CoreErrorCode;
        return {.id = id,
            .status = ReplyStatus::Failed,
            .text = onlyLeft ? CaptureLock::kOtherUsersLeftCapture : CaptureLock::kOtherUsersCapture,
            .code = onlyLeft ? CoreErrorCode::OtherUsersLeftCapture : CoreErrorCode::OtherUsersCapture};
    }

    // Routes whose mark another helper's identical route may carry: that of every user whose id
    // does not fit in it, and any where the kernel compares no mark.
    static bool markShared() { return ownerMarkOf(getuid()) == kUnsaidOwner || realmsHold() != true; }

    // Forgets the routes this helper made that went since (a flush, their uplink's end): an
    // identical route standing now is not this helper's to delete. Under m_routesMutex.
    void forgetRoutesGone()
    {
        const std::vector<HostRoute> gone = m_watch.gone(std::vector<HostRoute>(m_routes.begin(), m_routes.end()));
        if (!markShared())
            return;
        for (const HostRoute &route : gone)
            m_routes.erase(route);
    }

    static bool argumentsFit(CallShape shape, const std::vector<Arg> &args)
    {
        const auto texts = [&](std::size_t count) {
            if (args.size() != count)
                return false;
            for (const Arg &arg : args)
                if (arg.kind == Arg::Kind::Int)
                    return false;
            return true;
        };
        const auto integer = [&](std::int64_t low, std::int64_t high) {
            return args.size() == 1 && args[0].kind == Arg::Kind::Int && args[0].number >= low
                && args[0].number <= high;
        };
        switch (shape) {
        case CallShape::Text:
        case CallShape::Void:
            return args.empty();
        case CallShape::TextOfText:
            return texts(1);
        case CallShape::TextOfTwoTexts:
            return texts(2);
        case CallShape::VoidOfInt64:
            return integer(INT64_MIN, INT64_MAX);
        case CallShape::VoidOfInt32:
            return integer(INT32_MIN, INT32_MAX);
        }
        return false;
    }

    // The export called as its shape says; its answer, or null for one that returns nothing.
    static char *invoke(void *entry, CallShape shape, std::vector<Arg> args)
    {
        const auto text
            = [&](std::size_t i) { return args[i].kind == Arg::Kind::Null ? nullptr : args[i].text.data(); };
        switch (shape) {
        case CallShape::Text:
            return reinterpret_cast<char *(*)()>(entry)();
        case CallShape::TextOfText:
            return reinterpret_cast<char *(*)(char *)>(entry)(text(0));
        case CallShape::TextOfTwoTexts:
            return reinterpret_cast<char *(*)(char *, char *)>(entry)(text(0), text(1));
        case CallShape::Void:
            reinterpret_cast<void (*)()>(entry)();
            break;
        case CallShape::VoidOfInt64:
            reinterpret_cast<void (*)(std::int64_t)>(entry)(args[0].number);
            break;
        case CallShape::VoidOfInt32:
            reinterpret_cast<void (*)(std::int32_t)>(entry)(std::int32_t(args[0].number));
            break;
        }
        return nullptr;
    }

    Reply textReply(std::uint32_t id, char *answer) const
    {
        Reply reply;
        reply.id = id;
        if (answer) {
            reply.status = ReplyStatus::Text;
            reply.text = answer;
            // A library without CGoFree never has its answers freed: the same as in the window.
            if (m_free)
                m_free(answer);
        }
        return reply;
    }

    // The window's host routes. The helper makes a route only through a gateway and interface the
    // window names when they are those of one of the machine's default routes (any nexthop of
    // one with several), and removes only routes whose mark says this user's helper made them
    // (for this window, or one that died): another program's or another user's, root's included,
    // stay whatever the window asks.
    Reply routeReply(const Request &request)
    {
        Reply reply {.id = request.id, .status = ReplyStatus::Text, .text = {}};
        const std::vector<Arg> &args = request.args;
        if (request.name == kRoutesDeleteToVerb) {
            const auto destination = args.size() == 1 ? ipv4Of(args[0].text) : std::nullopt;
            if (!destination)
                return {.id = request.id, .status = ReplyStatus::Failed, .text = "not an IPv4 address"};
            int removed = 0;
            const std::lock_guard lock(m_routesMutex);
            forgetRoutesGone();
            std::erase_if(m_routes, [&](const HostRoute &route) {
                if (route.destination != *destination)
                    return false;
                removed += deleteHostRoute(route) ? 1 : 0;
                return true;
            });
            std::erase_if(m_kept, [&](const HostRoute &route) { return route.destination == *destination; });
            // What a helper of this user's that died left, known by the owner its mark names;
            // another user's stay, live or not, as do routes whose mark names no one.
            const std::uint16_t own = ownerMarkOf(getuid());
            for (const ProgramRoute &stale : own == kUnsaidOwner ? std::vector<ProgramRoute>() : programRoutes())
                if (stale.route.destination == *destination && stale.owner == own)
                    removed += deleteHostRoute(stale.route) ? 1 : 0;
            // No route found by mark where the kernel keeps none: say why what a helper that died
            // left stays.
            if (realmsHold() == false)
                return {.id = request.id,
                    .status = ReplyStatus::Failed,
                    .text = std::to_string(removed) + " removed; " + kRealmsMissingWords};
            reply.text = std::to_string(removed);
            return reply;
        }
        const auto route = args.size() == 4 && args[2].kind == Arg::Kind::Int && args[3].kind == Arg::Kind::Int
            ? hostRouteOf(args[0].text, args[1].text, args[2].number, args[3].number)
            : std::nullopt;
        if (!route)
            return {.id = request.id, .status = ReplyStatus::Failed, .text = "not an IPv4 host route"};
        const std::lock_guard lock(m_routesMutex);
        forgetRoutesGone();
        if (request.name == kRouteDeleteVerb) {
            // Built as a string first: g++ 12 warns (-Wrestrict) about a literal assigned here.
            m_kept.erase(*route);
            const bool removed = m_routes.erase(*route) && deleteHostRoute(*route);
            reply.text = std::string(removed ? "1" : "0");
            return reply;
        }
        if (const std::string refusal = hostRouteRefusal(*route); !refusal.empty())
            return {.id = request.id, .status = ReplyStatus::Failed, .text = refusal};
        if (const Reply refusal = othersCaptureRefusal(request.id); refusal.status == ReplyStatus::Failed)
            return refusal;
        int error = 0;
        switch (addHostRoute(*route, &error)) {
        case RouteOutcome::Created:
            // A capture another user made meanwhile swept the helpers' routes before this one
            // was made: it goes again.
            if (const Reply refusal = othersCaptureRefusal(request.id); refusal.status == ReplyStatus::Failed) {
                deleteHostRoute(*route);
                return refusal;
            }
            reply.text = "created";
            m_routes.insert(*route);
            break;
        case RouteOutcome::AlreadyExists:
            // The window relies on it from now on. One a helper of this user's left is this
            // helper's to remove; another's is only kept from this helper's own sweep.
            reply.text = "exists";
            (ownRouteStands(*route) ? m_routes : m_kept).insert(*route);
            break;
        case RouteOutcome::Failed:
            reply.text = "failed " + std::to_string(error);
            break;
        }
        return reply;
    }

    int m_channel;
    void *m_library;
    CallerAuthority *m_authority;
    FreeFn m_free = nullptr;
    std::mutex m_writeMutex;
    std::mutex m_routesMutex;
    RouteWatch m_watch; // made with the helper: it hears of every route it makes going
    std::set<HostRoute> m_routes; // made, or left by this user's helper: removed at the end
    std::set<HostRoute> m_kept; // answered "exists" for and another's: never removed here
    std::mutex m_callsMutex;
    std::condition_variable m_callsEnded;
    int m_callsRunning = 0;
};

std::atomic<int> channelForSignals {-1};

// A terminal's keys reach the whole foreground group: the window decides, and the helper follows
// the channel. A request to end is answered as the channel's end.
void onTerminalSignal(int) { }
std::atomic<bool> terminateRequested {false};
void onTerminate(int)
{
    terminateRequested = true;
    const int channel = channelForSignals.load();
    if (channel >= 0)
        shutdown(channel, SHUT_RD);
}

void installSignalHandlers()
{
    struct sigaction quiet { };
    quiet.sa_handler = onTerminalSignal;
    for (int signal : {SIGINT, SIGQUIT, SIGHUP})
        sigaction(signal, &quiet, nullptr);
    struct sigaction terminate { };
    terminate.sa_handler = onTerminate;
    sigaction(SIGTERM, &terminate, nullptr);
}

} // namespace

int main()
{
    // The window's descriptors stay with the window: none but the channel (its standard input)
    // reaches polkit's check, the core or its engine.
    if (!closeInheritedDescriptors())
        refuse("cannot close the descriptors it was given");
    // Before anything reads it: pkexec names its caller, and nothing else of the inherited
    // environment stays.
    const CallerCheckTimes callerCheckTimes = callerCheckTimesFromEnvironment();
    const std::optional<std::string> pkexecUid = mirvo::clearInheritedEnvironment();
    environment().setBase({kPath, kLocale});
    std::optional<uid_t> pkexecCaller;
    if (getuid() == 0 && pkexecUid && !pkexecUid->empty()) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(pkexecUid->c_str(), &end, 10);
        if (*end != '\0' || value >= UINT_MAX)
            refuse("PKEXEC_UID is not a user id");
        pkexecCaller = uid_t(value);
    }
    const uid_t caller = pkexecCaller.value_or(getuid());
    const std::optional<Account> account = accountOf(caller);
    if (!account)
        refuse("the calling user has no account");
    environment().setBase(
        {kPath, "HOME=" + account->home, "USER=" + account->name, "LOGNAME=" + account->name, kLocale});

    // The channel: a local stream socket made by the caller, and nobody else.
    int type = 0;
    socklen_t size = sizeof type;
    ucred peer {};
    socklen_t peerSize = sizeof peer;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM
        || getsockopt(0, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0)
        refuse("its standard input is not the window's channel");
    if (peer.uid != caller)
        refuse("the channel belongs to another user");
    if (pkexecCaller && *pkexecCaller != 0)
        becomeCaller(*account);
    const int channel = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (channel < 0 || null < 0 || dup2(null, 0) != 0)
        refuse("cannot move the channel");
    close(null);
    if (chdir("/") != 0)
        refuse("cannot leave its working folder");
    channelForSignals = channel;
    installSignalHandlers();

    // Who may ask: with the capability from its file, the helper serves another account than
    // root only when polkit says that account may connect (caller_authority.h), and asks again
    // before each start and route change. Root and pkexec's caller (who gave the administrator's
    // password for it) need no answer; a helper without the capability lends nothing.
    const bool networkRights = mirvo::holdsNetworkAdmin();
    std::optional<CallerAuthority> authority;
    if (!pkexecCaller && caller != 0 && networkRights) {
        authority.emplace(peer.pid, caller, channel, callerCheckTimes);
        const CallerVerdict verdict = authority->verdict();
        if (verdict == CallerVerdict::CallerGone)
            refuse("the process that made the channel is gone");
        if (verdict != CallerVerdict::Allowed)
            serveRefusal(channel, refusalOf(verdict));
    }

    const std::string library = ownFolder() + "/" + kCoreLibraryFileName;
    Hello hello;
    hello.networkRights = networkRights;
    // Without the capability the library runs with the user's own rights, as in a build tree.
    const std::string untrusted = hello.networkRights ? mirvo::whyOthersThanRootMayChange(library) : std::string();
    void *handle = untrusted.empty() ? dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!untrusted.empty()) {
        hello.loadError = "refused to load " + library + ": " + untrusted;
        hello.loadErrorCode = mirvo::corelib::CoreErrorCode::CoreLibraryRefused;
    } else if (!handle) {
        const char *error = dlerror();
        hello.loadError = error ? error : "cannot load " + library;
    }
    Host host(channel, handle, authority ? &*authority : nullptr);
    hello.symbols = host.presentSymbols();
    if (!writeFrame(channel, encodeReply({.id = 0, .status = ReplyStatus::Text, .text = encodeHello(hello)})))
        return 1;

    bool goodbye = false;
    std::optional<std::uint32_t> oversized;
    while (const std::optional<std::string> frame = readFrame(channel, &oversized)) {
        if (oversized) {
            host.answerTooLarge(*oversized);
            continue;
        }
        std::optional<Request> request = decodeRequest(*frame);
        if (!request)
            break;
        if (request->name == kGoodbyeVerb) {
            goodbye = true;
            break;
        }
        if (request->name == kSetDataVerb) {
            environment().setData(request->args);
            continue;
        }
        host.serve(std::move(*request));
    }
    host.finish(goodbye || terminateRequested);
    // The core library's own threads end with the process.
    std::_Exit(0);
}
