// The core library's C exports (corelib/xray_exports.h) that the network helper answers for the
// window, one line each: X(name, shape, failure).
//   shape    how the export is called (CallShape in wire.h: Text is char *(void), TextOfText is
//            char *(char *), VoidOfInt64 is void(int64_t), ...);
//   failure  what the window's side answers when the helper cannot be reached: Envelope, the
//            core's base64 error envelope; Null, a null pointer (or nothing, for a void export).
// An export the hosted library lacks is answered as absent, so the window's binding sees it as
// missing, as it would in the library itself. CGoFree is no call: the window's side frees its
// own copies.
#pragma once

#define MIRVO_CORE_CALLS(X)                                                                                            \
    X(CGoRunXrayFromJSON, TextOfText, Envelope)                                                                        \
    X(CGoStopXray, Text, Envelope)                                                                                     \
    X(CGoXrayVersion, Text, Envelope)                                                                                  \
    X(CGoPing, TextOfText, Envelope)                                                                                   \
    X(CGoQueryStats, TextOfText, Envelope)                                                                             \
    X(CGoGoMemoryDiag, Text, Null)                                                                                     \
    X(CGoSetMemoryLimitMB, VoidOfInt64, Null)                                                                          \
    X(CGoForceGC, Void, Null)                                                                                          \
    X(CGoMirvoCoreBuild, Text, Null)                                                                                   \
    X(CGoTspuRawProbe, TextOfText, Envelope)                                                                           \
    X(CGoTspuProxyProbe, TextOfText, Envelope)                                                                         \
    X(CGoMirvoSetUplink, TextOfTwoTexts, Null)                                                                         \
    X(CGoMirvoSetCheckURL, TextOfTwoTexts, Null)                                                                       \
    X(CGoMirvoAutoState, Text, Null)                                                                                   \
    X(CGoMirvoCheckRoute, TextOfText, Null)                                                                            \
    X(CGoMirvoCaptureState, Text, Null)                                                                                \
    X(CGoSetTCPBufMaxKB, VoidOfInt32, Null)                                                                            \
    X(CGoSetTCPMaxInFlight, VoidOfInt32, Null)                                                                         \
    X(CGoSetMaxUDPConns, VoidOfInt32, Null)                                                                            \
    X(CGoWriteHeapProfile, TextOfText, Null)                                                                           \
    X(CGoSpeedtestStart, TextOfText, Null)                                                                             \
    X(CGoSpeedtestPoll, Text, Null)                                                                                    \
    X(CGoSpeedtestCancel, Void, Null)
