/*
 * Carries the core through start, retry and stop as coroutines whose state stays on one thread,
 * while the calls that may block in the core run on a small pool of workers. A start stops
 * whatever is held, then `_startOnce()` clears leftovers and repeats `_runCore()` until the data
 * plane is up or the failure is not worth another try. The two directions meet in shared members:
 * `m_bindings` tells a stop that there is a core to take down, `m_stopsAsked` tells a start that a
 * stop overtook it, and `m_stopInFlight` with `m_stopStuck` keeps new starts out. These flags are
 * set and cleared around each `co_await`, so the order of those lines matters.
 */
#include "native/xray/windows_xray_lib_tunnel.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/signal_wait.h"
#include "diagnostics/log_sanitizer.h"
#include "native/xray/windows_wintun.h"
#include "native/xray/windows_xray_logs.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QPromise>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThreadPool>
#include <QtConcurrent>

#include <chrono>
#include <utility>

namespace mirvo {

const QString WindowsXrayLibTunnel::kMapCacheFileName = QStringLiteral("xray_geodata.mph.cache");

namespace {

using namespace std::chrono_literals;

// These texts are compared as well as shown: `retryClassOf()` looks for `kDataplaneMissingError`
// inside a failure's text, while `kStoppedWhileStarting` matches no retry class and so ends a
// start at once.
const QString kStopStuckError = QStringLiteral("libxray_stop_stuck_restart_required");
const QString kMissingLibraryError = QStringLiteral("missing_libxray_dll");
const QString kDataplaneMissingError = QStringLiteral("wintun_dataplane_missing");
const QString kStoppedWhileStarting = QStringLiteral("stopped while it started");

enum class RetryClass { none, wintun, busy };

// Decides from the text alone whether another attempt makes sense. It searches rather than
// compares because `failureText()` puts a prefix in front: "Bad state: wintun_dataplane_missing"
// is `wintun`, "Bad state: listen: Address already in use" is `busy` after lowercasing, and other
// text is `none`, which ends the start.
RetryClass retryClassOf(const QString &text)
{
    if (text.contains(kDataplaneMissingError))
        return RetryClass::wintun;
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("cannot create a file when that file already exists"))
        || lower.contains(QLatin1String("address already in use")) || lower.contains(QLatin1String("already in use")))
        return RetryClass::busy;
    return RetryClass::none;
}

// An `exception_ptr` shows its type only when rethrown. A `CoreRefusalError` counts too, being a
// `StateError`, so the core's own refusals can reach the retry check. The pointer must not be
// null.
bool isStateError(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StateError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Runs on a worker thread, which binds the library itself: nothing is shared with the caller.
// Nothing on success, else the failure's text.
std::optional<QString> _stopCoreInIsolate()
{
    try {
        const auto binding = WindowsXrayLibBindings::tryLoad();
        if (!binding)
            throw StateError(kMissingLibraryError);
        binding->stop();
        return std::nullopt;
    } catch (...) {
        // The failure leaves as text, not as an exception, so reading the worker's result in
        // `stop()` does not throw.
        return WindowsXrayLibTunnel::failureText(std::current_exception());
    }
}

// The start runs here too, so that the core can be stopped while it starts.
std::exception_ptr _runCoreInIsolate(
    const QString &configuration, const QString &dataDir, const QString &mapCachePath, const GoRuntimeEnv &runtime)
{
    try {
        const auto binding = WindowsXrayLibBindings::tryLoad();
        if (!binding)
            throw StateError(kMissingLibraryError);
        binding->runFromJSON(configuration, dataDir, mapCachePath, runtime);
        // A null pointer means the core came up. Failures are returned, not thrown, so that
        // `_runCore()` gets past its `co_await` and clears `m_startInFlight` in both cases.
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// The threads that start and stop the core, apart from the shared pool: a stop must never wait
// behind a sweep of pings there. Never destroyed: a stop given up at exit may still be running.
QThreadPool *coreCallPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        // More than one thread is needed: a stop has to reach the core while a start is still
        // inside it, and with a single thread it would queue behind that start.
        made->setMaxThreadCount(4);
        return made;
    }();
    return pool;
}

// A missing or blank record gives nothing. Sanitising happens here, on reading; the stored record
// keeps the raw text.
std::optional<QString> trimmedSanitized(const std::optional<QString> &record)
{
    if (!record)
        return std::nullopt;
    const QString trimmed = record->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return LogSanitizer::sanitize(trimmed);
}

} // namespace

WindowsXrayLibTunnel::WindowsXrayLibTunnel(QObject *parent) : QObject(parent) { }

WindowsXrayLibTunnel::~WindowsXrayLibTunnel() = default;

// Handlers are tried from top to bottom, so a wider type has to stay below a narrower one or the
// prefix is lost. A `CoreRefusalError` with the words "bad config" becomes "Bad state: bad
// config".
QString WindowsXrayLibTunnel::failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StateError &e) {
        return QStringLiteral("Bad state: ") + e.message();
    } catch (const FormatException &e) {
        return QStringLiteral("FormatException: ") + e.message();
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void WindowsXrayLibTunnel::_diag(const QString &message) const
{
    WindowsXrayLogs::appendDiagNow(message);
}

bool WindowsXrayLibTunnel::prepare() const
{
    return WindowsXrayLibBindings::dllAvailable();
}

std::optional<QString> WindowsXrayLibTunnel::peekStartupError() const
{
    return trimmedSanitized(m_startupError);
}

// The record is cleared even when it was blank, so a second call gives nothing until another
// failure is recorded.
std::optional<QString> WindowsXrayLibTunnel::consumeStartupError()
{
    auto error = trimmedSanitized(m_startupError);
    m_startupError.reset();
    return error;
}

// Both routes come down to `stop()` followed by `_startOnce()`; a reload asked for without a
// running core simply takes the lower one. The leading stop also counts against an older start
// that is still inside the core, which then fails as stopped.
QCoro::Task<void> WindowsXrayLibTunnel::start(QString config, bool reload)
{
    if (reload && m_isRunning && m_bindings) {
        auto reloaded = reloadConfig(config);
        co_await reloaded;
        co_return;
    }
    auto stopped = stop();
    co_await stopped;
    auto started = _startOnce(config);
    co_await started;
}

QCoro::Task<void> WindowsXrayLibTunnel::reloadConfig(QString config)
{
    _diag(QStringLiteral("reload config → full restart"));
    auto stopped = stop();
    co_await stopped;
    auto started = _startOnce(config);
    co_await started;
}

// One start with its retries. The refusals come first, before any member is changed, so a refused
// start leaves the state of the earlier core as it was.
QCoro::Task<void> WindowsXrayLibTunnel::_startOnce(QString config)
{
    if (m_startsRefused)
        throw StateError(kStoppedWhileStarting);
    // `stop()` also returns when its guard ran out, so having awaited it does not prove that the
    // core is gone; this flag does the telling.
    if (m_stopStuck) {
        _diag(QStringLiteral("start refused: previous stop is still stuck"));
        throw StateError(kStopStuckError);
    }
    // Still set when the awaited `stop()` gave up waiting for another one, or when a new stop
    // began meanwhile. Callers get the same error as for a stuck stop.
    if (m_stopInFlight) {
        _diag(QStringLiteral("start refused: previous stop is still tearing down"));
        throw StateError(kStopStuckError);
    }
    const auto binding = WindowsXrayLibBindings::tryLoad();
    if (!binding)
        throw StateError(kMissingLibraryError);

    // Held before the first wait, so that a `stop()` arriving during the start finds a binding and
    // takes the full path instead of its early return.
    m_bindings = binding;
    m_startupError.reset();
    m_isRunning = false;
    m_metricsPort.reset();
    m_bindIpv4.reset();
    m_trafficSession.carryStoppedCore();

    _diag(QStringLiteral("start: waiting for leftovers to clear"));
    // A configuration without a usable metrics port skips the port waits. The wait itself does not
    // fail: a port that stays busy is only logged, and the start goes on.
    const std::optional<int> metricsPort = _metricsPortOf(config);
    if (metricsPort) {
        auto portFree = _waitLoopbackPortFree(*metricsPort, QStringLiteral("pre-start"));
        co_await portFree;
    }
    auto prepared = _prepareWintunForStart(QStringLiteral("pre-start"));
    co_await prepared;

    // The exception is carried out of the handler because C++ forbids `co_await` inside a `catch`
    // block, and the cleanup below has to wait.
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto run = _runCore(binding, config);
            co_await run;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isStateError(failure))
            std::rethrow_exception(failure);
        const QString text = failureText(failure);
        const RetryClass retryClass = retryClassOf(text);
        // With `kAttempts` at 3, failures of attempts 1 and 2 may be retried, while the third is
        // raised whatever its class.
        if (attempt >= kAttempts || retryClass == RetryClass::none) {
            _diag(QStringLiteral("start failed on attempt %1/%2: %3").arg(attempt).arg(kAttempts).arg(text));
            std::rethrow_exception(failure);
        }
        const QString classWord = retryClass == RetryClass::wintun ? QStringLiteral("wintun") : QStringLiteral("busy");
        _diag(QStringLiteral("retry %1/%2 (%3) → teardown+prepare: %4").arg(attempt).arg(kAttempts).arg(classWord, text));
        auto released = releaseFailedCore(binding);
        co_await released;
        // Only a `busy` failure can come from the port, so a `wintun` retry goes straight on to
        // the adapter.
        if (retryClass == RetryClass::busy && metricsPort) {
            auto waited = _waitLoopbackPortFree(*metricsPort, QStringLiteral("retry"));
            co_await waited;
        }
        auto again = _prepareWintunForStart(QStringLiteral("retry %1").arg(attempt));
        co_await again;
        // `releaseFailedCore()` let go of the binding; the next attempt needs it held again, for a
        // stop to find and for the running state to rest on.
        m_bindings = binding;
    }
}

QCoro::Task<void> WindowsXrayLibTunnel::_runCore(std::shared_ptr<const WindowsXrayLibBindings> binding, QString config)
{
    auto rotated = WindowsXrayLogs::rotateIfNeeded();
    co_await rotated;
    auto injected = WindowsXrayLogs::injectLogPaths(config);
    const QString configuration = co_await injected;

    auto ensured = windowsEnsureXrayRuntimeDirs();
    co_await ensured;
    const QString dataDir = windowsXrayRuntimeDataDir();
    const QString mapCachePath = dataDir + u'/' + kMapCacheFileName;

    if (binding->setTunLimits())
        _diag(QStringLiteral("tun limits: tcpBuf=4096KB tcpInFlight=2048 udp=4096"));

    auto marked = WindowsXrayTunReady::markLogStart();
    co_await marked;

    // An empty primary means no check URL was set. A refusal by the core is logged and does not
    // fail the start; a library without this call gives no answer and passes silently.
    if (!m_checkUrlPrimary.isEmpty()) {
        const auto answer = binding->mirvoSetCheckUrl(m_checkUrlPrimary, m_checkUrlFallbacks);
        if (answer && !answer->isEmpty())
            _diag(QStringLiteral("check url rejected by core: ") + *answer);
    }
    auto reported = _reportUplinkBeforeStart();
    co_await reported;

    // Asked again because `refuseStarts()` may have been called during the waits above; this is
    // the last point before the core is launched.
    if (m_startsRefused)
        throw StateError(kStoppedWhileStarting);
    // Nothing is awaited between this reading and the launch, so no stop slips in unnoticed. If
    // the count is 7 here and a stop raises it to 8 while the core starts, the comparison below
    // sees the difference.
    const quint64 stopsBefore = m_stopsAsked;
    // The worker gets copies and touches no member, so a later `setRuntimeEnv()` affects the next
    // start and not this one.
    QFuture<std::exception_ptr> starting = QtConcurrent::run(
        coreCallPool(), [configuration, dataDir, mapCachePath, runtime = m_runtimeEnv] {
            return _runCoreInIsolate(configuration, dataDir, mapCachePath, runtime);
        });
    // Published for `stop()`, which may have to wait for this start to end before it can stop what
    // came up.
    m_startInFlight = starting;
    const std::exception_ptr refused = co_await starting;
    m_startInFlight.reset();
    if (refused) {
        const QString text = failureText(refused);
        m_startupError = text;
        _diag(QStringLiteral("runFromJSON failed: ") + text);
        std::rethrow_exception(refused);
    }
    if (m_stopsAsked != stopsBefore) {
        // The core came up after a stop was asked; that stop takes it down.
        _diag(QStringLiteral("start overtaken by a stop"));
        // This text belongs to no retry class, so `_startOnce()` passes it on instead of bringing
        // the core up again. The binding stays in place for the stop that overtook the start.
        throw StateError(kStoppedWhileStarting);
    }

    auto waited = WindowsXrayTunReady::waitForDataplane();
    if (co_await waited) {
        auto bind = windowsWintunBindIpv4();
        // The address lookup is the last wait before the core is declared running. The port and
        // the running flag follow without a suspension, so `reconcileStillRunning()` does not see
        // one without the other.
        m_bindIpv4 = co_await bind;
        m_metricsPort = _metricsPortOf(configuration);
        m_isRunning = true;
        // An earlier attempt's refusal is no start-up error of a core that runs.
        m_startupError.reset();
        _applyGoMemLimitAfterStart(*binding);
        _diag(QStringLiteral("started datDir=") + dataDir + QStringLiteral(" bind=")
            + m_bindIpv4.value_or(QStringLiteral("null")));
        if (m_uplinkSubscription)
            _resyncUplink(); // not awaited: the start is confirmed already
        co_return;
    }

    auto hintTask = WindowsXrayTunReady::dataplaneFailureHint();
    const std::optional<QString> hint = co_await hintTask;
    _diag(QStringLiteral("wintun dataplane not ready") + (hint ? QStringLiteral(": ") + *hint : QString()));
    // The record gets the message with the hint, for the reader, while the exception below carries
    // the fixed text that `retryClassOf()` recognises as `wintun`.
    m_startupError = windowsWintunDataplaneMissingMessage(hint);
    auto released = releaseFailedCore(binding);
    co_await released;
    windowsWintunDropDataplaneSnapshot();
    throw StateError(kDataplaneMissingError);
}

QCoro::Task<void> WindowsXrayLibTunnel::releaseFailedCore(std::shared_ptr<const WindowsXrayLibBindings> binding)
{
    // Called on this thread: the failed core is stopped before anything else is tried.
    try {
        binding->stop();
    } catch (...) {
    }
    // The caller's own shared pointer keeps the binding alive past this reset, which is how
    // `_startOnce()` can reuse it for the next attempt.
    m_bindings.reset();
    m_isRunning = false;
    auto teardown = windowsWintunTeardownAfterStop();
    co_await teardown;
}

// Takes one of three ways: wait for a stop already under way, release a tunnel left by an earlier
// run when nothing is held, or stop the held core and clear up after it.
QCoro::Task<void> WindowsXrayLibTunnel::stop()
{
    // Counted before any wait and on every path, so a start inside the core notices even a stop
    // that only waits for another.
    ++m_stopsAsked;
    // A copy, because `_runCore()` clears the member as soon as the start returns, while the
    // result is still needed further down.
    const std::optional<QFuture<std::exception_ptr>> startInFlight = m_startInFlight;
    if (m_stopInFlight) {
        auto waited = waitForInFlightStop(*m_stopInFlight, [this] { return m_stopStuck; });
        if (!co_await waited)
            _diag(QStringLiteral("second stop wait gave up: previous stop still in flight (stuck=%1)")
                      .arg(m_stopStuck ? QStringLiteral("true") : QStringLiteral("false")));
        co_return;
    }
    if (!m_bindings && !m_isRunning) {
        m_stopStuck = false;
        // A capture outlives a program that was killed and keeps refusing traffic; the library's
        // stop releases it (and leaves a tunnel that another live process holds alone), so the
        // next run's stop gives the user the network back.
        auto released = WindowsWintunFfi::tryCloseMirvoAdapter();
        if (co_await released)
            _diag(QStringLiteral("stop released a tunnel an earlier run left"));
        co_return;
    }

    // Cleared before the first wait, so the core no longer counts as running while it is being
    // taken down.
    m_isRunning = false;
    const std::optional<int> metricsPort = std::exchange(m_metricsPort, std::nullopt);
    windowsWintunDropDataplaneSnapshot();
    auto completion = std::make_shared<QPromise<void>>();
    completion->start();
    // Nothing is awaited between the check for a stop in flight and this line, so two stops cannot
    // both take this path; the later one waits on this future.
    m_stopInFlight = completion->future();
    const auto finish = [this, completion] {
        // Cleared before the promise finishes, so a waiter that goes on to start is not refused
        // because of this stop.
        m_stopInFlight.reset();
        completion->finish();
    };

    if (m_bindings) {
        // On the heap and owned by this object, because after a timeout it has to outlive the
        // coroutine and report the late end of the stop.
        auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
        watcher->setFuture(QtConcurrent::run(coreCallPool(), _stopCoreInIsolate));
        const bool finished
            = co_await waitForSignal(watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(kStopGuardMs));
        if (!finished) {
            m_stopStuck = true;
            _diag(QStringLiteral("stop TIMEOUT after 10s — start blocked until it finishes"));
            // The worker is left to end on its own; the watcher goes with this object, so a
            // stop that outlives the tunnel touches nothing.
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                watcher->deleteLater();
                onStuckStopFinished();
            });
            // Finished directly rather than through `finish()`: waiting callers are released, but
            // `m_stopInFlight` stays set and starts stay refused until `onStuckStopFinished()`
            // clears it.
            completion->finish();
            co_return;
        }
        const std::optional<QString> error = watcher->result();
        watcher->deleteLater();
        if (error)
            _diag(QStringLiteral("stop reported error (treated as stopped): ") + *error);
        m_stopStuck = false;
        // A start still on its way into the core when the stop reached it comes up after the
        // stop: it is waited for and stopped as well.
        if (startInFlight && !startInFlight->isFinished()) {
            QFutureWatcher<std::exception_ptr> started;
            started.setFuture(*startInFlight);
            // The worker may have ended since the check above, hence the second look before
            // waiting.
            const bool ended = startInFlight->isFinished()
                || co_await waitForSignal(&started, &QFutureWatcherBase::finished, std::chrono::milliseconds(kStopGuardMs));
            // `result()` would block on an unfinished future, so `ended` is tested first. A null
            // result means the core came up and needs a stop; a refused start left nothing to
            // stop. With the guards of 10 s each for the first stop, this start and the second
            // stop, about 30 s can pass before the teardown begins.
            if (ended && !startInFlight->result()) {
                _diag(QStringLiteral("stop: a start came up after the stop; stopping it"));
                QFutureWatcher<std::optional<QString>> again;
                again.setFuture(QtConcurrent::run(coreCallPool(), _stopCoreInIsolate));
                co_await waitForSignal(&again, &QFutureWatcherBase::finished, std::chrono::milliseconds(kStopGuardMs));
            }
        }
    }

    // An exception from the teardown must still complete the stop: otherwise `m_stopInFlight`
    // would stay set, later starts would be refused and waiting stops would run into their time
    // limit.
    try {
        m_bindings.reset();
        m_bindIpv4.reset();
        m_trafficSession.carryStoppedCore();
        auto teardown = windowsWintunTeardownAfterStop();
        co_await teardown;
        windowsWintunDropDataplaneSnapshot();
        if (metricsPort) {
            auto portFree = _waitLoopbackPortFree(*metricsPort, QStringLiteral("post-stop"));
            co_await portFree;
        }
        auto absent = windowsWaitForWintunAdapterAbsent();
        if (!co_await absent)
            _diag(QStringLiteral("wintun adapter still present after stop"));
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Does the part of the cleanup that `stop()` skipped when its guard ran out. The late stop's
// result is not read: its having ended is enough to allow starts again.
void WindowsXrayLibTunnel::onStuckStopFinished()
{
    m_stopStuck = false;
    m_bindings.reset();
    m_isRunning = false;
    // The future held here was already finished at the timeout, so clearing it wakes nobody; it
    // only removes the second bar in `_startOnce()`.
    m_stopInFlight.reset();
    _diag(QStringLiteral("stuck stop finished — start unblocked"));
    // Not awaited: the coroutine finishes on its own once the adapter is cleared.
    windowsWintunTeardownAfterStop();
    windowsWintunDropDataplaneSnapshot();
}

// `stuck` is a function so that it is read afresh after each poll. With 250 ms per poll and a
// limit of 45000 ms, the wait gives up after check 180 (180 × 250 = 45000).
QCoro::Task<bool> WindowsXrayLibTunnel::waitForInFlightStop(QFuture<void> stop, std::function<bool()> stuck)
{
    if (stuck())
        co_return false;
    QFutureWatcher<void> watcher;
    watcher.setFuture(stop);
    for (int checks = 1;; ++checks) {
        if (stop.isFinished())
            co_return true;
        const bool finished
            = co_await waitForSignal(&watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(kInFlightStopPollMs));
        if (finished)
            co_return true;
        if (stuck() || checks * kInFlightStopPollMs >= kInFlightStopGiveUpMs)
            co_return false;
    }
}

void WindowsXrayLibTunnel::reconcileStillRunning()
{
    if (!m_bindings) {
        m_isRunning = false;
        return;
    }
    // Being able to listen on the port means that nobody else does, so the core's listener is
    // gone. Without a known port the state is left alone. The binding is kept, so the next
    // `stop()` still does the full cleanup.
    if (m_isRunning && m_metricsPort && _tryBindLoopback(*m_metricsPort)) {
        _diag(QStringLiteral("core gone: metrics port %1 free while running").arg(*m_metricsPort));
        m_isRunning = false;
    }
}

std::optional<int> WindowsXrayLibTunnel::_metricsPortOf(const QString &configuration)
{
    const auto document = parseJsonObject(configuration);
    if (!document)
        return std::nullopt;
    const Json *metrics = jsonMember(*document, "metrics");
    if (!metrics || !metrics->is_object())
        return std::nullopt;
    const Json *listen = jsonMember(*metrics, "listen");
    static const QRegularExpression loopback(
        QRegularExpression::anchoredPattern(QStringLiteral("127\\.0\\.0\\.1:([0-9]{1,5})")));
    const QRegularExpressionMatch match = loopback.match(listen ? jsonTextForm(*listen) : QString());
    // At most five digits get through the pattern, so the number cannot overflow `int`; the range
    // check then drops 0 and anything from 65536 to 99999.
    const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
    return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

// The local server closes its socket on return, so the probe does not keep the port it tested. The
// port must be within 1 to 65535: with 0 the system would choose a port itself and the answer
// would say nothing.
bool WindowsXrayLibTunnel::_tryBindLoopback(int port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, quint16(port));
}

// The first probe comes at once and the rest 150 ms apart, about twenty within the 3000 ms.
// Running out of time is logged and not raised, so callers carry on either way; `reason` only
// labels the log line.
QCoro::Task<void> WindowsXrayLibTunnel::_waitLoopbackPortFree(int port, QString reason)
{
    const QDeadlineTimer deadline(kPortWaitMs);
    int checks = 0;
    while (!deadline.hasExpired()) {
        ++checks;
        if (_tryBindLoopback(port)) {
            if (checks > 1)
                _diag(QStringLiteral("port %1 free after %2 checks (%3)").arg(port).arg(checks).arg(reason));
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(kPortPollMs));
    }
    _diag(QStringLiteral("port %1 still busy after %2 ms (%3)").arg(port).arg(kPortWaitMs).arg(reason));
}

// The adapter is waited for only when the preparation answers true. One that is still present is
// logged and does not stop the start; the snapshot is dropped in either case.
QCoro::Task<void> WindowsXrayLibTunnel::_prepareWintunForStart(QString reason)
{
    auto preparing = windowsWintunPrepareForTunnelStart();
    if (co_await preparing) {
        auto absent = windowsWaitForWintunAdapterAbsent();
        if (!co_await absent)
            _diag(QStringLiteral("wintun adapter still present before start (") + reason + u')');
    }
    windowsWintunDropDataplaneSnapshot();
}

QCoro::Task<void> WindowsXrayTunnel::start(QString config, bool applyToRunning)
{
    auto started = m_lib.start(config, applyToRunning && m_lib.isRunning());
    co_await started;
}

} // namespace mirvo
