// helper_caller: starts the network helper as a window would and reports what it answered, for
// the tests of the helper's start (run as root, they choose who makes the channel and who runs
// the helper).
//
//   helper_caller [--channel-uid U] [--helper-uid U] [--set NAME=VALUE]... [--netns NAME] [--goodbye]
//                 [--leave-open FILE] [--no-pidfd] [--no-close-range] HELPER [CALL[:ARG]...]...
//
// The channel is a socketpair made with effective user U (by a process wholly of U when the helper
// runs as U too, as a window of U's would); the helper runs as U with exactly the variables given
// by --set, in the network namespace NAME (/run/netns/NAME) when given. Each ARG is a text, or an
// integer written "#N". A CALL written "!CALL" is sent without waiting for its answer, and the
// calls' end closes the channel at once (with the window's goodbye first under --goodbye). A CALL
// written "^CALL" is sent with one text making its body a byte longer than the channel's limit. A
// word "@COMMAND" runs COMMAND with /bin/sh between two calls (what happens to the machine while
// the helper serves) and prints "@ STATUS".
// --leave-open hands the helper FILE open (not closed on exec) as descriptors 3 and 1000, as a
// careless window would; --no-pidfd runs it where pidfd_open fails (a seccomp filter), and
// --no-close-range where close_range does (as on kernels before 5.9 and in some containers). Prints
// "hello rights=R symbols=N error=E" (or "no hello"), "refused WORDS" and "refused code CODE" when
// it refused its caller, the helper's "uid=R,E capeff=X", what its descriptors are
// ("descriptors TARGET...") and its children's ids ("children ID..."), "NAME STATUS TEXT" for each
// call answered (and "NAME code CODE" when the answer has a code), and once the channel is closed
// "exit N" (or "signal N").
#include "wire.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace mirvo::corehelper;

namespace {

std::string statusLine(pid_t pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) {
            const std::size_t start = line.find_first_not_of(" \t", std::strlen(key));
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    return {};
}

// Every process from now on gets ENOSYS from the system call `number`, as on a kernel without it.
// Installed while root, so the helper still gains its file's capability (no no_new_privs).
bool refuseSystemCall(long number)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter {sizeof program / sizeof program[0], program};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// What each open descriptor of `pid` is ("socket:[N]", a path), in the order of their numbers.
std::string descriptorsOf(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::string found;
    DIR *listing = opendir(folder.c_str());
    while (const dirent *entry = listing ? readdir(listing) : nullptr) {
        char target[4096];
        const ssize_t size = readlink((folder + '/' + entry->d_name).c_str(), target, sizeof target - 1);
        if (size > 0)
            found += ' ' + std::string(target, std::size_t(size));
    }
    if (listing)
        closedir(listing);
    return found;
}

// Sends `name` with one text making the request's body one byte over the channel's limit.
bool sendOversized(int fd, std::uint32_t id, const std::string &name)
{
    Request request {.id = id, .name = name, .args = {Arg::textOf("")}};
    const std::size_t base = encodeRequest(request).size();
    request.args[0].text.assign(kMaxFrameBytes + 1 - base, 'x');
    const std::string body = encodeRequest(request);
    std::string frame;
    for (int i = 0; i < 4; ++i)
        frame.push_back(char((body.size() >> (8 * i)) & 0xFF));
    frame += body;
    for (std::size_t sent = 0; sent < frame.size();) {
        const ssize_t part = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (part <= 0 && errno != EINTR)
            return false;
        sent += part > 0 ? std::size_t(part) : 0;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    uid_t channelUid = geteuid();
    long helperUid = -1;
    std::vector<std::string> variables;
    std::string netns;
    bool goodbye = false;
    std::string leftOpen;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--goodbye") {
            goodbye = true;
            continue;
        }
        if (option == "--no-pidfd" || option == "--no-close-range") {
            const long number = option == "--no-pidfd" ? SYS_pidfd_open : SYS_close_range;
            if (!refuseSystemCall(number) || syscall(number, option == "--no-pidfd" ? getpid() : ~0U, 0, 0) != -1
                || errno != ENOSYS) {
                std::perror("seccomp");
                return 2;
            }
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (option == "--channel-uid")
            channelUid = uid_t(std::atol(argv[i + 1]));
        else if (option == "--helper-uid")
            helperUid = std::atol(argv[i + 1]);
        else if (option == "--set")
            variables.emplace_back(argv[i + 1]);
        else if (option == "--netns")
            netns = argv[i + 1];
        else if (option == "--leave-open")
            leftOpen = argv[i + 1];
        ++i;
    }
    if (!netns.empty()) {
        const int space = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0 || setns(space, CLONE_NEWNET) != 0) {
            std::perror("setns");
            return 2;
        }
        close(space);
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: helper_caller [options] HELPER [CALL[:TEXT]]...\n");
        return 2;
    }
    const char *helper = argv[i++];

    // The helper asks polkit about the channel's maker, which must then be a process of its user.
    if (helperUid >= 0 && uid_t(helperUid) == channelUid) {
        if (setgroups(0, nullptr) != 0 || setresgid(channelUid, channelUid, channelUid) != 0
            || setresuid(channelUid, channelUid, channelUid) != 0) {
            std::perror("becoming the channel's user");
            return 2;
        }
        helperUid = -1;
    }
    int ends[2];
    if (seteuid(channelUid) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0
        || seteuid(getuid()) != 0) {
        std::perror("socketpair");
        return 2;
    }
    std::vector<char *> environment;
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 0);
        if (!leftOpen.empty()) {
            const int file = open(leftOpen.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, 3) != 3 || dup2(file, 1000) != 1000)
                _exit(122);
        }
        if (helperUid >= 0
            && (setgroups(0, nullptr) != 0 || setresgid(gid_t(helperUid), gid_t(helperUid), gid_t(helperUid)) != 0
                || setresuid(uid_t(helperUid), uid_t(helperUid), uid_t(helperUid)) != 0))
            _exit(120);
        char *const arguments[] = {const_cast<char *>(helper), nullptr};
        execve(helper, arguments, environment.data());
        _exit(121);
    }
    close(ends[1]);

    pollfd ready {ends[0], POLLIN, 0};
    const auto frame = poll(&ready, 1, 60000) == 1 ? readFrame(ends[0]) : std::nullopt;
    const auto reply = frame ? decodeReply(*frame) : std::nullopt;
    const auto hello = reply ? decodeHello(reply->text) : std::nullopt;
    if (hello) {
        std::printf("hello rights=%d symbols=%zu error=%s\n", hello->networkRights ? 1 : 0, hello->symbols.size(),
            hello->loadError.c_str());
        if (hello->loadErrorCode != mirvo::corelib::CoreErrorCode::Unspecified)
            std::printf("error code %s\n", std::string(mirvo::corelib::coreErrorCodeName(hello->loadErrorCode)).c_str());
        if (!hello->refusal.empty())
            std::printf("refused %s\nrefused code %s\n", hello->refusal.c_str(),
                std::string(mirvo::corelib::coreErrorCodeName(hello->refusalCode)).c_str());
        const std::string uids = statusLine(child, "Uid:");
        std::printf("uid=%s capeff=%s\n",
            uids.substr(0, uids.find_first_of(" \t", uids.find_first_of(" \t") + 1)).c_str(),
            statusLine(child, "CapEff:").c_str());
        std::string children;
        std::ifstream listed("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
        std::getline(listed, children);
        std::printf("descriptors%s\nchildren %s\n", descriptorsOf(child).c_str(), children.c_str());
        std::uint32_t id = 0;
        for (; i < argc; ++i) {
            std::string word = argv[i];
            if (word.front() == '@') {
                std::fflush(stdout);
                std::printf("@ %d\n", std::system(word.c_str() + 1));
                continue;
            }
            const bool unanswered = word.front() == '!';
            const bool oversized = word.front() == '^';
            if (unanswered || oversized)
                word.erase(0, 1);
            std::vector<std::string> parts;
            for (std::size_t start = 0;;) {
                const std::size_t colon = word.find(':', start);
                parts.push_back(word.substr(start, colon - start));
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
            Request request {.id = ++id, .name = parts[0], .args = {}};
            for (std::size_t part = 1; part < parts.size(); ++part)
                request.args.push_back(parts[part].rfind('#', 0) == 0
                        ? Arg::integer(std::atoll(parts[part].c_str() + 1))
                        : Arg::textOf(parts[part].c_str()));
            if (unanswered) {
                writeFrame(ends[0], encodeRequest(request));
                continue;
            }
            const bool sent = oversized ? sendOversized(ends[0], request.id, request.name)
                                        : writeFrame(ends[0], encodeRequest(request));
            const auto answer = sent ? readFrame(ends[0]) : std::nullopt;
            const auto decoded = answer ? decodeReply(*answer) : std::nullopt;
            if (!decoded) {
                std::printf("%s unanswered\n", request.name.c_str());
                break;
            }
            std::printf("%s %d %s\n", request.name.c_str(), int(decoded->status), decoded->text.c_str());
            if (decoded->code != mirvo::corelib::CoreErrorCode::Unspecified)
                std::printf("%s code %s\n", request.name.c_str(),
                    std::string(mirvo::corelib::coreErrorCodeName(decoded->code)).c_str());
        }
        if (goodbye)
            writeFrame(ends[0], encodeRequest({.id = 0, .name = kGoodbyeVerb, .args = {}}));
    } else {
        std::printf("no hello\n");
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        std::printf("exit %d\n", WEXITSTATUS(status));
    else
        std::printf("signal %d\n", WTERMSIG(status));
    return 0;
}
