// The TSPU check: every server of a subscription probed for blocking on the way (a raw TLS push
// straight to its address, or a download through the server itself for servers that speak UDP),
// with the VPN off only, since the probes must reach the servers directly. It shares the ping
// sweep's bookkeeping, so a check and a ping of one subscription exclude each other and share the
// cancel.
#include "features/shell/main_shell_state.h"

#include "diagnostics/vpn_system_log.h"
#include "features/shell/ping_task_group.h"
#include "native/host_resolver.h"
#include "native/xray/windows_tspu_probe.h"
#include "utils/keyed_serializer.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QQueue>

#include <algorithm>

using namespace std::chrono_literals;

namespace mirvo {

namespace {

// Probes a subscription's servers for blocking and turns the answers into row results, log lines
// and a closing banner. _runTspuSweep picks the servers, refuses to start with the VPN on or a
// ping of the same subscription running, marks the rows as pending and starts up to 20 workers on
// one shared queue. A worker resolves a server to a target, runs the raw or the UDP body and
// stores the check under the row's key. Meanwhile the sweep polls for the end or a cancel, then
// stops the run, counts the verdicts and releases the ping state.
QString tspuVerdictText(const TspuCheck &check)
{
    const std::optional<TspuVerdict> verdict = check.verdict();
    if (!verdict)
        return QStringLiteral("—");
    switch (*verdict) {
    case TspuVerdict::ok:
        return QStringLiteral("ОК");
    case TspuVerdict::ban:
        return QStringLiteral("БАН ТСПУ");
    case TspuVerdict::unknown:
        break;
    }
    return QStringLiteral("?");
}

// A check with a reason and no probe results. The summary counts it as skipped when it has no
// verdict, apart from servers that were probed without a clear answer.
TspuCheck skippedCheck(const QString &reason)
{
    TspuCheck check;
    check.skipReason = reason;
    return check;
}

// What the workers of one check share; all on the UI thread.
struct TspuRun {
    QQueue<SubscriptionServer> queue;
    // Set by the sweep once its wait is over, so that a worker still inside a probe returns
    // without storing its result.
    bool stop = false;
    // Set by the worker that finds the VPN on. It only changes the summary and the banner; the
    // other workers notice the VPN for themselves.
    bool vpnCameUp = false;
    // Takes the probes under a key, the IP for a raw push and the host for UDP, so that servers
    // sharing an address take turns and do not disturb each other's result.
    KeyedSerializer serializer;
};

} // namespace

QCoro::Task<void> MainShellState::_runTspuSweep(QString subscriptionId)
{
    if (_homeSubPullRefreshBlocked())
        co_return;
    QList<SubscriptionServer> servers;
    // Only the first entry with this id is used. An unknown id leaves the list empty and ends in
    // the same banner as a subscription with nothing to probe.
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        if (entry.id != subscriptionId)
            continue;
        for (const SubscriptionServer &server : entry.parsed.servers) {
            // A balancer with candidates stands for several servers, so there is no single address
            // whose verdict its row could show.
            const bool balancer = server.profile->balancerCandidates && !server.profile->balancerCandidates->isEmpty();
            if (!server.isSelectionLocked() && !balancer && !server.raw.trimmed().isEmpty())
                servers.append(server);
        }
        break;
    }
    if (servers.isEmpty()) {
        _showBanner(AppUserMessageKind::warning, _tr(QStringLiteral("No servers to ping"), QStringLiteral("Нет узлов для пинга")));
        co_return;
    }
    const QString vpnOffText = _tr(QStringLiteral("The TSPU check runs only with the VPN off. Turn the VPN off and run it again."),
        QStringLiteral("Проверка ТСПУ работает только при выключенном VPN. Выключите VPN и запустите её снова."));
    const QPointer<MainShellState> alive(this);
    // A connection being set up counts as on already, and then the tunnel is not asked at all.
    bool vpnOn = conn._vpnConnecting;
    if (!vpnOn)
        vpnOn = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return;
    if (vpnOn) {
        _showBanner(AppUserMessageKind::warning, vpnOffText);
        co_return;
    }
    // Tested after the wait above, during which a ping of this subscription may have started.
    // There is no further wait before the flag is set below, so two sweeps cannot both pass here.
    if (!mounted() || pings._subPingRunning.value(subscriptionId))
        co_return;

    // Servers with the same ping key fold into one row. The counts at the end go by these keys, so
    // they can add up to less than the number of servers probed.
    QSet<QString> keys;
    for (const SubscriptionServer &server : servers)
        keys.insert(_pingKey(server));
    // Old verdicts and ping times are dropped together with the marking, so a row shows nothing
    // from an earlier run while it waits.
    setState([&] {
        pings._tspuSweepSubId = subscriptionId;
        pings._subPingRunning.insert(subscriptionId, true);
        pings._subPingCancelRequested.insert(subscriptionId, false);
        pings._subPingProgress.insert(subscriptionId, keys);
        for (const QString &key : std::as_const(keys)) {
            pings._tspuChecks.remove(key);
            pings._pingMsByRaw.remove(key);
            pings._pingPendingRaws.insert(key);
        }
    });
    _onPingSweepStarted();
    _bumpPingRows(keys);

    // The user's ping setting is held to 3 to 20 workers: a setting of 1 gives 3, and 50 gives 20.
    const int concurrency = std::clamp(settings._pingMaxConcurrency, 3, 20);
    const QString probeUrl = _pingProbeUrl();
    // Held to 1 to 15 seconds and passed on to the UDP probes only; the raw push takes no timeout
    // from here.
    const std::chrono::seconds timeout(std::clamp(settings._pingTimeoutSec, 1, 15));
    const XrayMuxPolicy muxPolicy = settings._xrayMuxPolicy;
    const std::optional<QString> muxJson = co_await _pingMuxConfigJson();
    if (!alive)
        co_return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    VpnSystemLog::instance().append(QStringLiteral("Проверка ТСПУ: узлов ") + QString::number(servers.size())
        + QStringLiteral(", по ") + QString::number(concurrency) + QStringLiteral(" разом; TCP — прямое соединение к узлу, ")
        + QString::number(10) + QStringLiteral("×") + QString::number(4000) + QStringLiteral(" байт набивки; UDP — ")
        + QString::number(kTspuDownloadBytes) + QStringLiteral(" байт через сам узел"));

    auto run = std::make_shared<TspuRun>();
    for (const SubscriptionServer &server : servers)
        run->queue.enqueue(server);
    // A controller that is gone counts as cancelled, so workers that outlive it stop at their next
    // test.
    const auto cancelled = [alive, subscriptionId] {
        return !alive || alive->pings._subPingCancelRequested.value(subscriptionId);
    };
    // Both halves are needed. The sweep removes its cancel entry when it finishes, after which
    // cancelled() answers false again; a worker still in a probe is then held back by run->stop
    // alone.
    const auto halted = [run, cancelled] { return run->stop || cancelled(); };
    const auto vpnCameUp = [alive] { return alive && (alive->conn._vpnConnected || alive->conn._vpnConnecting); };
    HostResolver *resolver = &_pingHostResolver();

    // A raw push, repeated once after 1 s when the first one looks frozen; none when stopped.
    const auto rawBody = [halted, vpnCameUp](TspuTarget target) -> QCoro::Task<std::optional<TspuCheck>> {
        if (halted())
            co_return std::nullopt;
        const std::optional<TspuRawResult> first = co_await tspuRawProbeFor(target);
        if (!first)
            co_return skippedCheck(QStringLiteral("ядро не ответило (старое ядро?)"));
        TspuCheck check;
        check.raw.append(*first);
        // With the VPN up a second push could travel through the tunnel and say nothing about the
        // direct path, so the first result is left to stand alone.
        if (tspuNeedsSecondAttempt(*first) && !vpnCameUp() && !halted()) {
            co_await QCoro::sleepFor(1s);
            // Asked again because the VPN or a cancel may have come during the pause.
            if (!vpnCameUp() && !halted()) {
                const std::optional<TspuRawResult> second = co_await tspuRawProbeFor(target);
                // No answer to the repeat is not an error: the check keeps the first result.
                if (second)
                    check.raw.append(*second);
            }
        }
        co_return check;
    };
    // A ping and a download through the server itself, the same way.
    const auto udpBody = [halted, vpnCameUp, resolver, muxJson, muxPolicy, timeout, probeUrl](
                             SubscriptionServer server) -> QCoro::Task<std::optional<TspuCheck>> {
        if (halted())
            co_return std::nullopt;
        const auto attempt = [&]() { return tspuUdpProbeFor(*resolver, server, muxJson, muxPolicy, timeout, probeUrl); };
        const std::optional<TspuProxyResult> first = co_await attempt();
        if (!first)
            co_return skippedCheck(QStringLiteral("ядро не ответило (старое ядро или нет конфига узла)"));
        TspuCheck check;
        check.udp.append(*first);
        // The same rule as for the raw push, with the UDP results deciding whether a repeat is
        // worthwhile.
        if (tspuNeedsSecondUdpAttempt(*first) && !vpnCameUp() && !halted()) {
            co_await QCoro::sleepFor(1s);
            if (!vpnCameUp() && !halted()) {
                const std::optional<TspuProxyResult> second = co_await attempt();
                if (second)
                    check.udp.append(*second);
            }
        }
        co_return check;
    };
    using Halted = std::function<bool()>;
    using RawBody = std::function<QCoro::Task<std::optional<TspuCheck>>(TspuTarget)>;
    using UdpBody = std::function<QCoro::Task<std::optional<TspuCheck>>(SubscriptionServer)>;
    // Captureless, with everything it needs in its own frame: a worker may outlive the wait
    // below (cancel) until its probe in flight ends.
    const auto worker = [](QPointer<MainShellState> alive, std::shared_ptr<TspuRun> run, Halted halted, Halted vpnCameUp,
                            HostResolver *resolver, RawBody rawBody, UdpBody udpBody) -> QCoro::Task<void> {
        while (alive && alive->mounted()) {
            // There is no wait between this test and the dequeue below, so on the one thread two
            // workers cannot take the same server or find the queue emptied in between.
            if (run->queue.isEmpty() || halted())
                co_return;
            if (vpnCameUp()) {
                run->vpnCameUp = true;
                co_return;
            }
            const SubscriptionServer server = run->queue.dequeue();
            const QString key = _pingKey(server);
            std::optional<TspuCheck> check;
            QString label = server.host;
            try {
                const TspuTargetOrSkip target = co_await tspuTargetFor(*resolver, server);
                if (target.udp) {
                    label = server.host + QStringLiteral(" UDP");
                    // The job carries its own copies of the body and the server, since it may have
                    // to wait for another job under the same host.
                    std::function<QCoro::Task<std::optional<TspuCheck>>()> job = [udpBody, server] { return udpBody(server); };
                    auto serialized = run->serializer.run<std::optional<TspuCheck>>(server.host, std::move(job));
                    check = co_await std::move(serialized);
                } else if (!target.target) {
                    check = skippedCheck(target.skipReason.value_or(QStringLiteral("нет цели")));
                } else {
                    const TspuTarget raw = *target.target;
                    label = raw.ip + QLatin1Char(':') + QString::number(raw.port) + QStringLiteral(" sni=") + raw.sni;
                    std::function<QCoro::Task<std::optional<TspuCheck>>()> job = [rawBody, raw] { return rawBody(raw); };
                    auto serialized = run->serializer.run<std::optional<TspuCheck>>(raw.ip, std::move(job));
                    check = co_await std::move(serialized);
                }
            } catch (const std::exception &error) {
                // A failure belongs to this one server: it becomes a skipped check with the error
                // as its reason, and the worker goes on with the queue.
                check = skippedCheck(QStringLiteral("ошибка: ") + QString::fromUtf8(error.what()));
                label = server.host;
            }
            // A late result is dropped. The sweep may have counted and cleared its rows by now,
            // and a new ping may be using them.
            if (!alive || !alive->mounted() || halted())
                co_return;
            // No check means that the body found the run halted before its first probe. The row
            // stays pending here and is cleared by the sweep.
            if (!check)
                continue;
            alive->pings._tspuChecks.insert(key, *check);
            alive->pings._pingPendingRaws.remove(key);
            alive->_bumpPingRow(key);
            VpnSystemLog::instance().append(QStringLiteral("ТСПУ: ") + server.name + QStringLiteral(" [") + label
                + QStringLiteral("] — ") + check->describe() + QStringLiteral(" → ") + tspuVerdictText(*check));
        }
    };

    PingTaskGroup workers;
    // No more workers than servers: 5 servers with a limit of 10 start 5.
    const int count = std::min(concurrency, int(servers.size()));
    for (int i = 0; i < count; ++i)
        workers.start(worker(alive, run, halted, vpnCameUp, resolver, rawBody, udpBody));
    std::exception_ptr failure;
    try {
        while (workers.pending() > 0) {
            // A cancel ends the wait within about 200 ms without waiting for probes in flight;
            // those workers live on in their own frames.
            if (cancelled() || !mounted())
                break;
            co_await QCoro::sleepFor(200ms);
            if (!alive)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    // Set before the counting, and no wait follows, so the figures below cannot change under a
    // late worker.
    run->stop = true;
    int ok = 0;
    int ban = 0;
    int skipped = 0;
    for (const QString &key : std::as_const(keys)) {
        // A row without a check was not reached before the stop. It adds to none of the three
        // counters, but does show up in notChecked.
        const auto found = pings._tspuChecks.constFind(key);
        if (found == pings._tspuChecks.cend())
            continue;
        const std::optional<TspuVerdict> verdict = found->verdict();
        if (verdict == TspuVerdict::ok)
            ++ok;
        else if (verdict == TspuVerdict::ban)
            ++ban;
        else if (!verdict && found->skipReason)
            ++skipped;
    }
    // Includes the skipped and the unclear ones: of 10 rows with 6 OK, 1 ban and 2 skipped, 3 are
    // not checked, and the third of these was either unclear or not reached.
    const int notChecked = int(keys.size()) - ok - ban;
    // Read before the cleaning below removes the entry.
    const bool wasCancelled = pings._subPingCancelRequested.value(subscriptionId);
    QString summary = QStringLiteral("Проверка ТСПУ: ОК ") + QString::number(ok) + QStringLiteral(", бан ")
        + QString::number(ban) + QStringLiteral(", не проверено ") + QString::number(notChecked)
        + QStringLiteral(" (из них не проверяли ") + QString::number(skipped) + QStringLiteral(": без TLS и т. п.), ")
        + QString::number(stopwatch.elapsed() / 1000.0, 'f', 1) + QStringLiteral(" с");
    if (run->vpnCameUp)
        summary += QStringLiteral(" — остановлена: включили VPN");
    if (wasCancelled)
        summary += QStringLiteral(" — отменена");
    VpnSystemLog::instance().append(summary);

    if (mounted()) {
        setState([&] {
            pings._tspuSweepSubId.reset();
            pings._subPingRunning.remove(subscriptionId);
            pings._subPingCancelRequested.remove(subscriptionId);
            pings._subPingProgress.remove(subscriptionId);
            // Rows the workers did not finish are still marked as pending, and would go on looking
            // busy without this.
            for (const QString &key : std::as_const(keys))
                pings._pingPendingRaws.remove(key);
        });
        _bumpPingRows(keys);
        _onPingSweepStopped();
        const QString okText = QString::number(ok);
        const QString banText = QString::number(ban);
        // The VPN comes before a cancel here, although the log line can carry both remarks.
        if (run->vpnCameUp)
            _showBanner(AppUserMessageKind::warning, vpnOffText);
        else if (wasCancelled)
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("TSPU check cancelled: OK ") + okText + QStringLiteral(", ban ") + banText,
                    QStringLiteral("Проверка ТСПУ отменена: ОК ") + okText + QStringLiteral(", бан ") + banText));
        else
            _showBanner(ban > 0 ? AppUserMessageKind::warning : AppUserMessageKind::info,
                _tr(QStringLiteral("TSPU check: OK ") + okText + QStringLiteral(", ban ") + banText
                        + QStringLiteral(", not checked ") + QString::number(notChecked),
                    QStringLiteral("Проверка ТСПУ: ОК ") + okText + QStringLiteral(", бан ") + banText
                        + QStringLiteral(", не проверено ") + QString::number(notChecked)));
    }
    // Rethrown only now, so that a failed wait still releases the running flag; left set, it would
    // block further checks of this subscription.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace mirvo
