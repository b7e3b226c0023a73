// The running core's side conversations: traffic counters, the automatic mode's uplink reports,
// check URLs and route checks, and its memory.
#include "native/xray/windows_xray_lib_tunnel.h"

#include "core/signal_wait.h"
#include "native/left_capture_state.h"
#include "native/xray/windows_xray_logs.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QtConcurrent>
#include <QtGlobal>

namespace mirvo {

// The id joins kind, interface, local address and gateway with colons, so a change in one of them
// gives a new id and the uplink can be told from the last one reported. An absent address or
// gateway leaves its field empty: type 71 on interface "w0" with neither gives "wifi:w0::".
WindowsCoreUplink windowsCoreUplinkFor(const std::optional<WindowsPhysicalUplink> &uplink)
{
    if (!uplink)
        return WindowsCoreUplink::none();
    QString kind = QStringLiteral("other");
    // An unknown interface type reads as 0, which matches no case and stays "other".
    switch (uplink->ifType.value_or(0)) {
    case 6:
    case 62:
    case 69:
    case 117:
        kind = QStringLiteral("wired");
        break;
    case 71:
        kind = QStringLiteral("wifi");
        break;
    default:
        break;
    }
    const QStringList parts {kind, uplink->interface, uplink->localAddress.value_or(QString()), uplink->gateway.value_or(QString())};
    return {kind, parts.join(u':')};
}

// --- Traffic ----------------------------------------------------------------------------------

void WindowsXrayLibTunnel::beginTrafficSession()
{
    m_trafficSession.begin();
    WindowsXrayLogs::appendDiagNow(QStringLiteral("traffic session begin"));
}

// Runs on a pool thread for readTrafficTotals, so it gets the port by value and touches no member.
// No library, no document and an empty document all come back as nullopt, which the caller takes
// as "no new reading".
std::optional<std::pair<qint64, qint64>> WindowsXrayLibTunnel::_queryOutboundCumulative(int metricsPort)
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    if (!binding)
        return std::nullopt;
    const auto document = binding->queryStatsRaw(metricsPort);
    if (!document || document->isEmpty())
        return std::nullopt;
    return outboundCumulativeFromExpvar(*document);
}

// While the core is stopped or has no metrics port, this returns the totals the session already
// holds. Otherwise a worker does the query and the coroutine waits for it with a time limit, so a
// slow core does not block the calling thread.
QCoro::Task<TunnelTrafficStats> WindowsXrayLibTunnel::readTrafficTotals()
{
    if (!m_isRunning || !m_metricsPort)
        co_return m_trafficSession.totals();
    using Counts = std::optional<std::pair<qint64, qint64>>;
    // The watcher stays with this object and keeps the answer itself: a read that outlives its
    // 2 s wait touches nothing.
    auto counts = std::make_shared<Counts>();
    auto *watcher = new QFutureWatcher<Counts>(this);
    // Connected before the future is set and before the wait begins, so the finish cannot be
    // missed and the answer is already stored when a slot connected later runs.
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, counts] { *counts = watcher->result(); });
    watcher->setFuture(QtConcurrent::run(_queryOutboundCumulative, *m_metricsPort));
    const bool finished = co_await waitForSignal(watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(kStatsWaitMs));
    // A watcher that has already finished will not signal again, so it is deleted here; one still
    // at work is deleted by its own finish.
    if (finished || watcher->isFinished())
        watcher->deleteLater();
    else
        connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    // After a time-out or a failed query the session is left as it was, and the caller gets the
    // totals of the last good reading.
    if (finished && *counts)
        m_trafficSession.readCumulative((*counts)->first, (*counts)->second);
    co_return m_trafficSession.totals();
}

// --- Automatic mode ---------------------------------------------------------------------------

std::shared_ptr<const WindowsXrayLibBindings> WindowsXrayLibTunnel::heldOrLoaded() const
{
    // The binding this tunnel holds comes first, and loading is the fallback. The result may be
    // null, so callers test it before use.
    return m_bindings ? m_bindings : WindowsXrayLibBindings::tryLoad();
}

bool WindowsXrayLibTunnel::autoApiAvailable() const
{
    const auto binding = heldOrLoaded();
    return binding && binding->autoApiAvailable();
}

// Returns nullopt when the library cannot be loaded. For the rest, _sendUplink treats an empty
// string as acceptance and other text as the core's reason for refusing.
std::optional<QString> WindowsXrayLibTunnel::setUplink(QString kind, const QString &id)
{
    const auto binding = heldOrLoaded();
    if (!binding)
        return std::nullopt;
    // The core knows no cellular uplink of its own.
    if (kind == QLatin1String("cellular"))
        kind = QStringLiteral("other");
    return binding->mirvoSetUplink(kind, id);
}

// An uplink is remembered only once the core has accepted it, because _reportUplink drops whatever
// equals the remembered one. With no answer at all nothing is logged or remembered.
void WindowsXrayLibTunnel::_sendUplink(const WindowsCoreUplink &uplink, const QString &note)
{
    const auto answer = setUplink(uplink.kind, uplink.id);
    if (!answer)
        return;
    if (!answer->isEmpty()) {
        // Not remembered: the same uplink is offered again at the next change or resync.
        _diag(QStringLiteral("uplink ") + uplink.kind + QStringLiteral(" rejected by core: ") + *answer);
        return;
    }
    m_lastReportedUplink = uplink;
    _diag(QStringLiteral("uplink ") + uplink.kind + note);
}

// Sends without looking at m_isRunning or at the last reported uplink, since the core is not up
// yet and _reportUplink would refuse. An exception from the reading is swallowed so that it cannot
// stop the start.
QCoro::Task<void> WindowsXrayLibTunnel::_reportUplinkBeforeStart()
{
    if (!m_uplinkSubscription)
        co_return;
    try {
        auto reading = m_netProbe.readPhysicalUplink();
        _sendUplink(windowsCoreUplinkFor(co_await reading), QStringLiteral(" (before start)"));
    } catch (...) {
    }
}

// The gate for changes while the core runs: the core must be up, the watch subscribed and the
// uplink different from the last accepted one. The uplink is taken by value because the signal
// handler passes a temporary.
QCoro::Task<void> WindowsXrayLibTunnel::_reportUplink(WindowsCoreUplink uplink)
{
    if (m_isRunning && m_uplinkSubscription && m_lastReportedUplink != uplink)
        _sendUplink(uplink, QString());
    co_return;
}

// Reads the present uplink and hands it to _reportUplink, whose conditions are thus tested after
// the wait; a core or watch stopped in the meantime gets no report.
QCoro::Task<void> WindowsXrayLibTunnel::_resyncUplink()
{
    try {
        auto reading = m_netProbe.readPhysicalUplink();
        const WindowsCoreUplink uplink = windowsCoreUplinkFor(co_await reading);
        auto reported = _reportUplink(uplink);
        co_await reported;
    } catch (...) {
    }
}

// Callers that arrive while a start is under way share its result, so one attempt makes one
// subscription. An exception from that attempt counts as false for all of them.
QCoro::Task<bool> WindowsXrayLibTunnel::startUplinkWatch()
{
    if (m_uplinkWatchStarting) {
        // A copy, because the first caller resets the member before it publishes the result.
        const QFuture<bool> shared = *m_uplinkWatchStarting;
        co_return co_await shared;
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_uplinkWatchStarting = promise->future();
    bool started = false;
    try {
        auto starting = _startUplinkWatch();
        started = co_await starting;
    } catch (...) {
        started = false;
    }
    // Cleared before the result goes out: a call made from a resumed waiter then begins a new
    // attempt instead of joining the finished one.
    m_uplinkWatchStarting.reset();
    promise->addResult(started);
    promise->finish();
    co_return started;
}

QCoro::Task<bool> WindowsXrayLibTunnel::_startUplinkWatch()
{
    if (m_uplinkSubscription)
        co_return true;
    if (!autoApiAvailable()) {
        _diag(QStringLiteral("uplink watch skipped: ") + QString::fromLatin1(kCoreLibraryFileName) + QStringLiteral(" without core 78 API"));
        co_return false;
    }
    // Connected before the probe is asked to start, so a change announced during the start is not
    // lost. The subscription also serves as the "watch is on" mark for the reporting methods.
    m_uplinkSubscription = connect(&NetProbeChannel::uplinkChanges(), &UplinkChangeStream::changed, this,
        [this](const std::optional<WindowsPhysicalUplink> &uplink) { _reportUplink(windowsCoreUplinkFor(uplink)); });
    // Forgetting the last report makes the first uplink of this watch count as new.
    m_lastReportedUplink.reset();
    auto asked = m_netProbe.startUplinkWatch();
    if (!co_await asked) {
        _diag(QStringLiteral("uplink watch: subscription to network events failed"));
        // stopUplinkWatch may have cleared the subscription during the wait, so it is tested again
        // before it is used.
        if (m_uplinkSubscription)
            disconnect(*m_uplinkSubscription);
        m_uplinkSubscription.reset();
        co_return false;
    }
    // A running core is told the present uplink at once rather than at the next change. For a
    // stopped core _reportUplinkBeforeStart does this.
    if (m_isRunning) {
        auto resynced = _resyncUplink();
        co_await resynced;
    }
    co_return true;
}

QCoro::Task<void> WindowsXrayLibTunnel::stopUplinkWatch()
{
    // The members are cleared before the wait, so a _resyncUplink still waiting for its reading
    // finds no subscription and reports nothing.
    const auto old = m_uplinkSubscription;
    m_uplinkSubscription.reset();
    m_lastReportedUplink.reset();
    if (old)
        disconnect(*old);
    auto stopped = m_netProbe.stopUplinkWatch();
    co_await stopped;
}

std::optional<QString> WindowsXrayLibTunnel::setCheckUrl(const QString &primary, const QString &fallbacks)
{
    // Both values are stored before the library is looked for, so they are kept even when the call
    // returns nullopt.
    m_checkUrlPrimary = primary;
    m_checkUrlFallbacks = fallbacks;
    const auto binding = heldOrLoaded();
    if (!binding)
        return std::nullopt;
    return binding->mirvoSetCheckUrl(primary, fallbacks);
}

std::optional<Json> WindowsXrayLibTunnel::autoState()
{
    const auto binding = heldOrLoaded();
    if (!binding)
        return std::nullopt;
    return binding->mirvoAutoState();
}

QCoro::Task<std::optional<Json>> WindowsXrayLibTunnel::captureState()
{
    // On a worker: the core answers once a stop under way is done.
    QFuture<std::optional<Json>> reading = QtConcurrent::run([]() -> std::optional<Json> {
        // Nothing may leave the worker as an exception: a throw gives the same nullopt as a
        // library that does not load.
        try {
            // Before the first call that needs the network helper the window reads the links itself
            // and starts none.
            if (!WindowsXrayLibBindings::bindingAsked())
                return leftCaptureState();
            const auto binding = WindowsXrayLibBindings::tryLoad();
            return binding ? binding->mirvoCaptureState() : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    });
    co_return co_await reading;
}

Json WindowsXrayLibTunnel::_routeUnknown(const QString &detail)
{
    return {{"v", 1}, {"verdict", "unknown"}, {"detail", toStdString(detail)}};
}

// Every refusal, time-out or caught exception comes back as an "unknown" verdict with its reason
// in "detail". The checks go from mode to API to busy flag, and the flag lets one core call run at
// a time.
QCoro::Task<Json> WindowsXrayLibTunnel::checkRoute(QString mode, Json body)
{
    if (mode != QLatin1String("check") && mode != QLatin1String("heal") && mode != QLatin1String("switch"))
        co_return _routeUnknown(QStringLiteral("bad mode \"") + mode + u'"');
    if (!autoApiAvailable())
        co_return _routeUnknown(QString::fromLatin1(kCoreLibraryFileName) + QStringLiteral(" without core 78 API"));
    if (*m_checkRouteBusy)
        co_return _routeUnknown(QStringLiteral("previous check is still running"));
    try {
        // A body that is not an object is replaced by an empty one, and "v" and "mode" overwrite
        // whatever the caller put there.
        Json request = body.is_object() ? body : Json::object();
        request["v"] = 1;
        request["mode"] = toStdString(mode);
        // The flag is shared with the worker's watcher: it clears when the core call really
        // ends, even after the caller stopped waiting and even after this tunnel went away.
        auto answer = std::make_shared<Json>(_routeUnknown(QStringLiteral("no answer from the core API")));
        *m_checkRouteBusy = true;
        // Made without a parent, unlike the watcher in readTrafficTotals: destroying the tunnel
        // must not destroy it, or the busy flag would stay set.
        auto *watcher = new QFutureWatcher<Json>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, answer, busy = m_checkRouteBusy] {
            *answer = watcher->result();
            *busy = false;
        });
        // The request is captured by copy because the worker may still be using it after this
        // coroutine has returned.
        watcher->setFuture(QtConcurrent::run([request] {
            const auto binding = WindowsXrayLibBindings::tryLoad();
            const auto answer = binding ? binding->mirvoCheckRoute(request) : std::nullopt;
            return answer ? *answer : _routeUnknown(QStringLiteral("no answer from the core API"));
        }));
        const bool finished
            = co_await waitForSignal(watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(kCheckRouteWaitMs));
        // The watcher outlives the wait: after a time-out it still clears the busy flag when the
        // core call ends.
        if (finished || watcher->isFinished())
            watcher->deleteLater();
        else
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        // A late answer is dropped. Until that core call ends, further checks get "previous check
        // is still running".
        if (!finished)
            co_return _routeUnknown(QStringLiteral("no answer in 20 s"));
        co_return std::move(*answer); // the watcher has written it and reads it no more
    } catch (const std::exception &e) {
        co_return _routeUnknown(QString::fromUtf8(e.what()));
    }
}

// --- Memory -----------------------------------------------------------------------------------

std::shared_ptr<const WindowsXrayLibBindings> WindowsXrayLibTunnel::runningBinding() const
{
    // With no core running the library is not even asked for, so forceGc then returns false
    // without loading it.
    if (!m_isRunning)
        return nullptr;
    return WindowsXrayLibBindings::tryLoad();
}

bool WindowsXrayLibTunnel::forceGc()
{
    const auto binding = runningBinding();
    return binding && binding->forceGc();
}

std::optional<QString> WindowsXrayLibTunnel::writeHeapProfile(const QString &path)
{
    // Unlike forceGc this does not need a running core, only a library that loads; the text
    // returned here tells the caller why no profile was written.
    const auto binding = WindowsXrayLibBindings::tryLoad();
    if (!binding)
        return QString::fromLatin1(kCoreLibraryFileName) + QStringLiteral(" not loaded");
    return binding->writeHeapProfile(path);
}

void WindowsXrayLibTunnel::_applyGoMemLimitAfterStart(const WindowsXrayLibBindings &binding)
{
    // The stored setting is kept for the settings screen; the core runs without a limit.
    if (binding.memoryApiAvailable())
        binding.setMemoryLimitMb(kNoMemoryLimitMb);
}

} // namespace mirvo
