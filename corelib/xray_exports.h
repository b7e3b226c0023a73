// C exports of the stand-in core library (libXray.so) and of its scriptable double (libXrayDouble.so).
//
// Every string crossing the boundary is zero-terminated UTF-8. Strings returned by the library are
// allocated with malloc and must be released with CGoFree. Unless noted otherwise, requests and answers
// are the base64 text of a UTF-8 JSON object; answers carry "success" (bool), "error" (text, on
// failure) and "data" (any JSON value, on success).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIRVO_CORE_EXPORT __attribute__((visibility("default")))

// Starts the core. Request: {"datDir", "mphCachePath", "configJSON", "goMemoryLimitMiB", "goGcPercent"};
// returns once the core is ready. The last two, whole numbers above zero, are the engine
// runtime's GOMEMLIMIT (in MiB) and GOGC; left out, the runtime chooses. A refusal's answer may
// carry "code" beside "error" (corelib/core_error_code.h): the window tells refusals apart by it.
MIRVO_CORE_EXPORT char *CGoRunXrayFromJSON(char *request);
// Stops the running core and removes everything its start set up. No request.
MIRVO_CORE_EXPORT char *CGoStopXray(void);
// Answer "data": the core's version text.
MIRVO_CORE_EXPORT char *CGoXrayVersion(void);
// Request: {"datDir", "configPath", "timeout" (whole seconds), "url", "proxy"}; "data": milliseconds.
MIRVO_CORE_EXPORT char *CGoPing(char *request);
// Request: base64 of the metrics URL (a loopback http URL); "data": the document at that URL as text.
MIRVO_CORE_EXPORT char *CGoQueryStats(char *request);

// Memory group. The memory report is plain text ("heap_alloc=<MiB>MB ...").
MIRVO_CORE_EXPORT char *CGoGoMemoryDiag(void);
MIRVO_CORE_EXPORT void CGoSetMemoryLimitMB(int64_t megabytes);
MIRVO_CORE_EXPORT void CGoForceGC(void);

// Plain text naming this build of the core.
MIRVO_CORE_EXPORT char *CGoMirvoCoreBuild(void);

// Plain JSON: {"v": 1, "engine": "none" | "starting" | "running" | "exited", "capture": "present" |
// "absent", "detail": text, "holder": "self" | "other_user" with a capture}. With an engine that
// is not running and a capture present, the capture refuses all traffic it takes until the next
// start or stop of the user it belongs to ("other_user": another account's program left it);
// without a capture traffic goes out directly, unless "others_live": true says another user's live
// capture carries it through their VPN. "unknown" for either when the core cannot tell.
MIRVO_CORE_EXPORT char *CGoMirvoCaptureState(void);

// TSPU probes (base64 JSON request and answer).
MIRVO_CORE_EXPORT char *CGoTspuRawProbe(char *request);
MIRVO_CORE_EXPORT char *CGoTspuProxyProbe(char *request);

// Releases a string returned by any export above.
MIRVO_CORE_EXPORT void CGoFree(char *text);

// Automatic mode, in plain text: SetUplink and SetCheckURL answer "" when accepted, else the
// reason; AutoState answers the state as plain JSON; CheckRoute takes a plain JSON request
// ("mode": "check", "heal" or "switch") and answers {"v", "verdict", "from", "to", "detail"}.
MIRVO_CORE_EXPORT char *CGoMirvoSetUplink(char *kind, char *id);
MIRVO_CORE_EXPORT char *CGoMirvoSetCheckURL(char *primary, char *fallbacks);
MIRVO_CORE_EXPORT char *CGoMirvoAutoState(void);
MIRVO_CORE_EXPORT char *CGoMirvoCheckRoute(char *request);

// Groups only the double exports (the stand-in core leaves them out, which the program treats as
// disabled features): TUN limits, heap profile and the speed test (plain text).
MIRVO_CORE_EXPORT void CGoSetTCPBufMaxKB(int32_t kilobytes);
MIRVO_CORE_EXPORT void CGoSetTCPMaxInFlight(int32_t count);
MIRVO_CORE_EXPORT void CGoSetMaxUDPConns(int32_t count);
MIRVO_CORE_EXPORT char *CGoWriteHeapProfile(char *path);
MIRVO_CORE_EXPORT char *CGoSpeedtestStart(char *request);
MIRVO_CORE_EXPORT char *CGoSpeedtestPoll(void);
MIRVO_CORE_EXPORT void CGoSpeedtestCancel(void);

#ifdef __cplusplus
}
#endif
