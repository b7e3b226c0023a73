/*
 * Loads the core's C interface with dlopen() and wraps its entry points in typed methods.
 * tryLoad() finds a library and bind() resolves its symbols; each thread then keeps its binding
 * until the shared generation counter moves on. Requests go out as C strings the program owns, and
 * each string that comes back passes through _readResponse(), which copies it and returns the
 * buffer to the library's own free function. Run and stop throw when the core refuses, while the
 * probe, ping and statistics calls answer nothing instead.
 */
#include "native/xray/windows_xray_lib_bindings.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/windows_xray_logs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mirvo {

namespace {

// Bumped to make every thread's cached binding stale.
std::atomic<quint64> bindingGeneration {0};
// The generation in which a binding was last asked for.
std::atomic<quint64> askedGeneration {~quint64(0)};

// The generation under which the binding was loaded. It is compared with the shared counter, so
// making bindings stale needs no access to other threads' values.
struct CachedBinding {
    std::shared_ptr<const WindowsXrayLibBindings> binding;
    quint64 generation = 0;
};

thread_local CachedBinding cachedBinding;

// A request string owned by the program, released when the call is over, however it ended.
class NativeString {
public:
    // Copies the bytes and adds the terminator C code needs: 5 bytes take 6, with the zero at
    // index 5. A zero byte inside the input would end the string early for the core.
    explicit NativeString(const QByteArray &bytes)
    {
        m_data = static_cast<char *>(std::malloc(size_t(bytes.size()) + 1));
        if (!m_data)
            throw std::bad_alloc();
        std::memcpy(m_data, bytes.constData(), size_t(bytes.size()));
        m_data[bytes.size()] = '\0';
    }
    ~NativeString() { std::free(m_data); }
    NativeString(const NativeString &) = delete;
    NativeString &operator=(const NativeString &) = delete;
    char *get() const { return m_data; }

private:
    char *m_data = nullptr;
};

// The request form of the run, ping and probe calls: base64 of compact JSON. mirvoCheckRoute()
// sends its JSON without this wrapping.
QByteArray wrappedRequest(const Json &request)
{
    return base64Encode(jsonCompactBytes(request)).toLatin1();
}

// The decoded answer envelope; raises FormatException when it is not base64 of a JSON object.
Json decodeEnvelope(const QString &answer)
{
    // For example "eyJzdWNjZXNzIjp0cnVlfQ==" decodes to {"success":true}. Each of the three steps
    // has its own message, so the error tells which layer was broken.
    const auto bytes = base64DecodeStrict(answer);
    if (!bytes)
        throw FormatException(QStringLiteral("Invalid base64 in the core's answer"));
    const auto text = decodeUtf8Strict(*bytes);
    if (!text)
        throw FormatException(QStringLiteral("Invalid UTF-8 in the core's answer"));
    const auto object = parseJsonObject(*text);
    if (!object)
        throw FormatException(QStringLiteral("The core's answer is not a JSON object"));
    return *object;
}

// Only the boolean true counts; a missing member, the number 1 or the text "true" is a refusal.
bool succeeded(const Json &envelope)
{
    const Json *success = jsonMember(envelope, "success");
    return success && success->is_boolean() && success->get<bool>();
}

// The network helper's client exports every core call and says which of them the helper's core
// library lacks: those are missing here as they are there.
template<typename Fn> Fn lookup(void *handle, const char *name)
{
    using HasFn = int (*)(const char *);
    // In the helper's client an exported name proves nothing, so its own answer goes first. A
    // library without MirvoCoreHelperHas is judged by dlsym() alone. Either way a missing call
    // comes out as null, which bind() and the methods test for.
    if (const auto has = reinterpret_cast<HasFn>(dlsym(handle, "MirvoCoreHelperHas")); has && !has(name))
        return nullptr;
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

} // namespace

std::optional<QString> WindowsXrayLibBindings::_defaultDllPath()
{
    // The program's folder holds the core library for the network helper, which hosts it: the
    // window binds the helper's client and never maps the core itself.
    const QDir program(windowsXrayBundleDirectory());
    const QString client = program.filePath(QString::fromLatin1(kCoreHelperClientFileName));
    if (QFileInfo(client).isFile() && QFileInfo(program.filePath(QString::fromLatin1(kCoreHelperFileName))).isFile())
        return client;
    // Reached only when the program's folder lacks one of the two files, so the variable does not
    // override a complete bundle. A value that names no file counts as unset.
    const QString variable = trimText(qEnvironmentVariable(kCoreLibraryPathVariable));
    if (!variable.isEmpty() && QFileInfo(variable).isFile())
        return variable;
    return std::nullopt;
}

std::shared_ptr<const WindowsXrayLibBindings> WindowsXrayLibBindings::tryLoad()
{
    // Read once and used to the end. If forgetCachedBindings() moves the counter from 3 to 4
    // during the load, the binding is stored under 3 and the next call finds it stale.
    const quint64 generation = bindingGeneration.load();
    if (cachedBinding.binding && cachedBinding.generation == generation)
        return cachedBinding.binding;
    cachedBinding = {};
    askedGeneration = generation;
    const auto path = _defaultDllPath();
    if (!path)
        return nullptr;
    auto binding = bind(*path);
    // A failure is not kept, so the next call searches again and finds a library put in place
    // meanwhile.
    if (binding)
        cachedBinding = {binding, generation};
    return binding;
}

// Answers by really binding: the first call on a thread loads the library, and a later tryLoad()
// there takes it from the cache.
bool WindowsXrayLibBindings::dllAvailable()
{
    return tryLoad() != nullptr;
}

// The two counters start apart, so this is false until the first tryLoad(), and false again after
// forgetCachedBindings(). An attempt that failed to load counts as asked.
bool WindowsXrayLibBindings::bindingAsked()
{
    return askedGeneration.load() == bindingGeneration.load();
}

// Only the counter moves; each thread drops its own binding at its next tryLoad(). Bindings
// already handed out keep working, since the destructor does not unload the library.
void WindowsXrayLibBindings::forgetCachedBindings()
{
    ++bindingGeneration;
}

std::shared_ptr<const WindowsXrayLibBindings> WindowsXrayLibBindings::bind(const QString &path)
{
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from resolving references of libraries loaded later.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    std::shared_ptr<WindowsXrayLibBindings> b(new WindowsXrayLibBindings);
    b->m_handle = handle;
    b->m_runFromJson = lookup<TextArgFn>(handle, "CGoRunXrayFromJSON");
    b->m_stop = lookup<TextFn>(handle, "CGoStopXray");
    b->m_version = lookup<TextFn>(handle, "CGoXrayVersion");
    b->m_ping = lookup<TextArgFn>(handle, "CGoPing");
    b->m_queryStats = lookup<TextArgFn>(handle, "CGoQueryStats");
    // These five are required, so the methods built on them call them without a null test. Every
    // pointer bound below is optional and must be tested before use.
    if (!b->m_runFromJson || !b->m_stop || !b->m_version || !b->m_ping || !b->m_queryStats) {
        // Nothing of a library that cannot be used stays mapped into the process.
        dlclose(handle);
        return nullptr;
    }

    // Memory group: what was found before the first miss stays bound.
    if ((b->m_goMemoryDiag = lookup<TextFn>(handle, "CGoGoMemoryDiag"))
        && (b->m_setMemoryLimitMb = lookup<VoidInt64Fn>(handle, "CGoSetMemoryLimitMB"))
        && (b->m_forceGc = lookup<VoidFn>(handle, "CGoForceGC")))
        b->m_memoryApiAvailable = true;
    b->m_writeHeapProfile = lookup<TextArgFn>(handle, "CGoWriteHeapProfile");
    b->m_mirvoCoreBuild = lookup<TextFn>(handle, "CGoMirvoCoreBuild");
    // TUN limits: the same rule; only all three together are ever called.
    if ((b->m_setTcpBufMaxKb = lookup<VoidInt32Fn>(handle, "CGoSetTCPBufMaxKB"))
        && (b->m_setTcpMaxInFlight = lookup<VoidInt32Fn>(handle, "CGoSetTCPMaxInFlight")))
        b->m_setMaxUdpConns = lookup<VoidInt32Fn>(handle, "CGoSetMaxUDPConns");
    b->m_tspuRawProbe = lookup<TextArgFn>(handle, "CGoTspuRawProbe");
    b->m_tspuProxyProbe = lookup<TextArgFn>(handle, "CGoTspuProxyProbe");
    // May be null; readNativeString() then skips the freeing.
    b->m_free = lookup<FreeFn>(handle, "CGoFree");

    // Automatic mode and the speed test are bound whole or not at all.
    const auto setUplink = lookup<TextTwoArgsFn>(handle, "CGoMirvoSetUplink");
    const auto setCheckUrl = lookup<TextTwoArgsFn>(handle, "CGoMirvoSetCheckURL");
    const auto autoState = lookup<TextFn>(handle, "CGoMirvoAutoState");
    const auto checkRoute = lookup<TextArgFn>(handle, "CGoMirvoCheckRoute");
    // The lookups go into locals first so that the members are never half set: one of them being
    // non-null means all four are.
    if (setUplink && setCheckUrl && autoState && checkRoute) {
        b->m_mirvoSetUplink = setUplink;
        b->m_mirvoSetCheckUrl = setCheckUrl;
        b->m_mirvoAutoState = autoState;
        b->m_mirvoCheckRoute = checkRoute;
    }
    b->m_mirvoCaptureState = lookup<TextFn>(handle, "CGoMirvoCaptureState");
    const auto speedStart = lookup<TextArgFn>(handle, "CGoSpeedtestStart");
    const auto speedPoll = lookup<TextFn>(handle, "CGoSpeedtestPoll");
    const auto speedCancel = lookup<VoidFn>(handle, "CGoSpeedtestCancel");
    if (speedStart && speedPoll && speedCancel) {
        b->m_speedtestStart = speedStart;
        b->m_speedtestPoll = speedPoll;
        b->m_speedtestCancel = speedCancel;
    }
    return b;
}

// The library stays loaded until the process ends: other threads' bindings and a stop still
// running on a worker may be inside it.
WindowsXrayLibBindings::~WindowsXrayLibBindings() = default;

// Rethrowing is how the type behind an exception_ptr can be inspected. The pointer must hold an
// exception, as rethrowing a null one is undefined.
corelib::CoreErrorCode coreErrorCodeOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CoreRefusalError &e) {
        return e.code();
    } catch (...) {
        return corelib::CoreErrorCode::Unspecified;
    }
}

// Takes over the pointer: the caller must not use it afterwards. Null gives nothing, while ""
// gives an empty string, and callers rely on the difference.
std::optional<QString> WindowsXrayLibBindings::readNativeString(char *pointer, FreeFn free)
{
    if (!pointer)
        return std::nullopt;
    // The text is copied before the buffer is freed, and the buffer is freed before bad UTF-8
    // raises, so the error path releases it too.
    const auto text = decodeUtf8Strict(QByteArray(pointer));
    if (free)
        free(pointer);
    if (!text)
        throw FormatException(QStringLiteral("Invalid UTF-8 in a string returned by the core"));
    return text;
}

std::optional<QString> WindowsXrayLibBindings::_readResponse(char *pointer) const
{
    return readNativeString(pointer, m_free);
}

void WindowsXrayLibBindings::_requireSuccess(char *pointer, const QString &label) const
{
    const auto answer = _readResponse(pointer);
    // No answer at all is a StateError without a code, kept apart from CoreRefusalError, which
    // means that the core answered and said no.
    if (!answer || answer->isEmpty())
        throw StateError(label + QStringLiteral(": empty response"));
    const Json envelope = decodeEnvelope(*answer);
    if (succeeded(envelope))
        return;
    const Json *error = jsonMember(envelope, "error");
    // The label is the fallback message: {"success":false} as the answer to stop() raises
    // "StopXray" with the code Unspecified.
    QString message = error && !error->is_null() ? jsonTextForm(*error).trimmed() : label;
    if (message.isEmpty())
        message = label;
    const Json *code = jsonMember(envelope, "code");
    throw CoreRefusalError(message,
        code && code->is_string() ? corelib::coreErrorCodeNamed(code->get<std::string>())
                                  : corelib::CoreErrorCode::Unspecified);
}

// Sends both texts as plain UTF-8. A null answer becomes an empty string here, so nothing returned
// by mirvoSetUplink() or mirvoSetCheckUrl() means just one thing: the entry point is missing.
QString WindowsXrayLibBindings::_callTwoStrings(TextTwoArgsFn entry, const QString &a, const QString &b) const
{
    const NativeString first(a.toUtf8());
    const NativeString second(b.toUtf8());
    return _readResponse(entry(first.get(), second.get())).value_or(QString());
}

// The entry must not be null; callers with an optional one test it first. The request stays
// allocated until the answer has been read.
std::optional<QString> WindowsXrayLibBindings::callText(TextArgFn entry, const QByteArray &request) const
{
    const NativeString native(request);
    return _readResponse(entry(native.get()));
}

// Refusal, broken envelope, missing data and exceptions all end as nothing, so a caller cannot
// learn the reason. Use _requireSuccess() where the reason matters.
std::optional<Json> WindowsXrayLibBindings::callForData(TextArgFn entry, const QByteArray &request) const
{
    try {
        const auto answer = callText(entry, request);
        if (!answer || answer->isEmpty())
            return std::nullopt;
        const Json envelope = decodeEnvelope(*answer);
        const Json *data = jsonMember(envelope, "data");
        if (succeeded(envelope) && data)
            return *data;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<Json> WindowsXrayLibBindings::_callJson(TextArgFn entry, const Json &request) const
{
    if (!entry)
        return std::nullopt;
    // wrappedRequest() runs before callForData() enters its own try, so a request that cannot be
    // written out is caught here.
    try {
        auto data = callForData(entry, wrappedRequest(request));
        if (data && data->is_object())
            return data;
    } catch (...) {
    }
    return std::nullopt;
}

// For answers that are bare JSON, without base64 and without the success envelope.
std::optional<Json> WindowsXrayLibBindings::_decodeJsonObject(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return parseJsonObject(*text);
}

void WindowsXrayLibBindings::runFromJSON(
    const QString &config, const QString &datDir, const QString &mphCachePath, const GoRuntimeEnv &runtime) const
{
    // The configuration travels as a string inside the request, not as a nested object, so the
    // core gets its text as it was given.
    Json request = {{"datDir", toStdString(datDir)}, {"mphCachePath", toStdString(mphCachePath)},
        {"configJSON", toStdString(config)}};
    // An unset limit leaves its key out altogether; no zero or default is sent in its place.
    if (runtime.memoryLimitMb)
        request["goMemoryLimitMiB"] = *runtime.memoryLimitMb;
    if (runtime.gcPercent)
        request["goGcPercent"] = *runtime.gcPercent;
    const NativeString native(wrappedRequest(request));
    _requireSuccess(m_runFromJson(native.get()), QStringLiteral("RunXrayFromJSON"));
}

void WindowsXrayLibBindings::stop() const
{
    _requireSuccess(m_stop(), QStringLiteral("StopXray"));
}

std::optional<QString> WindowsXrayLibBindings::xrayVersion() const
{
    return _readResponse(m_version());
}

std::optional<QString> WindowsXrayLibBindings::mirvoCoreBuild() const
{
    if (!m_mirvoCoreBuild)
        return std::nullopt;
    const auto text = _readResponse(m_mirvoCoreBuild());
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

bool WindowsXrayLibBindings::setTunLimits() const
{
    // All three are tested because bind() stops at the first miss and keeps what it found before:
    // the first pointer may be set while the second is null. Either every limit is applied or
    // none.
    if (!m_setTcpBufMaxKb || !m_setTcpMaxInFlight || !m_setMaxUdpConns)
        return false;
    m_setTcpBufMaxKb(4096);
    m_setTcpMaxInFlight(2048);
    m_setMaxUdpConns(4096);
    return true;
}

// Tests its own pointer and not the whole memory group: a library that lacks only CGoForceGC still
// has its limit set.
bool WindowsXrayLibBindings::setMemoryLimitMb(qint64 megabytes) const
{
    if (!m_setMemoryLimitMb)
        return false;
    m_setMemoryLimitMb(megabytes);
    return true;
}

std::optional<QString> WindowsXrayLibBindings::goMemoryDiag() const
{
    if (!m_goMemoryDiag)
        return std::nullopt;
    return _readResponse(m_goMemoryDiag());
}

bool WindowsXrayLibBindings::forceGc() const
{
    if (!m_forceGc)
        return false;
    m_forceGc();
    return true;
}

// Reads the other way round from its neighbours: nothing means the core reported no trouble, and a
// text is the reason for a failure.
std::optional<QString> WindowsXrayLibBindings::writeHeapProfile(const QString &path) const
{
    if (!m_writeHeapProfile)
        return QString::fromLatin1(kCoreLibraryFileName) + QStringLiteral(" without CGoWriteHeapProfile");
    const auto answer = callText(m_writeHeapProfile, path.toUtf8());
    if (!answer || answer->trimmed().isEmpty())
        return std::nullopt;
    return answer->trimmed();
}

std::optional<Json> WindowsXrayLibBindings::tspuRawProbe(const Json &request) const
{
    return _callJson(m_tspuRawProbe, request);
}

std::optional<Json> WindowsXrayLibBindings::tspuProxyProbe(const Json &request) const
{
    return _callJson(m_tspuProxyProbe, request);
}

std::optional<QString> WindowsXrayLibBindings::queryStatsRaw(int metricsPort) const
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/debug/vars").arg(metricsPort);
    // The request is base64 of the bare URL, not of JSON. The data must be a string and is handed
    // on undecoded.
    const auto data = callForData(m_queryStats, base64Encode(url.toUtf8()).toLatin1());
    if (!data || !data->is_string())
        return std::nullopt;
    return fromStdString(data->get<std::string>());
}

std::optional<qint64> WindowsXrayLibBindings::pingDelayMs(const QString &configPath, const QString &datDir,
    const QString &proxyUrl, int timeoutSeconds, const QString &testUrl) const
{
    const Json request = {{"datDir", toStdString(datDir)}, {"configPath", toStdString(configPath)},
        {"timeout", timeoutSeconds}, {"url", toStdString(testUrl)}, {"proxy", toStdString(proxyUrl)}};
    const auto data = callForData(m_ping, wrappedRequest(request));
    // Nothing stands for a failed call as well as for data that jsonWhole() does not accept.
    return data ? jsonWhole(*data) : std::nullopt;
}

std::optional<QString> WindowsXrayLibBindings::mirvoSetUplink(const QString &kind, const QString &id) const
{
    if (!m_mirvoSetUplink)
        return std::nullopt;
    return _callTwoStrings(m_mirvoSetUplink, kind, id);
}

std::optional<QString> WindowsXrayLibBindings::mirvoSetCheckUrl(const QString &primary, const QString &fallbacks) const
{
    if (!m_mirvoSetCheckUrl)
        return std::nullopt;
    return _callTwoStrings(m_mirvoSetCheckUrl, primary, fallbacks);
}

std::optional<Json> WindowsXrayLibBindings::mirvoAutoState() const
{
    if (!m_mirvoAutoState)
        return std::nullopt;
    // Reading the answer is not guarded here: invalid UTF-8 raises FormatException, while text
    // that is not a JSON object gives nothing.
    return _decodeJsonObject(_readResponse(m_mirvoAutoState()));
}

std::optional<Json> WindowsXrayLibBindings::mirvoCheckRoute(const Json &request) const
{
    if (!m_mirvoCheckRoute)
        return std::nullopt;
    return _decodeJsonObject(callText(m_mirvoCheckRoute, jsonCompactBytes(request)));
}

std::optional<Json> WindowsXrayLibBindings::mirvoCaptureState() const
{
    if (!m_mirvoCaptureState)
        return std::nullopt;
    return _decodeJsonObject(_readResponse(m_mirvoCaptureState()));
}

// Request and answer pass through as plain text; the caller writes the one and interprets the
// other.
std::optional<QString> WindowsXrayLibBindings::speedtestStart(const QString &request) const
{
    if (!m_speedtestStart)
        return std::nullopt;
    return callText(m_speedtestStart, request.toUtf8());
}

std::optional<QString> WindowsXrayLibBindings::speedtestPoll() const
{
    if (!m_speedtestPoll)
        return std::nullopt;
    return _readResponse(m_speedtestPoll());
}

// True says that the cancel call was made, not that a test was running or has ended.
bool WindowsXrayLibBindings::speedtestCancel() const
{
    if (!m_speedtestCancel)
        return false;
    m_speedtestCancel();
    return true;
}

} // namespace mirvo
