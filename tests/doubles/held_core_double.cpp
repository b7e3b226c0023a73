// A core library whose calls wait until the test lets them go, as the network helper's client
// waits for the helper's hello at the first call of a process. One thread may never wait in it
// (the GUI thread): a call from that thread is not held but recorded, and answered as if no helper
// had started, so that a test of the rule fails rather than hangs.
//
//   HeldCoreReset()                   holds every call again, forgets what was recorded
//   HeldCoreForbidCallingThread()     the calling thread may never call in
//   HeldCoreSetCaptureState(json)     the answer of CGoMirvoCaptureState
//   HeldCoreWaitingCalls()            calls waiting now
//   HeldCoreRelease()                 lets every waiting and later call through
//   HeldCoreForbiddenCalls()          the exports the forbidden thread called, comma-separated
//                                     (free it with CGoFree)
//
// Of the core it answers only what a window's start-up asks: the version, the build and the
// capture state; a start, stop, ping or statistics query is refused.
#include "xray_exports.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define HELD_CORE_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::condition_variable released;
bool letThrough = false;
int waiting = 0;
std::thread::id forbidden;
std::string forbiddenCalls;
std::string captureState = R"({"v":1,"engine":"none","capture":"absent","detail":""})";

char *copied(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Waits until released; false (the call is refused at once) on the forbidden thread.
bool enter(const char *name)
{
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() == forbidden) {
        forbiddenCalls += (forbiddenCalls.empty() ? "" : ",") + std::string(name);
        return false;
    }
    ++waiting;
    released.wait(lock, [] { return letThrough; });
    --waiting;
    return true;
}

// base64 of {"success":true,"data":"0.0.0-held"}
constexpr char kVersionAnswer[] = "eyJzdWNjZXNzIjp0cnVlLCJkYXRhIjoiMC4wLjAtaGVsZCJ9";
// base64 of {"success":false,"error":"the held double starts nothing"}
constexpr char kRefusal[] = "eyJzdWNjZXNzIjpmYWxzZSwiZXJyb3IiOiJ0aGUgaGVsZCBkb3VibGUgc3RhcnRzIG5vdGhpbmcifQ==";

char *refused(const char *name)
{
    return enter(name) ? copied(kRefusal) : nullptr;
}

} // namespace

extern "C" {

HELD_CORE_EXPORT void HeldCoreReset()
{
    const std::lock_guard lock(mutex);
    letThrough = false;
    forbidden = {};
    forbiddenCalls.clear();
}

HELD_CORE_EXPORT void HeldCoreForbidCallingThread()
{
    const std::lock_guard lock(mutex);
    forbidden = std::this_thread::get_id();
}

HELD_CORE_EXPORT void HeldCoreSetCaptureState(const char *json)
{
    const std::lock_guard lock(mutex);
    captureState = json ? json : "";
}

HELD_CORE_EXPORT int HeldCoreWaitingCalls()
{
    const std::lock_guard lock(mutex);
    return waiting;
}

HELD_CORE_EXPORT void HeldCoreRelease()
{
    {
        const std::lock_guard lock(mutex);
        letThrough = true;
    }
    released.notify_all();
}

HELD_CORE_EXPORT char *HeldCoreForbiddenCalls()
{
    const std::lock_guard lock(mutex);
    return copied(forbiddenCalls);
}

// The helper client's own exports: every core export is there once the helper answered.
HELD_CORE_EXPORT int MirvoCoreHelperHas(const char *)
{
    return enter("MirvoCoreHelperHas") ? 1 : 0;
}

HELD_CORE_EXPORT int MirvoCoreHelperHoldsNetworkRights(void)
{
    return enter("MirvoCoreHelperHoldsNetworkRights") ? 1 : 0;
}

char *CGoRunXrayFromJSON(char *)
{
    return refused("CGoRunXrayFromJSON");
}

char *CGoStopXray(void)
{
    return refused("CGoStopXray");
}

char *CGoXrayVersion(void)
{
    return enter("CGoXrayVersion") ? copied(kVersionAnswer) : nullptr;
}

char *CGoPing(char *)
{
    return refused("CGoPing");
}

char *CGoQueryStats(char *)
{
    return refused("CGoQueryStats");
}

char *CGoMirvoCoreBuild(void)
{
    return enter("CGoMirvoCoreBuild") ? copied("held") : nullptr;
}

char *CGoMirvoCaptureState(void)
{
    if (!enter("CGoMirvoCaptureState"))
        return nullptr;
    const std::lock_guard lock(mutex);
    return copied(captureState);
}

void CGoFree(char *text)
{
    std::free(text);
}

} // extern "C"
