// A scriptable double of the core's C exports. The script is a JSON file named by
// MirvoDoubleSetScript (a test that loads the double itself) or, failing that, by the environment
// variable MIRVO_CORE_DOUBLE_SCRIPT, or else the file beside the double as it was loaded, its name
// with ".script" added (program/libXray.so.script: the network helper keeps none of a test's
// environment and calls nothing but the core's exports). A changed script starts its "answers"
// over.
//
//   {"callLog": "/tmp/calls.jsonl",            one JSON line per call: {"export", "args"}
//    "exports": {
//      "CGoPing": {"delayMs": 300, "answers": [{"success": true, "data": 123.9}, {"success": false}]},
//      "CGoPing": {"gather": 10, "answer": {...}},  each call waits until 10 calls of it have
//                                                     come in (at most 30 s, then it answers
//                                                     {"success": false, "error": "not gathered"})
//      "CGoStopXray": {"holdWhile": "/tmp/held"},  each call waits while that file exists
//      "CGoRunXrayFromJSON": {"answer": {"success": false, "error": "  "}},
//      "CGoXrayVersion": {"text": "not base64"},   returned as it stands
//      "CGoStopXray": {"null": true},              a null pointer
//      "CGoMirvoCaptureState": {"answer": {"v": 1, "engine": "exited", "capture": "present"}},
//                                                  (unscripted: running with a capture after a
//                                                  successful start, none without since a stop)
//      "CGoWriteHeapProfile": {"profileBytes": 1000}}}  writes a profile of that size first
//
// "answer" objects are returned base64-wrapped (plain JSON for the auto-mode exports); "answers"
// are used in turn, the last one repeating. Without a script every export answers success.
// Exports are left out at build time (see CMakeLists.txt), since a loaded library cannot hide them.
#include "envelope.h"
#include "xray_exports.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using mirvo::corelib::Json;

namespace {

std::mutex mutex;
std::string scriptPath;
bool scriptPathSet = false;
std::string lastScript;
std::map<std::string, size_t> turns;
std::condition_variable gathered;
// A start answered with success and not stopped since: what the capture state answers unless scripted.
std::atomic<bool> coreRunning {false};

std::string besideThisLibrary()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&besideThisLibrary), &info) == 0 || !info.dli_fname)
        return {};
    return std::string(info.dli_fname) + ".script";
}

// Called with the mutex held.
Json loadScript()
{
    std::string path = scriptPath;
    if (!scriptPathSet) {
        const char *env = getenv("MIRVO_CORE_DOUBLE_SCRIPT");
        path = env && *env ? env : besideThisLibrary();
    }
    std::stringstream text;
    if (!path.empty()) {
        std::ifstream in(path);
        text << in.rdbuf();
    }
    if (text.str() != lastScript) {
        lastScript = text.str();
        turns.clear();
    }
    const Json script = Json::parse(lastScript, nullptr, false);
    return script.is_object() ? script : Json::object();
}

enum class Form { Wrapped, PlainJson, PlainText };

// Runs one scripted call: logs it, sleeps, and returns the scripted answer (or the default).
char *call(const char *name, const Json &args, Form form, const Json &fallback)
{
    Json entry;
    std::string logPath;
    size_t turn = 0;
    {
        std::lock_guard lock(mutex);
        const Json script = loadScript();
        if (script.contains("callLog") && script["callLog"].is_string())
            logPath = script["callLog"].get<std::string>();
        if (script.contains("exports") && script["exports"].is_object() && script["exports"].contains(name))
            entry = script["exports"][name];
        turn = turns[name]++;
        if (!logPath.empty()) {
            std::ofstream log(logPath, std::ios::app);
            log << Json {{"export", name}, {"args", args}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
        }
    }
    bool together = true;
    if (entry.is_object() && entry.contains("gather") && entry["gather"].is_number()) {
        const size_t wanted = entry["gather"].get<size_t>();
        std::unique_lock lock(mutex);
        gathered.notify_all();
        together = gathered.wait_for(lock, std::chrono::seconds(30), [&] { return turns[name] >= wanted; });
    }
    if (entry.is_object() && entry.contains("holdWhile") && entry["holdWhile"].is_string()) {
        const std::string held = entry["holdWhile"].get<std::string>();
        while (std::ifstream(held).good())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (entry.is_object() && entry.contains("delayMs") && entry["delayMs"].is_number())
        std::this_thread::sleep_for(std::chrono::milliseconds(entry["delayMs"].get<long long>()));
    if (entry.is_object() && entry.value("null", false))
        return nullptr;
    if (entry.is_object() && entry.contains("text") && entry["text"].is_string())
        return mirvo::corelib::toCString(entry["text"].get<std::string>());
    Json answer = fallback;
    if (entry.is_object() && entry.contains("answers") && entry["answers"].is_array() && !entry["answers"].empty())
        answer = entry["answers"][std::min(turn, entry["answers"].size() - 1)];
    else if (entry.is_object() && entry.contains("answer"))
        answer = entry["answer"];
    if (!together)
        answer = {{"success", false}, {"error", "not gathered"}};
    if (form == Form::PlainText)
        return mirvo::corelib::toCString(answer.is_string() ? answer.get<std::string>() : answer.dump());
    const std::string text = answer.dump();
    return mirvo::corelib::toCString(form == Form::PlainJson ? text : mirvo::corelib::base64Encode(text));
}

// The request as the test wants to see it: decoded when it is base64 JSON, else the text.
Json requestArg(const char *request)
{
    if (!request)
        return nullptr;
    if (const auto raw = mirvo::corelib::base64Decode(request)) {
        const Json decoded = Json::parse(*raw, nullptr, false);
        if (!decoded.is_discarded())
            return decoded;
        return *raw;
    }
    return std::string(request);
}

Json ok(const Json &data = nullptr)
{
    Json answer = {{"success", true}};
    if (!data.is_null())
        answer["data"] = data;
    return answer;
}

[[maybe_unused]] void callVoid(const char *name, const Json &args)
{
    char *unused = call(name, args, Form::PlainText, "");
    std::free(unused);
}

} // namespace

extern "C" {

// Only in the double: chooses its script (a JSON file path; null or empty: the environment's or
// the file beside it, as above).
MIRVO_CORE_EXPORT void MirvoDoubleSetScript(const char *path);

void MirvoDoubleSetScript(const char *path)
{
    std::lock_guard lock(mutex);
    scriptPath = path ? path : "";
    scriptPathSet = path && *path;
    turns.clear();
}

char *CGoRunXrayFromJSON(char *request)
{
    char *answer = call("CGoRunXrayFromJSON", requestArg(request), Form::Wrapped, ok());
    const auto text = answer ? mirvo::corelib::base64Decode(answer) : std::nullopt;
    const Json envelope = text ? Json::parse(*text, nullptr, false) : Json();
    // A scripted answer may be malformed on purpose ("success": "yes"): only a true boolean starts.
    if (envelope.is_object() && envelope.contains("success") && envelope["success"].is_boolean()
        && envelope["success"].get<bool>())
        coreRunning = true;
    return answer;
}
char *CGoStopXray(void)
{
    coreRunning = false;
    return call("CGoStopXray", nullptr, Form::Wrapped, ok());
}
char *CGoXrayVersion(void)
{
    return call("CGoXrayVersion", nullptr, Form::Wrapped, ok("0.0.0-double"));
}
char *CGoPing(char *request)
{
    return call("CGoPing", requestArg(request), Form::Wrapped, ok(42));
}
char *CGoQueryStats(char *request)
{
    return call(
        "CGoQueryStats", requestArg(request), Form::Wrapped, ok(R"({"stats":{"inbound":{},"outbound":{},"user":{}}})"));
}

#ifndef MIRVO_DOUBLE_OMIT_CGoGoMemoryDiag
char *CGoGoMemoryDiag(void)
{
    return call("CGoGoMemoryDiag", nullptr, Form::PlainText, "heap_alloc=12.5MB");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSetMemoryLimitMB
void CGoSetMemoryLimitMB(int64_t megabytes)
{
    callVoid("CGoSetMemoryLimitMB", megabytes);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoForceGC
void CGoForceGC(void)
{
    callVoid("CGoForceGC", nullptr);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoWriteHeapProfile
char *CGoWriteHeapProfile(char *path)
{
    // {"profileBytes": n} writes a profile of n bytes to the path first.
    std::size_t bytes = 0;
    {
        std::lock_guard lock(mutex);
        const Json script = loadScript();
        const Json exports = script.value("exports", Json::object());
        const Json entry = exports.is_object() ? exports.value("CGoWriteHeapProfile", Json::object()) : Json::object();
        if (entry.is_object() && entry.contains("profileBytes") && entry["profileBytes"].is_number_unsigned())
            bytes = entry["profileBytes"].get<std::size_t>();
    }
    if (path && bytes > 0)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'h');
    return call("CGoWriteHeapProfile", path ? Json(path) : Json(), Form::PlainText, "");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoCoreBuild
char *CGoMirvoCoreBuild(void)
{
    return call("CGoMirvoCoreBuild", nullptr, Form::PlainText, "double");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoCaptureState
char *CGoMirvoCaptureState(void)
{
    const bool running = coreRunning;
    return call("CGoMirvoCaptureState", nullptr, Form::PlainJson,
        Json {{"v", 1}, {"engine", running ? "running" : "none"}, {"capture", running ? "present" : "absent"},
            {"detail", ""}});
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSetTCPBufMaxKB
void CGoSetTCPBufMaxKB(int32_t kilobytes)
{
    callVoid("CGoSetTCPBufMaxKB", kilobytes);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSetTCPMaxInFlight
void CGoSetTCPMaxInFlight(int32_t count)
{
    callVoid("CGoSetTCPMaxInFlight", count);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSetMaxUDPConns
void CGoSetMaxUDPConns(int32_t count)
{
    callVoid("CGoSetMaxUDPConns", count);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoTspuRawProbe
char *CGoTspuRawProbe(char *request)
{
    return call("CGoTspuRawProbe", requestArg(request), Form::Wrapped,
        ok(Json {{"rttMs", 40}, {"steps", 10}, {"stepsTotal", 10}, {"stage", "done"}, {"silent", false}}));
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoTspuProxyProbe
char *CGoTspuProxyProbe(char *request)
{
    return call("CGoTspuProxyProbe", requestArg(request), Form::Wrapped,
        ok(Json {{"pingMs", 50}, {"status", 200}, {"bytes", 262144}, {"expected", 262144}, {"downloadMs", 900}}));
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoFree
void CGoFree(char *text)
{
    std::free(text);
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoSetUplink
char *CGoMirvoSetUplink(char *kind, char *id)
{
    return call(
        "CGoMirvoSetUplink", Json::array({kind ? Json(kind) : Json(), id ? Json(id) : Json()}), Form::PlainText, "");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoSetCheckURL
char *CGoMirvoSetCheckURL(char *primary, char *fallbacks)
{
    return call("CGoMirvoSetCheckURL",
        Json::array({primary ? Json(primary) : Json(), fallbacks ? Json(fallbacks) : Json()}), Form::PlainText, "");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoAutoState
char *CGoMirvoAutoState(void)
{
    return call("CGoMirvoAutoState", nullptr, Form::PlainJson, Json::object());
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoMirvoCheckRoute
char *CGoMirvoCheckRoute(char *request)
{
    return call(
        "CGoMirvoCheckRoute", request ? Json::parse(request, nullptr, false) : Json(), Form::PlainJson, Json::object());
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSpeedtestStart
char *CGoSpeedtestStart(char *request)
{
    return call("CGoSpeedtestStart", request ? Json(request) : Json(), Form::PlainText, "");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSpeedtestPoll
char *CGoSpeedtestPoll(void)
{
    return call("CGoSpeedtestPoll", nullptr, Form::PlainText, "");
}
#endif
#ifndef MIRVO_DOUBLE_OMIT_CGoSpeedtestCancel
void CGoSpeedtestCancel(void)
{
    callVoid("CGoSpeedtestCancel", nullptr);
}
#endif

} // extern "C"
