#pragma once

// The one place that reaches the core library: finds it, binds its C exports and turns each call
// into a typed operation (request strings in, answer strings read and released, the answer
// envelope unwrapped, a refusal raised with the core's own words). It holds no tunnel state.
//
// A binding is cached per thread: the main thread keeps its binding for the life of the process,
// and a short-lived worker that calls the core binds the library itself. A failed load is never
// remembered, so the next call looks again (the library may have been put in place meanwhile).

#include "core/errors.h"
#include "core/json.h"
#include "corelib/core_error_code.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace mirvo {

// The core library's file, hosted by the network helper beside the program; the helper and the
// client of its channel, which exports the core library's calls; and the variable naming a
// library to load in this process instead (a test's double).
inline constexpr char kCoreLibraryFileName[] = "libXray.so";
inline constexpr char kCoreHelperFileName[] = "mirvo_core_helper";
inline constexpr char kCoreHelperClientFileName[] = "libmirvo_core_client.so";
inline constexpr char kCoreLibraryPathVariable[] = "MIRVO_LIBXRAY_DLL";

// The Go runtime's memory knobs for the next core: the soft limit in MiB and the GC percentage.
struct GoRuntimeEnv {
    std::optional<int> memoryLimitMb;
    std::optional<int> gcPercent;
};

// A refusal of the core, or of the network helper that hosts it: the English words and the code
// by which the window chooses what the user reads.
struct CoreRefusal {
    QString words;
    corelib::CoreErrorCode code = corelib::CoreErrorCode::Unspecified;
};

// A core call's refusal, raised with the core's words (as any StateError) and its code.
class CoreRefusalError : public StateError {
public:
    CoreRefusalError(QString words, corelib::CoreErrorCode code) : StateError(std::move(words)), m_code(code) { }
    corelib::CoreErrorCode code() const { return m_code; }

private:
    corelib::CoreErrorCode m_code;
};
// The code of a failure raised by a core call; Unspecified for any other failure.
corelib::CoreErrorCode coreErrorCodeOf(const std::exception_ptr &failure);

class WindowsXrayLibBindings {
public:
    using FreeFn = void (*)(char *);

    // The calling thread's binding, made now when there is none; null when the library is missing,
    // cannot be opened or lacks a required export.
    static std::shared_ptr<const WindowsXrayLibBindings> tryLoad();
    // The helper's client in the program's folder when it and the helper are there, else the
    // trimmed MIRVO_LIBXRAY_DLL when it names an existing file.
    static std::optional<QString> _defaultDllPath();
    static bool dllAvailable();
    // Some thread of this process asked for a binding since the last forgetCachedBindings(): with
    // the helper's client that started the network helper. Until then no engine of this process
    // runs, and what needs no capability is read without one.
    static bool bindingAsked();

    // Makes every thread bind afresh at its next call (a test swapping libraries).
    static void forgetCachedBindings();

    // A null pointer gives nothing and frees nothing; otherwise the UTF-8 text, and the pointer is
    // handed to `free` when given, also when it is not valid UTF-8 (which then raises).
    static std::optional<QString> readNativeString(char *pointer, FreeFn free);

    // Core start and stop: nothing on success; a CoreRefusalError with the core's error text and
    // code, or a StateError with the label ("RunXrayFromJSON", "StopXray") and ": empty response".
    // The start hands the engine's runtime its memory knobs.
    void runFromJSON(const QString &config, const QString &datDir, const QString &mphCachePath,
        const GoRuntimeEnv &runtime = {}) const;
    void stop() const;
    // The raw, still base64-wrapped answer, or nothing.
    std::optional<QString> xrayVersion() const;
    std::optional<QString> mirvoCoreBuild() const;

    bool setTunLimits() const;
    bool setMemoryLimitMb(qint64 megabytes) const;
    std::optional<QString> goMemoryDiag() const;
    bool forceGc() const;
    bool memoryApiAvailable() const { return m_memoryApiAvailable; }
    // Nothing on success, else the core's reason (or a fixed text when the export is absent).
    std::optional<QString> writeHeapProfile(const QString &path) const;

    std::optional<Json> tspuRawProbe(const Json &request) const;
    std::optional<Json> tspuProxyProbe(const Json &request) const;
    // The core's expvar document from its metrics listener on 127.0.0.1:`metricsPort`; nothing on
    // any failure.
    std::optional<QString> queryStatsRaw(int metricsPort) const;
    // Milliseconds through the proxy; nothing on any failure.
    std::optional<qint64> pingDelayMs(const QString &configPath, const QString &datDir, const QString &proxyUrl,
        int timeoutSeconds, const QString &testUrl) const;

    // Automatic mode: nothing when the library lacks the group. For the two setters an empty text
    // means accepted, any other text is the core's reason for refusing.
    bool autoApiAvailable() const { return m_mirvoAutoState != nullptr; }
    std::optional<QString> mirvoSetUplink(const QString &kind, const QString &id) const;
    std::optional<QString> mirvoSetCheckUrl(const QString &primary, const QString &fallbacks) const;
    std::optional<Json> mirvoAutoState() const;
    std::optional<Json> mirvoCheckRoute(const Json &request) const;

    // The core's account of its engine and capture (CGoMirvoCaptureState, plain JSON); nothing
    // when the library lacks the export or its answer is no JSON object.
    std::optional<Json> mirvoCaptureState() const;

    bool speedtestApiAvailable() const { return m_speedtestStart != nullptr; }
    std::optional<QString> speedtestStart(const QString &request) const;
    std::optional<QString> speedtestPoll() const;
    bool speedtestCancel() const;

    ~WindowsXrayLibBindings();
    WindowsXrayLibBindings(const WindowsXrayLibBindings &) = delete;
    WindowsXrayLibBindings &operator=(const WindowsXrayLibBindings &) = delete;

private:
    using TextFn = char *(*)();
    using TextArgFn = char *(*)(char *);
    using TextTwoArgsFn = char *(*)(char *, char *);
    using VoidFn = void (*)();
    using VoidInt32Fn = void (*)(qint32);
    using VoidInt64Fn = void (*)(qint64);

    WindowsXrayLibBindings() = default;
    static std::shared_ptr<const WindowsXrayLibBindings> bind(const QString &path);

    std::optional<QString> _readResponse(char *pointer) const;
    void _requireSuccess(char *pointer, const QString &label) const;
    QString _callTwoStrings(TextTwoArgsFn entry, const QString &a, const QString &b) const;
    std::optional<Json> _callJson(TextArgFn entry, const Json &request) const;
    std::optional<QString> callText(TextArgFn entry, const QByteArray &request) const;
    // "data" of a successful wrapped answer; nothing on any other answer or failure.
    std::optional<Json> callForData(TextArgFn entry, const QByteArray &request) const;
    static std::optional<Json> _decodeJsonObject(const std::optional<QString> &text);

    void *m_handle = nullptr;

    TextArgFn m_runFromJson = nullptr;
    TextFn m_stop = nullptr;
    TextFn m_version = nullptr;
    TextArgFn m_ping = nullptr;
    TextArgFn m_queryStats = nullptr;

    TextFn m_goMemoryDiag = nullptr;
    VoidInt64Fn m_setMemoryLimitMb = nullptr;
    VoidFn m_forceGc = nullptr;
    bool m_memoryApiAvailable = false;
    TextArgFn m_writeHeapProfile = nullptr;
    TextFn m_mirvoCoreBuild = nullptr;
    VoidInt32Fn m_setTcpBufMaxKb = nullptr;
    VoidInt32Fn m_setTcpMaxInFlight = nullptr;
    VoidInt32Fn m_setMaxUdpConns = nullptr;
    TextArgFn m_tspuRawProbe = nullptr;
    TextArgFn m_tspuProxyProbe = nullptr;
    FreeFn m_free = nullptr;
    TextTwoArgsFn m_mirvoSetUplink = nullptr;
    TextTwoArgsFn m_mirvoSetCheckUrl = nullptr;
    TextFn m_mirvoAutoState = nullptr;
    TextArgFn m_mirvoCheckRoute = nullptr;
    TextFn m_mirvoCaptureState = nullptr;
    TextArgFn m_speedtestStart = nullptr;
    TextFn m_speedtestPoll = nullptr;
    VoidFn m_speedtestCancel = nullptr;
};

} // namespace mirvo
