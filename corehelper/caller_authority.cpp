#include "caller_authority.h"

#include "base/network_admin.h"
#include "base/privileged_environment.h"

#include "wire.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

namespace mirvo::corehelper {

namespace {

constexpr char kPkcheck[] = "/usr/bin/pkcheck";

std::optional<std::string> readProcFile(int processFolder, const char *name)
{
    const int fd = openat(processFolder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, std::size_t(got));
    close(fd);
    if (got < 0)
        return std::nullopt;
    return text;
}

struct ProcessIdentity {
    unsigned long long startTime = 0; // clock ticks after boot
    uid_t uid = 0; // the real one
    bool operator==(const ProcessIdentity &) const = default;
};

// Read through a folder of /proc opened once: once its process has ended, reads fail rather than
// reach a later process given the same id.
std::optional<ProcessIdentity> identityOf(int processFolder)
{
    const std::optional<std::string> stat = readProcFile(processFolder, "stat");
    const std::optional<std::string> status = readProcFile(processFolder, "status");
    if (!stat || !status)
        return std::nullopt;
    // "pid (name) state ppid …": the name may hold anything, so fields count from its last ')'.
    // The state is field 3, the start time field 22.
    const std::size_t nameEnd = stat->rfind(')');
    const std::size_t uidLine = status->find("\nUid:");
    if (nameEnd == std::string::npos || uidLine == std::string::npos)
        return std::nullopt;
    const char *field = stat->c_str() + nameEnd + 1;
    for (int number = 3; number <= 22; ++number) {
        field = std::strchr(field, ' ');
        if (!field)
            return std::nullopt;
        ++field;
    }
    ProcessIdentity identity;
    char *end = nullptr;
    identity.startTime = std::strtoull(field, &end, 10);
    if (end == field || *end != ' ')
        return std::nullopt;
    identity.uid = uid_t(std::strtoul(status->c_str() + uidLine + 5, &end, 10));
    return identity;
}

// How pkcheck answered: 0 allowed; 1 not allowed; 2 a password was needed and could not be asked
// for (no agent, or no interaction allowed); 3 the dialog was dismissed; anything else (no
// authority, no bus) is no answer.
CallerVerdict verdictOf(int status, Interaction interaction)
{
    if (!WIFEXITED(status))
        return CallerVerdict::Unchecked;
    switch (WEXITSTATUS(status)) {
    case 0:
        return CallerVerdict::Allowed;
    case 2:
        return interaction == Interaction::Forbidden ? CallerVerdict::Challenged : CallerVerdict::NotAllowed;
    case 1:
    case 3:
        return CallerVerdict::NotAllowed;
    default:
        return CallerVerdict::Unchecked;
    }
}

// Waits for pkcheck `child` to end, for the channel's other end to close or for the deadline,
// whichever comes first: its exit status, or the verdict the wait ended with. Where the kernel
// gives no process descriptor (pidfd_open missing or filtered away) it looks at the child between
// short sleeps, under the same deadline.
std::variant<int, CallerVerdict> awaitChild(pid_t child, int channel, std::chrono::steady_clock::time_point deadline)
{
    const int exited = int(syscall(SYS_pidfd_open, child, 0));
    constexpr std::chrono::milliseconds kLookAgain {20};
    std::variant<int, CallerVerdict> outcome = CallerVerdict::Unchecked;
    for (;;) {
        int status = 0;
        if (exited < 0) {
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child) {
                outcome = status;
                break;
            }
            if (ended < 0 && errno == ECHILD)
                return CallerVerdict::Unchecked; // reaped elsewhere: its id may be another's now
            if (ended < 0 && errno != EINTR)
                break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watched[] = {{channel, POLLRDHUP, 0}, {exited, POLLIN, 0}};
        const auto slice = exited >= 0 ? left : std::min(left, kLookAgain);
        const int ready = poll(watched, exited >= 0 ? 2 : 1, int(slice.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (exited >= 0 && watched[1].revents != 0) {
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            outcome = status;
            break;
        }
        if (watched[0].revents != 0) {
            outcome = CallerVerdict::CallerGone; // the window went: nobody waits for the answer
            break;
        }
    }
    if (exited >= 0)
        close(exited);
    if (std::holds_alternative<CallerVerdict>(outcome)) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    }
    return outcome;
}

CallerVerdict runPkcheck(pid_t pid, const ProcessIdentity &identity, int channel, std::chrono::milliseconds patience,
    Interaction interaction)
{
    const std::string subject
        = std::to_string(pid) + ',' + std::to_string(identity.startTime) + ',' + std::to_string(identity.uid);
    const char *const arguments[] = {kPkcheck, "--action-id", kConnectActionId, "--process", subject.c_str(),
        interaction == Interaction::Allowed ? "--allow-user-interaction" : nullptr, nullptr};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return CallerVerdict::Unchecked;
    if (child == 0) {
        // Its diagnostics go where the helper's do (but those of a question without interaction);
        // it ends with the helper. It runs as the caller: with nothing the caller lacks, the
        // caller could trace it or write into its memory and make it answer yes; holding the
        // network capability (as the core's engine does), it is out of the caller's reach. Its
        // environment is fixed and its code the system's.
        // A question without interaction says "authentication required" on its errors at each
        // re-ask, which is an answer here, not an error.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) != 0 || dup2(null, 1) != 1
            || (interaction == Interaction::Forbidden && dup2(null, 2) != 2) || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0
            || getppid() != parent || !mirvo::raiseAmbientNetworkAdmin())
            _exit(127);
        execve(kPkcheck, const_cast<char *const *>(arguments),
            const_cast<char *const *>(mirvo::kSystemToolEnvironment));
        _exit(127);
    }
    const std::variant<int, CallerVerdict> outcome = awaitChild(child, channel, deadline);
    if (const CallerVerdict *ended = std::get_if<CallerVerdict>(&outcome)) {
        // Out of patience with a dialog that may have stood open: nobody answered it, which
        // another try can mend; the authority itself answered the question before it.
        if (*ended == CallerVerdict::Unchecked && interaction == Interaction::Allowed
            && std::chrono::steady_clock::now() >= deadline)
            return CallerVerdict::Unanswered;
        return *ended;
    }
    return verdictOf(std::get<int>(outcome), interaction);
}

std::chrono::milliseconds shortenedBy(const char *variable, std::chrono::milliseconds longest)
{
    const char *value = std::getenv(variable);
    if (!value || *value < '0' || *value > '9')
        return longest;
    char *end = nullptr;
    const unsigned long long milliseconds = std::strtoull(value, &end, 10);
    if (*end != '\0' || milliseconds >= static_cast<unsigned long long>(longest.count()))
        return longest;
    return std::chrono::milliseconds(milliseconds);
}

} // namespace

CallerCheckTimes callerCheckTimesFromEnvironment()
{
    const CallerCheckTimes longest;
    return {.patience = shortenedBy("MIRVO_CORE_HELPER_POLKIT_PATIENCE_MS", longest.patience),
        .keep = shortenedBy("MIRVO_CORE_HELPER_POLKIT_KEEP_MS", longest.keep)};
}

CallerVerdict askWhetherCallerMayConnect(
    pid_t pid, uid_t uid, int channel, std::chrono::milliseconds patience, Interaction interaction)
{
    if (pid <= 0)
        return CallerVerdict::CallerGone; // in a process-id namespace this one cannot see
    const int self = open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::optional<ProcessIdentity> own = self >= 0 ? identityOf(self) : std::nullopt;
    if (self >= 0)
        close(self);
    const int folder = open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return CallerVerdict::CallerGone;
    // The channel was made before this process started, so its maker started earlier too: a
    // later process given its id is not it.
    const std::optional<ProcessIdentity> before = identityOf(folder);
    CallerVerdict verdict = CallerVerdict::CallerGone;
    if (own && before && before->uid == uid && before->startTime <= own->startTime) {
        verdict = runPkcheck(pid, *before, channel, patience, interaction);
        if (identityOf(folder) != before)
            verdict = CallerVerdict::CallerGone;
    }
    close(folder);
    return verdict;
}

CallerVerdict CallerAuthority::verdict()
{
    const std::lock_guard lock(m_mutex);
    if (m_allowedAt && std::chrono::steady_clock::now() - *m_allowedAt < m_times.keep)
        return CallerVerdict::Allowed;
    const bool first = !m_asked;
    const bool hadPasswordYes = m_allowedAt && m_passwordGiven;
    m_asked = true;
    m_allowedAt.reset();
    const auto began = std::chrono::steady_clock::now();
    CallerVerdict verdict
        = askWhetherCallerMayConnect(m_pid, m_uid, m_channel, m_times.patience, Interaction::Forbidden);
    if (verdict == CallerVerdict::Challenged && first) {
        // Both questions share the patience the window waits for the hello by.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_times.patience - (std::chrono::steady_clock::now() - began));
        verdict = askWhetherCallerMayConnect(
            m_pid, m_uid, m_channel, std::max(left, std::chrono::milliseconds(0)), Interaction::Allowed);
        m_passwordGiven = verdict == CallerVerdict::Allowed;
    } else if (verdict == CallerVerdict::Challenged) {
        // The rule still stands and the session is what it was: only the password polkit would
        // want again is missing, and it was given for this helper.
        verdict = hadPasswordYes ? CallerVerdict::Allowed : CallerVerdict::NotAllowed;
    } else if (verdict == CallerVerdict::Allowed && first) {
        m_passwordGiven = false;
    }
    if (verdict == CallerVerdict::Allowed)
        m_allowedAt = std::chrono::steady_clock::now();
    else
        m_passwordGiven = false; // a refusal ends what the password earned
    return verdict;
}

corelib::CoreFailure refusalOf(CallerVerdict verdict)
{
    switch (verdict) {
    case CallerVerdict::Allowed:
        return {};
    case CallerVerdict::Unchecked:
        return {kCallerUncheckedWords, corelib::CoreErrorCode::CallerUnchecked};
    case CallerVerdict::Unanswered:
        return {kCallerUnansweredWords, corelib::CoreErrorCode::CallerUnanswered};
    case CallerVerdict::NotAllowed:
    case CallerVerdict::Challenged:
    case CallerVerdict::CallerGone:
        break;
    }
    return {kCallerNotAllowedWords, corelib::CoreErrorCode::CallerNotAllowed};
}

void serveRefusal(int channel, const corelib::CoreFailure &refusal)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    if (syscall(SYS_capset, &header, none) != 0)
        std::_Exit(2);
    Hello hello;
    hello.refusal = refusal.words;
    hello.refusalCode = refusal.code;
    if (!writeFrame(channel, encodeReply({.id = 0, .status = ReplyStatus::Text, .text = encodeHello(hello)})))
        std::_Exit(1);
    std::optional<std::uint32_t> oversized;
    while (const std::optional<std::string> frame = readFrame(channel, &oversized)) {
        const std::optional<Request> request
            = oversized ? Request {.id = *oversized, .name = {}, .args = {}} : decodeRequest(*frame);
        if (!request)
            break;
        if (request->name != kSetDataVerb
            && !writeFrame(channel,
                encodeReply(
                    {.id = request->id, .status = ReplyStatus::Failed, .text = refusal.words, .code = refusal.code})))
            break;
    }
    std::_Exit(0);
}

} // namespace mirvo::corehelper
