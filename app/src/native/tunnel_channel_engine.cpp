// The facade's queries of the running core: state, versions, traffic, automatic mode, memory.
#include "native/tunnel_channel.h"

#include "core/base64.h"
#include "diagnostics/core_heap_profile.h"

#include <algorithm>

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent>

namespace mirvo {

namespace {

// The core's version with its build, as "About" shows it; nothing when the core does not say.
// Binds the core on the calling thread.
std::optional<QString> readCoreVersion()
{
    // The core's answer is base64 text around a JSON object with "success" and "data". A missing
    // binding, an empty answer, a decoding failure or a "success" other than true gives nothing,
    // and the catch keeps exceptions out of the worker's future.
    try {
        const auto binding = WindowsXrayLibBindings::tryLoad();
        const auto raw = binding ? binding->xrayVersion() : std::nullopt;
        if (!raw || raw->isEmpty())
            return std::nullopt;
        const auto decoded = base64DecodeLenient(raw->trimmed());
        const auto envelope = decoded ? parseJsonObject(QString::fromUtf8(*decoded)) : std::nullopt;
        if (!envelope)
            return std::nullopt;
        const auto success = envelope->find("success");
        const auto data = envelope->find("data");
        if (success == envelope->end() || *success != true || data == envelope->end() || data->is_null())
            return std::nullopt;
        // A string is taken without its JSON quotes; any other kind of value is shown as compact
        // JSON.
        QString version = data->is_string() ? fromStdString(data->get<std::string>()) : jsonCompact(*data);
        // The binding cannot be null here, since without one raw would be empty and the function
        // would have returned above.
        if (const auto build = binding->mirvoCoreBuild())
            version += QStringLiteral(" (mirvo ") + *build + u')';
        return version;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<bool> TunnelChannel::status()
{
    // Reconciling comes first, so that isRunning answers from the state it leaves behind.
    m_xray.reconcileStillRunning();
    co_return m_xray.isRunning();
}

QCoro::Task<bool> TunnelChannel::stopForExit()
{
    // Starts are refused before the stop begins, because stop() can suspend and a start requested
    // meanwhile would otherwise get in.
    m_xray.lib().refuseStarts();
    auto stopping = stop();
    co_return co_await stopping;
}

QCoro::Task<ConnectivityLatencyResult> TunnelChannel::tunnelHeadProbeLatency(QString url, int timeoutSeconds)
{
    // The mirvo:: prefix picks the free function; the bare name would find this member itself.
    // Whether a core runs is read once, before the wait.
    auto probing = mirvo::tunnelHeadProbeLatency(m_xray.isRunning(), std::move(url), timeoutSeconds);
    co_return co_await std::move(probing);
}

DialPinMap TunnelChannel::currentDialPins() const
{
    // Starts from the pool's pins and overwrites in place, so the pool's order is kept and new
    // hosts go to the end. With pool a→1, b→2 and primary b→3, c→4 the result is a→1, b→3, c→4.
    DialPinMap pins = m_poolDialPins;
    for (const auto &primary : m_primaryDialPins) {
        auto same = std::find_if(pins.begin(), pins.end(), [&primary](const auto &pin) { return pin.first == primary.first; });
        if (same != pins.end())
            same->second = primary.second;
        else
            pins.append(primary);
    }
    return pins;
}

QCoro::Task<QMap<QString, QString>> TunnelChannel::getVersionInfo()
{
    // On a worker: the first call into the core starts the network helper and waits for it, and
    // the core runs its engine to learn the version.
    QFuture<std::optional<QString>> reading = QtConcurrent::run(readCoreVersion);
    const std::optional<QString> version = co_await reading;
    // Without a version the map stays empty, so a reader tests for the key and never meets a blank
    // value.
    if (!version)
        co_return QMap<QString, QString>();
    co_return QMap<QString, QString> {{QStringLiteral("xrayCoreVersion"), *version}};
}

QCoro::Task<std::optional<TunnelTrafficStats>> TunnelChannel::getTunnelTrafficTotals()
{
    if (!m_xray.isRunning())
        co_return std::nullopt;
    try {
        auto reading = m_xray.readTrafficTotals();
        co_return co_await reading;
    } catch (...) {
        co_return std::nullopt;
    }
}

// --- Automatic mode ---------------------------------------------------------------------------

bool TunnelChannel::windowsAutoApiAvailable() const
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    return binding && binding->autoApiAvailable();
}

void TunnelChannel::setCheckUrls(const QStringList &urls)
{
    QStringList kept;
    for (const QString &url : urls) {
        if (!url.trimmed().isEmpty())
            kept.append(url.trimmed());
    }
    // Returning here leaves the stored URLs as they were, so an empty or all-blank list does not
    // erase an earlier choice.
    if (kept.isEmpty())
        return;
    // The primary is removed before the join, so it is not repeated among the fallbacks: " ", "a
    // ", "b", "c" give primary "a" and fallbacks "b c".
    const QString primary = kept.takeFirst();
    setCheckUrl(primary, kept.join(u' '));
}

void TunnelChannel::setCheckUrl(const QString &primary, const QString &fallbacks)
{
    // Stored before the core is told, so checkUrlPrimary and checkUrlFallbacks give what was last
    // asked for, whatever the core made of it.
    m_checkUrlPrimary = primary.trimmed();
    m_checkUrlFallbacks = fallbacks.trimmed();
    // A refusal is the core's business: it keeps its previous URLs.
    m_xray.setCheckUrl(*m_checkUrlPrimary, m_checkUrlFallbacks);
}

std::optional<QString> TunnelChannel::mirvoAutoState()
{
    try {
        const auto state = m_xray.autoState();
        if (!state)
            return std::nullopt;
        return jsonCompact(*state);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> TunnelChannel::mirvoCaptureState()
{
    auto reading = m_xray.captureState();
    const std::optional<Json> state = co_await reading;
    co_return state ? std::optional<QString>(jsonCompact(*state)) : std::nullopt;
}

QCoro::Task<std::optional<QString>> TunnelChannel::mirvoCheckRoute(QString requestJson)
{
    try {
        auto request = parseJsonObject(requestJson);
        if (!request)
            co_return std::nullopt;
        // The mode travels as an argument of its own and defaults to "check"; a mode that is not a
        // string is passed as its JSON text, so 3 becomes "3".
        QString mode = QStringLiteral("check");
        if (const auto member = request->find("mode"); member != request->end())
            mode = member->is_string() ? fromStdString(member->get<std::string>()) : jsonCompact(*member);
        // Erased only after the mode has been copied out, since erasing ends the member iterator.
        // Both keys are kept from the core: {"mode":"m","v":1,"x":2} reaches checkRoute as "m" and
        // {"x":2}.
        request->erase("mode");
        request->erase("v");
        auto checking = m_xray.checkRoute(mode, *request);
        co_return jsonCompact(co_await checking);
    } catch (...) {
        co_return std::nullopt;
    }
}

// --- Memory -----------------------------------------------------------------------------------

QCoro::Task<TunnelMemoryStats> TunnelChannel::getTunnelMemoryStats()
{
    // With no core running the answer is a default-constructed value, and no worker is started.
    if (!m_xray.isRunning())
        co_return TunnelMemoryStats {};
    auto reading = QtConcurrent::run(windowsCoreMemoryStats);
    co_return co_await reading;
}

QCoro::Task<WindowsMemProtectAction> TunnelChannel::tickWindowsMemProtect()
{
    // The guard is not ticked while no core runs, so its state stays as the last tick left it.
    if (!m_xray.isRunning())
        co_return WindowsMemProtectAction::none;
    auto reading = getTunnelMemoryStats();
    const TunnelMemoryStats stats = co_await reading;
    // The guard decides on the GUI thread; a collection it asks for runs on a worker.
    bool collect = false;
    // The callback only notes the request and answers true, so the guard takes the collection as
    // done before it has run. It writes to a local by reference, which means tick must call it
    // before returning and must not keep it.
    const WindowsMemProtectAction action = m_memProtect.tick(
        [&collect] {
            collect = true;
            return true;
        },
        stats);
    // Checked again because the core may have stopped while the figures were being read on the
    // worker. The guard's action is returned either way, even when the collection is skipped.
    if (collect && m_xray.isRunning()) {
        auto collecting = QtConcurrent::run(windowsCoreForceGc);
        co_await collecting;
    }
    co_return action;
}

bool TunnelChannel::applyLiveGoMemLimitMb(int megabytes)
{
    // The clamped value is what the settings screen shows; the core itself runs without a limit.
    [[maybe_unused]] const int clamped = std::clamp(megabytes, 28, 60);
    if (!m_xray.isRunning())
        return false;
    // A call to the network helper: sent from a worker, never waited for on the GUI thread.
    QThreadPool::globalInstance()->start([] {
        if (const auto binding = WindowsXrayLibBindings::tryLoad(); binding && binding->memoryApiAvailable())
            binding->setMemoryLimitMb(WindowsXrayLibTunnel::kNoMemoryLimitMb);
    });
    // True means that a core runs and the call was queued; whether the binding had the memory call
    // or accepted the value is not reported. The queued lambda captures nothing, so it does not
    // depend on this object still existing.
    return true;
}

QCoro::Task<QVariantMap> TunnelChannel::debugCoreHeapProfile()
{
    try {
        auto rotating = CoreHeapProfile::rotateForNewSnapshot();
        const std::optional<QString> path = co_await rotating;
        if (!path)
            co_return QVariantMap {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no logs dir")}};
        // A value here is the error text; an empty optional means that the write reported no
        // failure, and the file's size is then checked as well.
        if (const auto error = m_xray.writeHeapProfile(*path))
            co_return QVariantMap {{QStringLiteral("ok"), false}, {QStringLiteral("error"), *error}};
        const QFileInfo file(*path);
        // A missing file counts as 0 bytes, the same as an empty one. Such an answer carries ok
        // false, bytes 0 and the error "empty profile" together.
        const qint64 bytes = file.exists() ? file.size() : 0;
        QVariantMap answer {{QStringLiteral("ok"), bytes > 0}, {QStringLiteral("bytes"), bytes}};
        if (bytes == 0)
            answer.insert(QStringLiteral("error"), QStringLiteral("empty profile"));
        co_return answer;
    } catch (const std::exception &e) {
        co_return QVariantMap {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromUtf8(e.what())}};
    }
}

// --- Connectivity probe ---------------------------------------------------------------------

bool connProbeSaysOffline(
    int intervalSeconds, int failureStreak, const std::optional<QDateTime> &lastProbeAt, const QDateTime &now)
{
    // A single failure is not enough, and without a time for the last probe its age cannot be
    // judged.
    if (intervalSeconds <= 0 || failureStreak < 2 || !lastProbeAt)
        return false;
    // Positive when the probe lies in the past; a probe dated after now, as when the clock was set
    // back, gives a negative age and does not count as offline.
    const qint64 ago = lastProbeAt->msecsTo(now);
    // Three intervals in milliseconds, but at least 120 s: an interval of 30 s gives 90000, so
    // 120000 applies, while 60 s gives 180000. An age equal to the limit still counts. The cast
    // comes before the multiplication because a 32-bit int would overflow for intervals above
    // 715827 s.
    return ago >= 0 && ago <= std::max<qint64>(120000, qint64(intervalSeconds) * 3000);
}

} // namespace mirvo
