// What the window's client library (libmirvo_core_client.so) exports besides the core library's
// own C exports, which it forwards to the network helper with the same signatures
// (corelib/xray_exports.h, listed in core_calls.h). A program that binds the client instead of
// the core library finds these too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIRVO_CORE_CLIENT_EXPORT __attribute__((visibility("default")))

// 1 when the helper's core library has the export `symbol` (CGoFree always: the client frees its
// own answers); 0 when it lacks it, or no helper could be started.
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperHas(const char *symbol);
// 1 when the helper holds CAP_NET_ADMIN and can set up the capture.
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperHoldsNetworkRights(void);
// Why the running helper refused this account (polkit's answer, in English words), or null when
// it serves it or none runs; never starts one. Free it with CGoFree. `code`, when not null, gets
// the refusal's CoreErrorCode (corelib/core_error_code.h) with the words.
MIRVO_CORE_CLIENT_EXPORT char *MirvoCoreHelperRefusal(int *code);
// Why the running helper hosts no core library (its English words: the loader's error, or its own
// refusal of a library others than root may change), or null when it loaded one or none runs;
// never starts one. Free it with CGoFree; `code`, when not null, gets the CoreErrorCode.
MIRVO_CORE_CLIENT_EXPORT char *MirvoCoreHelperLoadError(int *code);
// Starts the helper through pkexec when it lacks CAP_NET_ADMIN (the authentication agent asks for
// the administrator password); 1 once a helper holding it answers. Blocks until then. Asks for
// nothing where MirvoCoreHelperElevationBlocked answers.
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperElevate(void);
// Why the administrator's password cannot start a helper holding CAP_NET_ADMIN here (English
// words; `code`, when not null, gets the CoreErrorCode): the core library beside the helper is
// one others than root may change, which such a helper refuses to load (a build folder), or
// pkexec or the system bus is missing. Null when the password may help. Starts nothing, asks
// nobody. Free it with CGoFree.
MIRVO_CORE_CLIENT_EXPORT char *MirvoCoreHelperElevationBlocked(int *code);
// Why the last MirvoCoreHelperElevate failed, like the above; null after a success, before any
// and after a dismissed password dialog. Free it with CGoFree.
MIRVO_CORE_CLIENT_EXPORT char *MirvoCoreHelperElevationFailure(int *code);
// Ends the calling thread's helper when it refused this account because nobody answered
// polkit's password dialog in time; the next call starts one, which asks again.
MIRVO_CORE_CLIENT_EXPORT void MirvoCoreHelperDropUnansweredRefusal(void);
// The window's quit: says goodbye to this process's helpers, so each stops its core, removes the
// routes it made and ends (corehelper/helper_main.cpp has the whole ending rule); the next call
// starts another. A window that ends without it is taken for a crash.
MIRVO_CORE_CLIENT_EXPORT void MirvoCoreHelperDisconnect(void);

// Host routes, made by the helper in the calling thread's network namespace: an IPv4 /32 to
// `destination` through `gateway` ("0.0.0.0": on the link) on interface `ifIndex`. Add answers 0
// when it made the route, 1 when one was there already, -1 on a failure (with the errno in
// `error` when not null; EPERM for a route the helper refuses). Delete answers 1 when the route
// went. DeleteTo removes the routes the helper made to `destination` for this window and answers
// how many went. The
// helper makes routes only through a default route's gateway and removes only its own; it
// removes those the window left when it ends.
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperAddHostRoute(
    const char *destination, const char *gateway, uint32_t ifIndex, uint32_t metric, int *error);
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperDeleteHostRoute(
    const char *destination, const char *gateway, uint32_t ifIndex, uint32_t metric);
MIRVO_CORE_CLIENT_EXPORT int MirvoCoreHelperDeleteHostRoutesTo(const char *destination);

#ifdef __cplusplus
}
#endif
