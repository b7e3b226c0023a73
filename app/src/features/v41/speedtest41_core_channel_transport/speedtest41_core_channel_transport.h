#pragma once

// A speed test run by the core library itself: the app hands it a request naming the outbound
// to measure through and the source, then polls its progress; the test traffic never passes
// through the app. The calls answer at once (the core measures on its own threads), so they are
// made on the main thread. Any missing library, export or readable answer reads as the core's
// "no_connection".

#include "core/clock.h"
#include "core/json.h"
#include "features/v41/speedtest41_controller/speedtest41_transport.h"

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

// Whether the core library loads and offers the speed-test group; asked once per process and
// kept, a "no" included.
bool speedtest41WindowsCoreCapable();
// Forgets that answer (tests swapping libraries).
void speedtest41ForgetCoreCapable();

class Speedtest41CoreBackend {
public:
    virtual ~Speedtest41CoreBackend() = default;
    virtual bool available() = 0;
    virtual Json start(const Json &request) = 0;
    virtual Json poll() = 0;
    virtual void cancel() = 0;
};

// The "error" of a core answer when it is a text, else the empty text.
QString speedtest41CoreError(const Json &answer);

// The decoder of every core answer: a JSON object as it stands, anything else {"error": "no_connection"}.
struct Speedtest41AndroidBackend {
    static Json decode(const std::optional<QString> &text);
};

// The backend over the core library's exports.
class SpeedtestWindowsBackend final : public Speedtest41CoreBackend {
public:
    using StartFn = std::function<std::optional<QString>(const QString &request)>;
    using PollFn = std::function<std::optional<QString>()>;
    using CancelFn = std::function<void()>;
    using AvailableFn = std::function<bool()>;

    SpeedtestWindowsBackend(StartFn start, PollFn poll, CancelFn cancel, AvailableFn available);
    // Bound to the library the process loads.
    static std::shared_ptr<SpeedtestWindowsBackend> bound();

    bool available() override;
    Json start(const Json &request) override;
    Json poll() override;
    void cancel() override;

private:
    StartFn m_start;
    PollFn m_poll;
    CancelFn m_cancel;
    AvailableFn m_available;
};

class Speedtest41CoreChannelTransport final : public Speedtest41Transport {
public:
    static constexpr int kBusyRetries = 6;
    static constexpr std::chrono::milliseconds kBusyPause {150};

    explicit Speedtest41CoreChannelTransport(std::shared_ptr<Speedtest41CoreBackend> backend, int busyRetries = kBusyRetries,
        std::chrono::milliseconds busyPause = kBusyPause, std::shared_ptr<Clock> clock = Clock::system());

    // The core's transport when the core can measure, else none.
    static std::shared_ptr<Speedtest41CoreChannelTransport> forPlatform();
    static std::shared_ptr<Speedtest41CoreChannelTransport> windows();

    bool coreAvailable();
    // The start answer; a "busy" core is asked again a few times unless closeAll comes in between.
    QCoro::Task<Json> coreStart(Json request);
    Json corePoll();

    // The core measures by itself: nothing here goes over HTTP.
    QCoro::Task<std::optional<QString>> getText(QUrl uri, std::chrono::milliseconds timeout) override;
    QCoro::Task<std::optional<QString>> exitIp(Speedtest41Source source, std::chrono::milliseconds timeout) override;
    QCoro::Task<std::optional<qint64>> pingMs(Speedtest41Source source, std::chrono::milliseconds timeout) override;
    QCoro::Task<void> run(Speedtest41Source source, Speedtest41Dir dir, int streams, std::chrono::milliseconds connectTimeout,
        ByteCallback onBytes, StatusCallback onStatus) override;
    // Cancels the core's run.
    void closeAll() override;

private:
    std::shared_ptr<Speedtest41CoreBackend> m_backend;
    int m_busyRetries;
    std::chrono::milliseconds m_busyPause;
    std::shared_ptr<Clock> m_clock;
    qint64 m_runCounter = 0;
};

} // namespace mirvo
