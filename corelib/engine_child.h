// One engine process on a translated configuration: handed over on its standard input, started,
// its log lines copied into the document's error log, ready once it says "started".
#pragma once

#include "child_process.h"
#include "config_translator.h"
#include "core_error_code.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::corelib {

// What an engine that failed says of why, from its log lines in order: the last line, except
// that a Go runtime crash ("panic: …", "fatal error: …") is told by its first line, not by the
// last line of the stack trace that follows it.
class EngineLastWords {
public:
    void add(const std::string &line);
    const std::string &reason() const { return crash_.empty() ? last_ : crash_; }

private:
    std::string last_;
    std::string crash_;
};

class EngineChild {
public:
    struct Options {
        std::string datDir; // geodata folder for the engine
        std::string errorLogPath; // empty: lines are only kept in memory
        std::string logLevel = "warning";
        int goMaxProcs = 0; // GOMAXPROCS of the engine's runtime; 0: the runtime's own choice
        // The runtime's memory settings: GOMEMLIMIT in MiB and GOGC; unset: the runtime's own.
        std::optional<long long> goMemoryLimitMiB;
        std::optional<long long> goGcPercent;
        std::function<void()> onExit; // called on the reader thread when the engine ends
        // The engine of a capture marks its own connections (SO_MARK) so they leave past the
        // tunnel, which takes CAP_NET_ADMIN; every other engine (probes, starts without a TUN)
        // runs without it.
        bool networkCapability = false;
    };

    explicit EngineChild(Options options);
    ~EngineChild(); // stops the engine
    EngineChild(const EngineChild &) = delete;
    EngineChild &operator=(const EngineChild &) = delete;

    // Starts the engine on the configuration and waits up to timeoutMs for its start line.
    // Empty on success, else the reason (the engine's last words, EngineLastWords, when it had any).
    CoreFailure start(const Json &config, int timeoutMs);
    // Ends a start still waiting for the engine (from another thread): it stops the engine and
    // answers `kStartAborted`. Also before start: that start then never begins.
    void abortStart();
    static constexpr const char *kStartAborted = "stopped while it started";
    static constexpr const char *kEngineMissing = "the v2ray engine is not installed";
    void stop(int graceMs);
    bool running();
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // How an engine that ended did ("killed by signal 9", "exited with status 1"); empty while it runs.
    std::string endText();

    // A line in the engine's log format, written to the error log (and kept as the last line).
    void logLine(const std::string &level, const std::string &text);

    // The engine and its control tool, each from the one path fixed at build time (empty when
    // not installed there): with the network capability in hand, a program found on the
    // caller's PATH would be the caller's code running with it.
    static std::string enginePath();
    static std::string controlPath();
    static std::string engineVersion(); // e.g. "4.34.0"; empty when the engine is missing
    // How the engine's programs are started: with only the variables the core sets, since the
    // engine reads configuration folders and asset paths from its environment
    // (V2RAY_LOCATION_CONFDIR, v2ray.location.asset, …).
    static SpawnOptions toolOptions(std::vector<std::string> argv);

private:
    void readLoop();
    void writeLine(const std::string &line, bool force);

    Options options_;
    std::unique_ptr<ChildProcess> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    bool ended_ = false;
    bool aborted_ = false;
    EngineLastWords lastWords_;
    FILE *errorLog_ = nullptr;
};

} // namespace mirvo::corelib
