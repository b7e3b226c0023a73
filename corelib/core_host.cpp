#include "core_host.h"

#include "auto_mode.h"
#include "balancer_supervisor.h"
#include "capture_lock.h"
#include "config_translator.h"
#include "engine_child.h"
#include "kernel_net.h"
#include "net_util.h"
#include "stats_reader.h"
#include "tun_capture.h"
#include "tun_device.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

namespace mirvo::corelib {

namespace {

constexpr int kStartTimeoutMs = 5000;
// How long a stopping engine may take before it is killed: a quit of the program waits for it.
constexpr int kEngineGraceMs = 1500;
constexpr const char *kStopped = "stopped: the core was stopped while it started";
constexpr const char *kTunSetUpFailed = "TUN set-up failed: ";

// A memory setting of the engine's runtime in a start request: a whole number above zero, or
// nothing when the request leaves it out.
std::optional<long long> runtimeSetting(const Json &request, const char *key)
{
    const auto member = request.find(key);
    if (member == request.end() || member->is_null())
        return std::nullopt;
    if (!member->is_number_integer() || member->get<long long>() < 1)
        throw RequestError(std::string("request member \"") + key + "\" is not a whole number above zero");
    return member->get<long long>();
}

// The system's refusal of the TUN device, as the window tells it apart.
CoreErrorCode tunFailureCode(const std::error_code &error)
{
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return CoreErrorCode::TunDenied;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::no_such_device)
        return CoreErrorCode::TunDeviceMissing;
    return CoreErrorCode::TunSetupFailed;
}

// The metrics listener closes when the engine ends, from the engine's reader thread.
struct MetricsGate {
    std::mutex mutex;
    std::unique_ptr<HttpListener> listener;
    void close()
    {
        std::unique_ptr<HttpListener> closing;
        {
            std::lock_guard lock(mutex);
            closing = std::move(listener);
        }
    }
};

// The loopback TCP ports of a start that only this process and its engine dial: the statistics
// API, the metrics listener, the balancers' relays and members, the speed test's inbounds.
std::vector<int> ownerOnlyPorts(const Translation &t, const TranslateOptions &options, const BalancerPlan &plan,
    const std::map<std::string, int> &speedtestPorts)
{
    std::vector<int> ports;
    if (options.apiPort > 0)
        ports.push_back(options.apiPort);
    if (t.metrics)
        ports.push_back(t.metrics->port);
    for (const auto &balancer : plan.balancers)
        ports.push_back(balancer.relayPort);
    for (const auto &[tag, node] : plan.nodes)
        ports.push_back(node.viaPort);
    for (const auto &[tag, port] : speedtestPorts)
        ports.push_back(port);
    return ports;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const auto &item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

Json parseConfigText(const std::string &text)
{
    try {
        return parseBoundedJson(text);
    } catch (const std::exception &e) {
        throw ConfigError(std::string("configuration is not valid JSON: ") + e.what());
    }
}

} // namespace

std::string systemErrorText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = char(std::tolower((unsigned char)text[0]));
    return text;
}

// The balancers' lines go to the engine's log while that engine is the running one.
struct BalancerLogGate {
    std::mutex mutex;
    EngineChild *engine = nullptr;
    void write(const std::string &line)
    {
        std::lock_guard lock(mutex);
        if (engine)
            engine->logLine("Warning", "core: " + line);
    }
    void close()
    {
        std::lock_guard lock(mutex);
        engine = nullptr;
    }
};

// A start under way. A stop marks it and ends its wait for the engine; the start then undoes what
// it made and answers kStopped.
class CoreHost::StartAttempt {
public:
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (engine_)
            engine_->abortStart();
    }
    bool stopped()
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // The engine this start waits for; a stop that came first ends its start before it begins.
    void watch(EngineChild *engine)
    {
        std::lock_guard lock(mutex_);
        engine_ = engine;
        if (stopped_)
            engine_->abortStart();
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    EngineChild *engine_ = nullptr;
};

// What a start makes; kept by the host once the start succeeded, else undone.
struct CoreHost::Launch {
    std::unique_ptr<CaptureLock> captureLock; // held while the capture stands; let go last
    std::shared_ptr<BalancerLogGate> balancerLog;
    std::unique_ptr<EngineChild> engine;
    std::unique_ptr<TunCapture> tun;
    std::shared_ptr<MetricsGate> metrics;
    std::shared_ptr<BalancerSupervisor> balancers; // started and handed to the automatic mode at the commit
    std::map<std::string, int> speedtestPorts; // the outbounds a speed test may measure through
    SocksAuth socksAuth; // their password
    uint32_t mark = 0;

    // Joins every thread it started; the capture goes after its engine, so that nothing captured
    // leaves past the core meanwhile.
    void undo()
    {
        if (balancers)
            balancers->shutdown();
        balancers.reset();
        if (balancerLog)
            balancerLog->close();
        balancerLog.reset();
        if (metrics)
            metrics->close();
        metrics.reset();
        if (engine)
            engine->stop(kEngineGraceMs);
        tun.reset();
        engine.reset();
        speedtestPorts.clear();
        mark = 0;
    }
};

struct CoreHost::State {
    std::mutex mutex;
    Launch core; // the running core
    std::condition_variable startEnded;
    std::shared_ptr<StartAttempt> starting;
};

CoreHost &CoreHost::instance()
{
    // Never destroyed: a program that ends without stopping leaves the capture in place rather
    // than letting traffic out past the core while static objects are torn down.
    static CoreHost *host = new CoreHost;
    return *host;
}

CoreHost::State *CoreHost::state()
{
    static State *s = new State;
    return s;
}

CoreFailure CoreHost::run(const Json &request)
{
    State &s = *state();
    auto attempt = std::make_shared<StartAttempt>();
    {
        std::lock_guard lock(s.mutex);
        if (s.starting)
            return "a core is starting already; stop it first";
        if (s.core.engine) {
            return s.core.engine->running() ? "a core is already running; stop it first"
                                            : "the previous core has ended; stop it before starting another";
        }
        s.starting = attempt;
    }
    Launch launch;
    CoreFailure failed;
    // Whatever a start throws (a request member of the wrong type, no thread to be had) is its
    // answer: the host must never stay "starting".
    try {
        failed = prepareStart(request, *attempt, &launch);
    } catch (const std::exception &e) {
        failed = e.what();
    }
    {
        std::lock_guard lock(s.mutex);
        if (failed.empty() && !attempt->stopped()) {
            if (launch.balancers) {
                launch.balancers->start();
                AutoMode::instance().attach(std::move(launch.balancers));
            }
            s.core = std::move(launch);
            s.starting.reset();
            s.startEnded.notify_all();
            return {};
        }
    }
    // Undone before the stop waiting for this start goes on with its own clean-up.
    launch.undo();
    std::lock_guard lock(s.mutex);
    s.starting.reset();
    s.startEnded.notify_all();
    return failed.empty() ? kStopped : failed;
}

CoreFailure CoreHost::prepareStart(const Json &request, StartAttempt &attempt, Launch *launch)
{
    const std::string datDir = requestText(request, "datDir");
    const std::string configText = requestText(request, "configJSON");
    const std::optional<long long> goMemoryLimitMiB = runtimeSetting(request, "goMemoryLimitMiB");
    const std::optional<long long> goGcPercent = runtimeSetting(request, "goGcPercent");

    Translation t;
    BalancerPlan plan;
    TranslateOptions options;
    std::map<std::string, int> speedtestPorts;
    SocksAuth socksAuth;
    options.tunPort = pickFreeLoopbackPort();
    options.outboundMark = TunCapture::kCoreMark;
    options.dnsPort = pickFreeLoopbackPort();
    options.ipv6Loopback = ipv6LoopbackPortFree(options.dnsPort);
    CoreFailure translateError;
    try {
        if (configText.empty())
            throw ConfigError("configJSON is empty");
        const Json document = parseConfigText(configText);
        const bool wantsMetrics = document.is_object() && document.contains("metrics");
        if (wantsMetrics)
            options.apiPort = pickFreeLoopbackPort();
        t = translateConfig(document, options);
        plan = planBalancers(t);
        std::map<std::string, int> viaPorts;
        for (const auto &[tag, node] : plan.nodes) {
            viaPorts[tag] = node.viaPort;
            if (t.tun)
                t.tun->engineUdpPorts.push_back(node.viaPort);
        }
        speedtestPorts = addSpeedtestInbounds(t.config, viaPorts, plan.socksAuth);
        socksAuth = plan.socksAuth;
        if (t.tun)
            t.tun->ownerTcpPorts = ownerOnlyPorts(t, options, plan, speedtestPorts);
    } catch (const ConfigError &e) {
        translateError = {e.what(), e.code};
    }
    // Whatever an earlier run of this user left (it may have crashed) goes first, also when this
    // start is refused: the user must never be left without network while disconnected. Only
    // the holder of the capture lock touches a capture: another owner's stays as it is.
    CaptureLock::Attempt capture = CaptureLock::take();
    const TunCapture::Standing standing
        = capture.lock ? TunCapture::removeLeftovers() : TunCapture::Standing {};
    if (t.tun)
        launch->captureLock = std::move(capture.lock);
    capture.lock.reset(); // a start without a capture has nothing to hold it for
    if (!translateError.empty())
        return translateError;
    if (t.tun && !TunCapture::haveNetAdmin())
        return "the TUN inbound needs the CAP_NET_ADMIN capability; run the program as root";
    if (t.tun && capture.held && capture.holder != getuid())
        return {CaptureLock::kOtherUsersCapture, CoreErrorCode::OtherUsersCapture};
    if (t.tun && standing.othersCapture)
        return {CaptureLock::kOtherUsersLeftCapture, CoreErrorCode::OtherUsersLeftCapture};
    if (t.tun && (capture.held || !standing.liveInterface.empty())) {
        const std::string name = standing.liveInterface.empty() ? TunCapture::kDefaultName : standing.liveInterface;
        return "the TUN interface " + name + " is in use by another running core";
    }
    for (const auto &l : t.listeners) {
        const std::string busy = checkTcpPortFree(l.host, l.port);
        if (!busy.empty())
            return busy;
    }
    if (t.metrics) {
        const std::string busy = checkTcpPortFree(t.metrics->host, t.metrics->port);
        if (!busy.empty())
            return busy;
    }
    if (attempt.stopped())
        return kStopped;

    auto metrics = std::make_shared<MetricsGate>();
    launch->metrics = metrics;
    EngineChild::Options engineOptions;
    engineOptions.datDir = datDir;
    engineOptions.goMemoryLimitMiB = goMemoryLimitMiB;
    engineOptions.goGcPercent = goGcPercent;
    engineOptions.errorLogPath = t.errorLogPath;
    engineOptions.logLevel = t.logLevel;
    engineOptions.onExit = [metrics] { metrics->close(); };
    engineOptions.networkCapability = t.tun.has_value();
    launch->engine = std::make_unique<EngineChild>(engineOptions);
    EngineChild *engine = launch->engine.get();
    attempt.watch(engine);
    if (!t.dropped.empty())
        engine->logLine("Warning", "core: dropped keys this core does not carry: " + joined(t.dropped));
    if (t.tun)
        for (const auto &line : t.tun->replaced)
            engine->logLine("Warning", "core: " + line);
    if (t.tun && t.tun->resolver.empty())
        engine->logLine("Warning",
            "core: the TUN inbound names no resolver (settings.dns): resolvers on the local network cannot be "
            "reached while connected");

    launch->balancerLog = std::make_shared<BalancerLogGate>();
    launch->balancerLog->engine = engine;
    if (!plan.balancers.empty()) {
        try {
            launch->balancers = std::make_shared<BalancerSupervisor>(
                std::move(plan), [log = launch->balancerLog](const std::string &line) { log->write(line); });
        } catch (const std::exception &e) {
            return e.what();
        }
    }

    // The capture is set up while the engine starts: until the engine listens, captured traffic
    // is refused, never let out.
    std::future<CoreFailure> tunSetUp;
    if (t.tun) {
        tunSetUp = std::async(std::launch::async, [launch, &t, &options, engine]() -> CoreFailure {
            try {
                launch->tun = std::make_unique<TunCapture>(*t.tun, options.tunPort,
                    [engine](const std::string &line) { engine->logLine("Warning", "core: " + line); });
                return {};
            } catch (const TunOpenError &e) {
                return {std::string(kTunSetUpFailed) + e.what(), e.failure()};
            } catch (const std::system_error &e) {
                return {std::string(kTunSetUpFailed) + e.what(), tunFailureCode(e.code())};
            } catch (const std::exception &e) {
                return {std::string(kTunSetUpFailed) + e.what(), CoreErrorCode::TunSetupFailed};
            }
        });
    }
    const CoreFailure engineFailed = engine->start(t.config, kStartTimeoutMs);
    const CoreFailure tunFailed = tunSetUp.valid() ? tunSetUp.get() : CoreFailure();
    if (attempt.stopped())
        return kStopped;
    if (!engineFailed.empty() || !tunFailed.empty())
        return !engineFailed.empty() ? engineFailed : tunFailed;
    if (t.metrics) {
        const int apiPort = options.apiPort;
        try {
            std::lock_guard gate(metrics->mutex);
            metrics->listener
                = std::make_unique<HttpListener>(t.metrics->host, t.metrics->port, [apiPort](const std::string &path) {
                      if (path != "/debug/vars")
                          return std::string();
                      Json doc = Json::object();
                      doc["stats"] = queryCounters(apiPort).value_or(
                          Json {{"inbound", Json::object()}, {"outbound", Json::object()}, {"user", Json::object()}});
                      return doc.dump();
                  });
        } catch (const std::exception &e) {
            return e.what();
        }
        // The engine may have ended while the listener opened; the gate must not outlive it.
        if (!engine->running())
            metrics->close();
    }
    launch->speedtestPorts = std::move(speedtestPorts);
    launch->socksAuth = std::move(socksAuth);
    launch->mark = t.tun ? options.outboundMark : 0;
    return {};
}

void CoreHost::stop()
{
    State &s = *state();
    std::unique_lock lock(s.mutex);
    if (s.starting) {
        s.starting->stop();
        s.startEnded.wait(lock, [&s] { return !s.starting; });
    }
    // A route check still running holds the balancers a little longer: it ends at once now.
    if (const auto balancers = AutoMode::instance().detach())
        balancers->shutdown();
    Speedtest::instance().stopRun();
    s.core.undo();
    // A stop also clears what a crashed run of this user (in this or an earlier process) left
    // behind, while it holds the capture lock: the one its capture held, or one it takes now. A
    // capture another process holds, or another user's program left, stays.
    std::unique_ptr<CaptureLock> captureLock = std::move(s.core.captureLock);
    if (!captureLock)
        captureLock = CaptureLock::take().lock;
    if (captureLock)
        TunCapture::removeLeftovers();
}

Json CoreHost::captureState()
{
    State &s = *state();
    std::lock_guard lock(s.mutex);
    std::string engine = "none";
    std::string detail;
    if (s.starting) {
        engine = "starting";
    } else if (s.core.engine) {
        engine = s.core.engine->running() ? "running" : "exited";
        if (engine == "exited")
            detail = s.core.engine->endText();
    }
    bool capture = s.core.tun != nullptr;
    bool othersLive = false;
    std::string holder = "self";
    // Without a capture of its own the host reports one that a dead process left: it refuses the
    // traffic it captured until the next start or stop of the user it belongs to. Links that could
    // not be read are no answer at all: the window then goes by the engine.
    if (!capture && !s.starting) {
        const LeftCapture left = leftCaptureOf(TunCapture::standingCaptures(), getuid());
        capture = left.state == LeftCapture::State::Present;
        othersLive = left.othersLive;
        if (capture) {
            holder = left.othersCapture ? "other_user" : "self";
            detail = left.detail;
        }
    }
    Json answer = {{"v", 1}, {"engine", engine}, {"capture", capture ? "present" : "absent"}, {"detail", detail}};
    if (capture)
        answer["holder"] = holder;
    // Another user's live capture carries this user's traffic through their VPN.
    if (othersLive)
        answer["others_live"] = true;
    return answer;
}

std::optional<SpeedtestRoute> CoreHost::speedtestRoute(const std::string &tag, bool *engineRunning)
{
    State &s = *state();
    std::lock_guard lock(s.mutex);
    *engineRunning = s.core.engine && s.core.engine->running();
    if (!*engineRunning)
        return std::nullopt;
    if (tag == "direct")
        return SpeedtestRoute {0, s.core.mark, {}};
    const auto found = s.core.speedtestPorts.find(tag);
    if (found == s.core.speedtestPorts.end())
        return std::nullopt;
    return SpeedtestRoute {found->second, 0, s.core.socksAuth};
}

std::optional<double> CoreHost::engineMemoryMb()
{
    State &s = *state();
    std::lock_guard lock(s.mutex);
    if (!s.core.engine || !s.core.engine->running())
        return std::nullopt;
    std::ifstream statm("/proc/" + std::to_string(s.core.engine->pid()) + "/statm");
    long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return std::nullopt;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct ProbeEngine::Impl {
    std::unique_ptr<EngineChild> engine;
};

ProbeEngine::ProbeEngine(const std::string &configPath, const std::string &datDir, int startTimeoutMs) : impl_(new Impl)
{
    try {
        std::ifstream in(configPath, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + configPath);
        std::stringstream text;
        text << in.rdbuf();
        TranslateOptions options;
        options.allowTun = false;
        const Translation t = translateConfig(parseConfigText(text.str()), options);
        for (const auto &l : t.listeners) {
            const std::string busy = checkTcpPortFree(l.host, l.port);
            if (!busy.empty())
                throw std::runtime_error(busy);
        }
        EngineChild::Options engineOptions;
        engineOptions.datDir = datDir;
        // A probe makes one request, and a sweep runs many probes at once: runtimes sized for
        // every processor competed for them (a sweep of 100 took a fifth longer).
        engineOptions.goMaxProcs = 1;
        impl_->engine = std::make_unique<EngineChild>(engineOptions);
        if (const CoreFailure failed = impl_->engine->start(t.config, startTimeoutMs); !failed.empty())
            throw std::runtime_error(failed.words);
    } catch (const std::exception &e) {
        delete impl_;
        throw std::runtime_error(e.what());
    }
}

ProbeEngine::~ProbeEngine()
{
    delete impl_;
}

} // namespace mirvo::corelib
