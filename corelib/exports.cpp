// The C exports of the stand-in core library.
#include "xray_exports.h"

#include "auto_mode.h"
#include "core_host.h"
#include "engine_child.h"
#include "envelope.h"
#include "net_util.h"
#include "speedtest.h"
#include "tspu_probe.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace mirvo::corelib;

namespace {

constexpr int kMaxConcurrentProbes = 20;
std::atomic<int> probesRunning {0};

// Bounds the throwaway engines running at once.
class ProbeSlot {
public:
    ProbeSlot() : held_(probesRunning.fetch_add(1) < kMaxConcurrentProbes) { }
    ~ProbeSlot() { probesRunning.fetch_sub(1); }
    bool held() const { return held_; }

private:
    bool held_;
};

// 86: the automatic-mode group and least-ping/least-load balancers; 90: the speed-test group.
// The program shows the engine's version followed by " (mirvo " and this text: "4.34.0 (mirvo 90,
// v2ray engine)", and reads the number there.
const char *kBuild = "90, v2ray engine";

// OpenSSL frees its globals from an exit handler of its own, registered when it is set up; one
// registered after that runs first and ends every connection of this library (a balancer's probe,
// a ping) before it, whether or not the program stopped its core. Its least setting-up registers
// that handler (an empty set of options does nothing at all); the rest (its configuration, error
// texts and TLS tables, 2 MB resident) waits for the first connection, not every helper's start.
__attribute__((constructor)) void endConnectionsBeforeOpenSslAtExit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_ATFORK, nullptr);
    Interrupt::exiting();
    std::atexit([] {
        Interrupt::exiting().trigger();
        ConnCount::waitNone(2000);
    });
}

template<typename F> char *guarded(F f)
{
    try {
        return f();
    } catch (const std::exception &e) {
        return answerError(e.what());
    } catch (...) {
        return answerError("internal error");
    }
}

// A plain JSON request; null when it is missing, not JSON or nested too deep.
Json plainRequest(const char *request)
{
    try {
        return request ? parseBoundedJson(request) : Json();
    } catch (const std::exception &) {
        return Json();
    }
}

} // namespace

extern "C" {

char *CGoRunXrayFromJSON(char *request)
{
    return guarded([&] {
        const Json object = decodeRequest(request);
        const CoreFailure failed = CoreHost::instance().run(object);
        return failed.empty() ? answerSuccess() : answerFailure(failed);
    });
}

char *CGoStopXray(void)
{
    return guarded([] {
        CoreHost::instance().stop();
        return answerSuccess();
    });
}

char *CGoMirvoCaptureState(void)
{
    try {
        return toCString(CoreHost::instance().captureState().dump());
    } catch (const std::exception &e) {
        return toCString(Json {{"v", 1}, {"engine", "unknown"}, {"capture", "unknown"}, {"detail", e.what()}}.dump());
    }
}

char *CGoXrayVersion(void)
{
    return guarded([] {
        const std::string version = EngineChild::engineVersion();
        return version.empty() ? answerFailure({EngineChild::kEngineMissing, CoreErrorCode::EngineMissing})
                               : answerSuccess(Json(version));
    });
}

char *CGoMirvoCoreBuild(void)
{
    return toCString(kBuild);
}

char *CGoPing(char *request)
{
    return guarded([&] {
        const Json object = decodeRequest(request);
        const std::string url = requestText(object, "url");
        const long long timeoutMs = std::clamp<long long>(requestInt(object, "timeout", 5), 1, 60) * 1000;
        const std::optional<SocksProxy> proxy = parseSocksProxy(requestText(object, "proxy"));
        if (!proxy)
            return answerError("proxy is not a socks5://[user:password@]address:port text");
        ProbeSlot slot;
        if (!slot.held())
            return answerError("too many pings at once");
        ProbeEngine engine(requestText(object, "configPath"), requestText(object, "datDir"),
            int(std::min<long long>(timeoutMs, 5000)));
        FetchOptions fetch;
        fetch.url = url;
        fetch.socksHost = proxy->host;
        fetch.socksPort = proxy->port;
        fetch.socksAuth = proxy->auth;
        fetch.timeoutMs = int(timeoutMs);
        const FetchResult r = httpFetch(fetch);
        if (!r.ok)
            return answerError(r.error);
        return answerSuccess(Json(r.headersMs));
    });
}

char *CGoQueryStats(char *request)
{
    return guarded([&] {
        const auto url = request ? base64Decode(request) : std::nullopt;
        if (!url)
            return answerError("request is not base64");
        Url parsed;
        if (!parseUrl(*url, &parsed) || parsed.scheme != "http"
            || (parsed.host != "127.0.0.1" && parsed.host != "localhost"))
            return answerError("statistics are read from a loopback http URL only");
        if (parsed.host == "localhost")
            parsed.host = "127.0.0.1";
        FetchOptions fetch;
        fetch.url = "http://" + parsed.host + ":" + std::to_string(parsed.port) + parsed.path;
        fetch.timeoutMs = 2000;
        fetch.readBody = true;
        const FetchResult r = httpFetch(fetch);
        if (!r.ok)
            return answerError(r.error);
        if (r.status != 200)
            return answerError("metrics listener answered " + std::to_string(r.status));
        return answerSuccess(Json(r.body));
    });
}

char *CGoGoMemoryDiag(void)
{
    const auto mb = CoreHost::instance().engineMemoryMb();
    if (!mb)
        return toCString("no core running");
    char text[128];
    std::snprintf(text, sizeof text, "heap_alloc=%.1fMB (resident memory of the core process)", *mb);
    return toCString(text);
}

// The engine runs in its own process with its own collector; neither call can reach it.
void CGoSetMemoryLimitMB(int64_t) { }
void CGoForceGC(void) { }

char *CGoTspuRawProbe(char *request)
{
    return guarded([&] { return answerSuccess(tspuRawProbe(decodeRequest(request))); });
}

char *CGoTspuProxyProbe(char *request)
{
    return guarded([&] {
        const Json object = decodeRequest(request);
        ProbeSlot slot;
        if (!slot.held())
            return answerError("too many probes at once");
        return answerSuccess(tspuProxyProbe(object));
    });
}

// The automatic-mode group answers plain text and plain JSON, not the base64 envelope.
char *CGoMirvoSetUplink(char *kind, char *id)
{
    return toCString(AutoMode::instance().setUplink(kind ? kind : "", id ? id : ""));
}

char *CGoMirvoSetCheckURL(char *primary, char *fallbacks)
{
    return toCString(AutoMode::instance().setCheckUrls(primary ? primary : "", fallbacks ? fallbacks : ""));
}

char *CGoMirvoAutoState(void)
{
    try {
        return toCString(AutoMode::instance().state().dump());
    } catch (const std::exception &e) {
        return toCString(Json {{"v", 1}, {"active", false}, {"detail", e.what()}}.dump());
    }
}

char *CGoMirvoCheckRoute(char *request)
{
    Json answer;
    try {
        const Json object = plainRequest(request);
        answer = object.is_object()
            ? AutoMode::instance().checkRoute(object)
            : Json {{"v", 1}, {"verdict", "unknown"}, {"from", ""}, {"to", ""}, {"detail", "request is not a JSON object"}};
    } catch (const std::exception &e) {
        answer = {{"v", 1}, {"verdict", "unknown"}, {"from", ""}, {"to", ""}, {"detail", e.what()}};
    }
    return toCString(answer.dump());
}

// The speed-test group takes and answers plain JSON texts.
char *CGoSpeedtestStart(char *request)
{
    Json answer;
    try {
        const Json object = plainRequest(request);
        answer = object.is_object() ? Speedtest::instance().start(object) : Json {{"error", "unknown_cmd"}};
    } catch (const std::exception &) {
        answer = {{"error", "no_connection"}};
    }
    return toCString(answer.dump());
}

char *CGoSpeedtestPoll(void)
{
    try {
        return toCString(Speedtest::instance().poll().dump());
    } catch (const std::exception &) {
        return toCString(Json {{"state", "failed"}, {"error", "no_connection"}}.dump());
    }
}

void CGoSpeedtestCancel(void)
{
    Speedtest::instance().cancel();
}

void CGoFree(char *text)
{
    std::free(text);
}

} // extern "C"
