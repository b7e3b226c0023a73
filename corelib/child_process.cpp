#include "child_process.h"
#include "net_util.h"
#include "sigpipe_guard.h"

#include "base/network_admin.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace mirvo::corelib {

namespace {

// The one thread that forks every child (see the header).
class SpawnKeeper {
public:
    static SpawnKeeper &instance()
    {
        static SpawnKeeper *keeper = new SpawnKeeper; // never destroyed: the thread outlives static teardown
        return *keeper;
    }
    template<typename F> auto run(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
    }

private:
    SpawnKeeper()
    {
        // Signals go to the program's other threads. Blocked here, they are blocked in a child
        // from its first instruction, until it has no handler of ours left (see childMain).
        sigset_t all;
        sigfillset(&all);
        sigset_t previous;
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([this] { loop(); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

bool holdsNetworkCapabilityWithoutRoot()
{
    return geteuid() != 0 && holdsNetworkAdmin();
}

// The dynamic loader a program names (its PT_INTERP); empty for anything else.
std::string interpreterOf(const std::string &program)
{
    const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string interpreter;
    Elf64_Ehdr header {};
    if (pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
        && header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment {};
            if (pread(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)) != ssize_t(sizeof segment))
                break;
            if (segment.p_type != PT_INTERP || segment.p_filesz < 2 || segment.p_filesz > 4096)
                continue;
            interpreter.resize(segment.p_filesz);
            if (pread(fd, interpreter.data(), segment.p_filesz, off_t(segment.p_offset)) != ssize_t(segment.p_filesz))
                interpreter.clear();
            interpreter.resize(std::strlen(interpreter.c_str())); // without its terminating zero
            break;
        }
    }
    ::close(fd);
    return interpreter;
}

// A program with file capabilities of its own (Debian's v2ray may bind low ports) starts with
// no ambient capability at all. Started through its dynamic loader, which has none, it keeps
// them: the loader maps the same system-owned program.
std::vector<std::string> keepingAmbientCapability(const std::vector<std::string> &argv)
{
    if (getxattr(argv[0].c_str(), "security.capability", nullptr, 0) <= 0)
        return argv;
    const std::string loader = interpreterOf(argv[0]);
    if (loader.empty() || loader.front() != '/')
        return argv;
    std::vector<std::string> throughLoader {loader};
    throughLoader.insert(throughLoader.end(), argv.begin(), argv.end());
    return throughLoader;
}

// What a child needs until its exec, prepared by the parent, which waits meanwhile.
struct ChildStart {
    char *const *argv;
    char *const *envp;
    int stdinFd; // -1: /dev/null
    int outputFd;
    pid_t parent;
    bool ambient;
    int cloneErrno = 0;
    int execErrno = 0;
};

// The child shares the parent's memory until its exec (see startChild): it changes nothing but
// its own registers, kernel state and `execErrno`, and calls nothing that takes a lock. Its stack
// is not one the address sanitizer knows, so the sanitizer stays out of it.
__attribute__((no_sanitize_address)) int childMain(void *argument)
{
    ChildStart &start = *static_cast<ChildStart *>(argument);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != start.parent)
        _exit(127);
    // The handlers are the parent's code: a signal before the exec must not run them here.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            sigaction(signal, &action, nullptr);
        }
    }
    // The host program's own descriptors must not leak into the core.
    syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    const int input = start.stdinFd >= 0 ? start.stdinFd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(input, 0);
    dup2(start.outputFd, 1);
    dup2(start.outputFd, 2);
    if (start.ambient)
        raiseAmbientNetworkAdmin();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(start.argv[0], start.argv, start.envp);
    start.execErrno = errno;
    _exit(127);
}

// A fork would copy the page tables of the whole program (a few hundred megabytes with the
// window up) and make every page the program writes afterwards fault once; the probes of a ping
// sweep start one child each, so that cost set their pace. The child instead runs on a stack of
// its own in the parent's memory, the parent waiting until the exec (as vfork does).
pid_t startChild(ChildStart &start)
{
    static constexpr size_t kStackSize = 256 * 1024;
    // Only one child at a time starts (on the keeper's thread), so one stack serves them all.
    static void *const stack
        = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        start.cloneErrno = ENOMEM;
        return -1;
    }
    const pid_t child = clone(childMain, static_cast<char *>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (child < 0)
        start.cloneErrno = errno;
    return child;
}

} // namespace

ChildProcess::ChildProcess(const SpawnOptions &options)
{
    if (options.argv.empty())
        throw std::runtime_error("no program to start");
    // A host holding the capability starts every program of file capabilities through its loader,
    // also one it lends nothing: gaining capabilities at its exec would clear the child's
    // parent-death signal, and a probe's engine would outlive a killed host.
    const bool capable = holdsNetworkCapabilityWithoutRoot();
    const bool ambient = options.passNetworkCapability && capable;
    const std::vector<std::string> program = capable ? keepingAmbientCapability(options.argv) : options.argv;
    std::vector<std::string> envText;
    for (char **e = options.inheritEnvironment ? environ : nullptr; e && *e; ++e) {
        bool replaced = false;
        for (const auto &[key, value] : options.extraEnv) {
            if (std::strncmp(*e, key.c_str(), key.size()) == 0 && (*e)[key.size()] == '=')
                replaced = true;
        }
        if (!replaced)
            envText.emplace_back(*e);
    }
    for (const auto &[key, value] : options.extraEnv)
        envText.push_back(key + "=" + value);
    std::vector<char *> argv, envp;
    for (const auto &a : program)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : envText)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ChildStart start {argv.data(), envp.data(), in[0], out[1], getpid(), ambient};
    const pid_t pid = SpawnKeeper::instance().run([&start] { return startChild(start); });
    ::close(out[1]);
    if (in[0] >= 0)
        ::close(in[0]);
    if (pid < 0) {
        ::close(out[0]);
        if (in[1] >= 0)
            ::close(in[1]);
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(start.cloneErrno));
    }
    pid_ = pid;
    outFd_ = out[0];
    inFd_ = in[1];
    if (start.execErrno != 0) {
        waitExit(1000);
        ::close(outFd_);
        outFd_ = -1;
        closeInput();
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(start.execErrno));
    }
}

ChildProcess::~ChildProcess()
{
    if (!exited_)
        kill();
    if (outFd_ >= 0)
        ::close(outFd_);
    closeInput();
}

void ChildProcess::closeInput()
{
    if (inFd_ >= 0)
        ::close(inFd_);
    inFd_ = -1;
}

bool ChildProcess::writeInput(const std::string &text)
{
    if (inFd_ < 0)
        return false;
    const SigpipeGuard quietPipe;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(inFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done == text.size();
}

bool ChildProcess::waitExit(int timeoutMs)
{
    if (exited_)
        return true;
    const long long deadline = nowMs() + timeoutMs;
    // Woken by the kernel when the child ends, rather than by looking again and again.
    const int pidfd = int(syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            exited_ = true;
            status_ = status;
            break;
        }
        const long long left = deadline - nowMs();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p {pidfd, POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left, 1000000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return exited_;
}

void ChildProcess::terminate(int graceMs)
{
    if (exited_)
        return;
    ::kill(pid_, SIGTERM);
    if (!waitExit(graceMs))
        kill();
}

void ChildProcess::kill()
{
    if (exited_)
        return;
    ::kill(pid_, SIGKILL);
    waitExit(5000);
}

CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input, int timeoutMs)
{
    SpawnOptions options;
    options.argv = argv;
    if (!argv.empty() && argv[0].find('/') == std::string::npos)
        options.argv[0] = findProgram(argv[0]);
    if (options.argv.empty() || options.argv[0].empty()) {
        CommandResult result;
        result.output = "program not found: " + (argv.empty() ? std::string() : argv[0]);
        return result;
    }
    return runCommand(options, input, timeoutMs);
}

CommandResult runCommand(const SpawnOptions &spawn, const std::string &input, int timeoutMs)
{
    CommandResult result;
    try {
        SpawnOptions options = spawn;
        options.pipeStdin = !input.empty();
        ChildProcess child(options);
        if (!input.empty()) {
            child.writeInput(input);
            child.closeInput();
        }
        const long long deadline = nowMs() + timeoutMs;
        char buf[4096];
        for (;;) {
            const long long left = deadline - nowMs();
            if (left <= 0) {
                child.kill();
                result.output += "\n(time limit reached)";
                return result;
            }
            pollfd p {child.outputFd(), POLLIN, 0};
            const int r = poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue;
            const ssize_t n = read(child.outputFd(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.output.append(buf, size_t(n));
        }
        child.waitExit(int(std::max<long long>(0, deadline - nowMs())));
        if (!child.exited()) {
            child.kill();
            return result;
        }
        if (WIFEXITED(child.exitStatus()))
            result.exitCode = WEXITSTATUS(child.exitStatus());
    } catch (const std::exception &e) {
        result.output = e.what();
    }
    return result;
}

std::string findProgram(const std::string &name)
{
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

} // namespace mirvo::corelib
