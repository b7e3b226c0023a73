/*
 * Runs one V2Ray engine as a child process and tells whether it came up, why it failed and how it
 * ended. The start call spawns the program, hands it the configuration through a pipe and sleeps
 * on a condition variable, while a reader thread collects the output, feeds the error log and sets
 * the flags that wake it. Stopping signals the child, joins the reader and only then drops the
 * child. One mutex guards the flags, the last words and the writes to the log. The flags are never
 * reset, so an object serves a single run.
 */
#include "engine_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace mirvo::corelib {

namespace {

// A line is written when its rank reaches that of the configured level: with "warning" (2), an
// [Info] line (1) is dropped and a [Warning] line (2) kept. "none" and unknown words give 4, above
// anything lineRank returns, so only forced lines get through.
int levelRank(const std::string &level)
{
    if (level == "debug")
        return 0;
    if (level == "info")
        return 1;
    if (level == "warning")
        return 2;
    if (level == "error")
        return 3;
    return 4; // none
}

// The engine's lines read "2006/01/02 15:04:05 [Warning] ..."; lines without a level are kept.
int lineRank(const std::string &line)
{
    if (line.find("] ") == std::string::npos)
        return 3;
    if (line.find(" [Debug] ") != std::string::npos)
        return 0;
    if (line.find(" [Info] ") != std::string::npos)
        return 1;
    if (line.find(" [Warning] ") != std::string::npos)
        return 2;
    // Tags not listed above, [Error] among them, rank as errors, so an unfamiliar line still shows
    // at the "warning" level.
    return 3;
}

// The path set at build time when a program is there; empty otherwise.
std::string installedProgram(const char *path)
{
    return access(path, X_OK) == 0 ? std::string(path) : std::string();
}

std::string timestamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

void EngineLastWords::add(const std::string &line)
{
    if (line.empty())
        return;
    last_ = line;
    // The word must begin the line, and the first crash sticks: "panic: x" followed by "goroutine
    // 1 [running]:" still gives "panic: x" as the reason.
    if (crash_.empty() && (line.rfind("panic: ", 0) == 0 || line.rfind("fatal error: ", 0) == 0))
        crash_ = line;
}

EngineChild::EngineChild(Options options) : options_(std::move(options))
{
    // The "e" flag keeps the open file from leaking into spawned programs. A failed open is not
    // reported here: start refuses to run when a path is set but no file is open.
    if (!options_.errorLogPath.empty())
        errorLog_ = fopen(options_.errorLogPath.c_str(), "ae");
}

EngineChild::~EngineChild()
{
    // This joins the reader thread, which writes to the log, so the file may be closed only
    // afterwards.
    stop(2000);
    if (errorLog_)
        fclose(errorLog_);
}

std::string EngineChild::enginePath()
{
    return installedProgram(MIRVO_V2RAY_PROGRAM);
}

std::string EngineChild::controlPath()
{
    return installedProgram(MIRVO_V2CTL_PROGRAM);
}

SpawnOptions EngineChild::toolOptions(std::vector<std::string> argv)
{
    SpawnOptions options;
    options.argv = std::move(argv);
    options.inheritEnvironment = false;
    return options;
}

std::string EngineChild::engineVersion()
{
    static std::once_flag once;
    static std::string version;
    // Asked once per process. An empty result is kept too, so an engine installed later goes
    // unnoticed until a restart.
    std::call_once(once, [] {
        const std::string path = enginePath();
        if (path.empty())
            return;
        const CommandResult r = runCommand(toolOptions({path, "-version"}), {}, 5000);
        const auto at = r.output.find("V2Ray ");
        if (at == std::string::npos)
            return;
        // "V2Ray " is 6 characters long: in "V2Ray 4.34.0 (x" the match is at 0 and the next space
        // at 12, so 12 - 0 - 6 = 6 characters are taken from position 6.
        const auto end = r.output.find_first_of(" \n", at + 6);
        version = r.output.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    });
    return version;
}

void EngineChild::writeLine(const std::string &line, bool force)
{
    std::lock_guard lock(mutex_);
    // Recorded before the level filter, so start can give a reason even when the line is not
    // logged or there is no log file.
    lastWords_.add(line);
    if (!errorLog_ || (!force && lineRank(line) < levelRank(options_.logLevel)))
        return;
    fputs(line.c_str(), errorLog_);
    fputc('\n', errorLog_);
    fflush(errorLog_);
}

void EngineChild::logLine(const std::string &level, const std::string &text)
{
    writeLine(timestamp() + " [" + level + "] " + text, true);
}

CoreFailure EngineChild::start(const Json &config, int timeoutMs)
{
    const std::string engine = enginePath();
    if (engine.empty())
        return {kEngineMissing, CoreErrorCode::EngineMissing};
    if (!options_.errorLogPath.empty() && !errorLog_)
        return "cannot open the error log " + options_.errorLogPath;
    {
        std::lock_guard lock(mutex_);
        if (aborted_)
            return kStartAborted;
    }
    // The document holds the user's credentials: it goes to the engine through a pipe and is
    // never written to disk, so no crash can leave it behind.
    const std::string text = config.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::vector<std::pair<std::string, std::string>> env;
    if (!options_.datDir.empty())
        env.emplace_back("V2RAY_LOCATION_ASSET", options_.datDir);
    if (options_.goMaxProcs > 0)
        env.emplace_back("GOMAXPROCS", std::to_string(options_.goMaxProcs));
    if (options_.goMemoryLimitMiB)
        env.emplace_back("GOMEMLIMIT", std::to_string(*options_.goMemoryLimitMiB) + "MiB");
    if (options_.goGcPercent)
        env.emplace_back("GOGC", std::to_string(*options_.goGcPercent));
    try {
        SpawnOptions spawn = toolOptions({engine, "-config", "stdin:"});
        spawn.extraEnv = env;
        spawn.pipeStdin = true;
        spawn.passNetworkCapability = options_.networkCapability;
        child_ = std::make_unique<ChildProcess>(spawn);
    } catch (const std::exception &e) {
        return e.what();
    }
    // The reader runs before the configuration is written: an engine that prints while it reads
    // could otherwise block on its unread output and leave both sides waiting.
    reader_ = std::thread([this] { readLoop(); });
    // A failed write shows as the engine's own complaint (or its end) below.
    child_->writeInput(text);
    child_->closeInput();
    std::unique_lock lock(mutex_);
    const bool settled
        = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return started_ || ended_ || aborted_; });
    // An abort wins even when the start line has already arrived.
    if (started_ && !aborted_)
        return {};
    std::string reason = aborted_ ? std::string(kStartAborted) : lastWords_.reason();
    // stop takes the same mutex and joins the reader, which needs it too, so holding it any longer
    // would deadlock.
    lock.unlock();
    if (!settled)
        reason = "the core did not start within " + std::to_string(timeoutMs / 1000) + " s"
            + (reason.empty() ? std::string() : ": " + reason);
    if (reason.empty())
        reason = "the core ended before it started";
    stop(1000);
    return reason;
}

void EngineChild::readLoop()
{
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(child_->outputFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A read may end in the middle of a line; the rest stays in pending until its newline
        // arrives.
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            writeLine(line, false);
            if (line.find("[Warning] v2ray.com/core: V2Ray ") != std::string::npos
                && line.find(" started") != std::string::npos) {
                std::lock_guard lock(mutex_);
                started_ = true;
                cv_.notify_all();
            }
        }
    }
    if (!pending.empty())
        writeLine(pending, false);
    {
        std::lock_guard lock(mutex_);
        // The exit is awaited before ended_ is set, so that endText finds a status to report.
        child_->waitExit(5000);
        ended_ = true;
        cv_.notify_all();
    }
    // Called without the mutex, so the callback may use running or endText. It must not call stop,
    // which would make this thread join itself.
    if (options_.onExit)
        options_.onExit();
}

void EngineChild::abortStart()
{
    // Only sets the flag; the waiting start stops the engine. Once start has returned success,
    // this no longer affects the engine.
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cv_.notify_all();
}

std::string EngineChild::endText()
{
    std::lock_guard lock(mutex_);
    if (!child_ || !ended_ || !child_->exited())
        return {};
    const int status = child_->exitStatus();
    if (WIFSIGNALED(status))
        return "the engine was killed by signal " + std::to_string(WTERMSIG(status));
    return "the engine exited with status " + std::to_string(WEXITSTATUS(status));
}

bool EngineChild::running()
{
    std::lock_guard lock(mutex_);
    return child_ && started_ && !ended_;
}

void EngineChild::stop(int graceMs)
{
    if (child_) {
        {
            // The reader reaps the child under the lock, so a signal never reaches a reused pid.
            std::unique_lock lock(mutex_);
            if (!ended_) {
                kill(child_->pid(), SIGTERM);
                // The wait releases the mutex, which the reader needs to set ended_. SIGKILL
                // follows only when the grace time runs out.
                if (!cv_.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return ended_; }))
                    kill(child_->pid(), SIGKILL);
            }
        }
        if (reader_.joinable())
            reader_.join();
        // The reader uses child_ until it is joined. With child_ empty, a second stop does
        // nothing.
        child_.reset();
    }
}

} // namespace mirvo::corelib
