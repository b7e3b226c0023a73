/*
 * Starts, polls and cancels a speed test inside the core library, exchanging JSON texts with it. A
 * request passes from coreStart to the backend, which serialises it, calls the library and decodes
 * the reply; corePoll takes the same way back. Failures along that path become an ordinary answer
 * with an "error" member, so callers inspect answers rather than catch exceptions. A run counter
 * ties coreStart to closeAll, so that a cancelled start is not retried. The transport's HTTP-style
 * operations do nothing here.
 */
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"

#include "native/xray/windows_xray_lib_bindings.h"

namespace mirvo {

namespace {

// The optional has three states: empty means not asked yet, while a stored false is a real answer
// that is not asked again.
std::optional<bool> &coreCapableAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

Json noConnection()
{
    return Json {{"error", "no_connection"}};
}

} // namespace

bool speedtest41WindowsCoreCapable()
{
    std::optional<bool> &answer = coreCapableAnswer();
    if (!answer) {
        const std::shared_ptr<const WindowsXrayLibBindings> bindings = WindowsXrayLibBindings::tryLoad();
        // A library that does not load gives false, and that is kept like any other answer until
        // speedtest41ForgetCoreCapable clears it.
        answer = bindings && bindings->speedtestApiAvailable();
    }
    return *answer;
}

void speedtest41ForgetCoreCapable()
{
    coreCapableAnswer().reset();
}

QString speedtest41CoreError(const Json &answer)
{
    const Json *error = jsonMember(answer, "error");
    // A number or object under "error" reads as the empty text, so coreStart does not take such an
    // answer for "busy".
    return error && error->is_string() ? QString::fromStdString(error->get<std::string>()) : QString();
}

Json Speedtest41AndroidBackend::decode(const std::optional<QString> &text)
{
    if (!text)
        return noConnection();
    const std::optional<Json> decoded = parseJson(*text);
    // Valid JSON that is not an object, such as [1], is turned into the error as well, so callers
    // can look up members without checking the type.
    return decoded && decoded->is_object() ? *decoded : noConnection();
}

SpeedtestWindowsBackend::SpeedtestWindowsBackend(StartFn start, PollFn poll, CancelFn cancel, AvailableFn available)
    : m_start(std::move(start))
    , m_poll(std::move(poll))
    , m_cancel(std::move(cancel))
    , m_available(std::move(available))
{
}

std::shared_ptr<SpeedtestWindowsBackend> SpeedtestWindowsBackend::bound()
{
    // Each function looks the library up when called instead of holding it, so one that is missing
    // shows as an absent text, which decode turns into "no_connection". The capability check is
    // passed as a function, not as its value, so a forgotten answer is asked afresh here too.
    return std::make_shared<SpeedtestWindowsBackend>(
        [](const QString &request) -> std::optional<QString> {
            const std::shared_ptr<const WindowsXrayLibBindings> bindings = WindowsXrayLibBindings::tryLoad();
            return bindings ? bindings->speedtestStart(request) : std::nullopt;
        },
        []() -> std::optional<QString> {
            const std::shared_ptr<const WindowsXrayLibBindings> bindings = WindowsXrayLibBindings::tryLoad();
            return bindings ? bindings->speedtestPoll() : std::nullopt;
        },
        [] {
            if (const std::shared_ptr<const WindowsXrayLibBindings> bindings = WindowsXrayLibBindings::tryLoad())
                bindings->speedtestCancel();
        },
        speedtest41WindowsCoreCapable);
}

bool SpeedtestWindowsBackend::available()
{
    try {
        // An empty function means not available.
        return m_available && m_available();
    } catch (...) {
        return false;
    }
}

Json SpeedtestWindowsBackend::start(const Json &request)
{
    try {
        // Calling an empty function throws, and the handler below turns that into "no_connection"
        // as well.
        return Speedtest41AndroidBackend::decode(m_start(jsonCompact(request)));
    } catch (...) {
        return noConnection();
    }
}

Json SpeedtestWindowsBackend::poll()
{
    try {
        return Speedtest41AndroidBackend::decode(m_poll());
    } catch (...) {
        return noConnection();
    }
}

void SpeedtestWindowsBackend::cancel()
{
    try {
        m_cancel();
    } catch (...) {
    }
}

// The backend is used without a null check, so it must be set; a null clock is replaced by the
// system one.
Speedtest41CoreChannelTransport::Speedtest41CoreChannelTransport(
    std::shared_ptr<Speedtest41CoreBackend> backend, int busyRetries, std::chrono::milliseconds busyPause, std::shared_ptr<Clock> clock)
    : m_backend(std::move(backend))
    , m_busyRetries(busyRetries)
    , m_busyPause(busyPause)
    , m_clock(clock ? std::move(clock) : Clock::system())
{
}

std::shared_ptr<Speedtest41CoreChannelTransport> Speedtest41CoreChannelTransport::forPlatform()
{
    // Callers must handle a null result. windows() makes no such check, so a transport taken from
    // it directly should be asked coreAvailable.
    return speedtest41WindowsCoreCapable() ? windows() : nullptr;
}

std::shared_ptr<Speedtest41CoreChannelTransport> Speedtest41CoreChannelTransport::windows()
{
    return std::make_shared<Speedtest41CoreChannelTransport>(SpeedtestWindowsBackend::bound());
}

bool Speedtest41CoreChannelTransport::coreAvailable()
{
    return m_backend->available();
}

QCoro::Task<Json> Speedtest41CoreChannelTransport::coreStart(Json request)
{
    const qint64 counter = m_runCounter;
    Json answer = m_backend->start(request);
    // With the defaults of 6 retries and 150 ms, a core that stays busy is asked 7 times over at
    // least 900 ms, and its last "busy" answer is returned. Any other answer, an error included,
    // ends the loop at once.
    for (int i = 0; i < m_busyRetries && speedtest41CoreError(answer) == QLatin1String("busy"); ++i) {
        // The local copy keeps the clock alive while the coroutine is suspended. The transport
        // must outlive the wait too, as its counter is read right after.
        const std::shared_ptr<Clock> clock = m_clock;
        co_await clock->sleep(m_busyPause);
        // closeAll was called during the pause. Asking again would start a run after its
        // cancellation, so the earlier "busy" answer is returned instead.
        if (m_runCounter != counter)
            break;
        answer = m_backend->start(request);
    }
    co_return answer;
}

Json Speedtest41CoreChannelTransport::corePoll()
{
    return m_backend->poll();
}

QCoro::Task<std::optional<QString>> Speedtest41CoreChannelTransport::getText(QUrl, std::chrono::milliseconds)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> Speedtest41CoreChannelTransport::exitIp(Speedtest41Source, std::chrono::milliseconds)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> Speedtest41CoreChannelTransport::pingMs(Speedtest41Source, std::chrono::milliseconds)
{
    co_return std::nullopt;
}

QCoro::Task<void> Speedtest41CoreChannelTransport::run(
    Speedtest41Source, Speedtest41Dir, int, std::chrono::milliseconds, ByteCallback, StatusCallback)
{
    // Completes at once without calling either callback; progress comes from corePoll.
    co_return;
}

void Speedtest41CoreChannelTransport::closeAll()
{
    // Cancelling reaches only the core, so the counter is what stops a coreStart waiting between
    // retries. A later coreStart takes the new value and runs normally.
    ++m_runCounter;
    m_backend->cancel();
}

} // namespace mirvo
