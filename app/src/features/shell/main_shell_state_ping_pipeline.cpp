// The proxy ping pipeline: every server first passes a 1 s TCP connect by the runner, and only
// those that pass are measured through the proxy itself (a throwaway core on a local SOCKS port
// fetching the probe URL). Proxy workers start on the first servers that passed while the TCP
// workers go on. With the VPN on, the probes go over temporary host routes around the tunnel, or,
// when those cannot be set, the sweep takes the VPN off (main_shell_state_ping_off_path.cpp).
// Balancer rows take their time from their candidate nodes.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/balancer_ping_cascade.h"
#include "domain/ping_sweep_abort.h"
#include "domain/server_endpoint.h"
#include "features/shell/ping_task_group.h"
#include "native/host_resolver.h"
#include "native/net_probe_channel.h"
#include "native/xray/server_endpoint_readers.h"
#include "native/xray/tunnel_proxy_server_bypass.h"
#include "native/xray/windows_proxy_ping_pool.h"
#include "services/server_ping_service.h"
#include "services/server_protocol_transport_label.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QQueue>

#include <algorithm>

using namespace std::chrono_literals;

namespace mirvo {

namespace {

// The two tags separate the lines about the sweep as a whole (routes, limits, start) from those
// about single servers in the TCP and proxy stages.
const QString kSweepSource = QStringLiteral("win-sweep");
const QString kPipelineSource = QStringLiteral("pipeline");

QString pipelineWord(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void pipelineLog(const QString &text, const QString &source)
{
    runDetached(ProxyPingProbeLog::line(text, source), "writing the ping probe log");
}

// Gives a sweep that needs no tunnel change the same awaitable form as the step that takes the
// tunnel down.
QCoro::Task<bool> readyAtOnce()
{
    co_return true;
}

// One measurement through the pool. Parameters are taken by value, so the coroutine owns them for
// as long as it is suspended, whatever becomes of the caller's copies.
QCoro::Task<std::optional<int>> proxyMeasureOnce(std::shared_ptr<WindowsProxyPingPool> pool, IsCancelled isCancelled,
    std::optional<QString> muxJson, XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout, QString url,
    SubscriptionServer target)
{
    auto measuring = pool->measure(std::move(isCancelled), std::move(muxJson), muxPolicy, timeout, std::move(url),
        std::move(target));
    const std::optional<qint64> ms = co_await std::move(measuring);
    if (!ms)
        co_return std::nullopt;
    co_return int(*ms);
}

// A host route for these would go nowhere useful (or somewhere harmful): such an answer of the
// resolver counts as no address.
bool routableBypassAddress(const QString &text)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return !address.isLoopback() && address != QHostAddress(QHostAddress::AnyIPv4) && !address.isMulticast()
        && !address.isBroadcast() && !address.isLinkLocal();
}

// How many proxy hosts a sweep looks up at once: a subscription of hosts whose names do not
// resolve waits for a few lookup limits in all, not for one per host.
constexpr int kBypassLookupsAtOnce = 16;

// The routable addresses of each raw's proxy host (none when it has no host or no such address).
QCoro::Task<QHash<QString, QStringList>> resolveBypassHosts(HostResolver &resolver, QStringList raws)
{
    // Results and queue are shared by the lookup workers. No lock is needed, since they run on one
    // thread and switch only at a co_await.
    auto results = std::make_shared<QHash<QString, QStringList>>();
    auto queue = std::make_shared<QQueue<QString>>();
    for (const QString &raw : std::as_const(raws))
        queue->enqueue(raw);
    PingTaskGroup lookups;
    // 40 raws get 16 workers that share the queue, 5 raws get 5, and an empty list starts none.
    for (int i = 0; i < std::min<qsizetype>(kBypassLookupsAtOnce, raws.size()); ++i) {
        // The lambda captures nothing and receives its state as arguments: arguments are copied
        // into the coroutine frame, while captures would vanish with the temporary lambda at the
        // end of this statement.
        lookups.start([](HostResolver *resolver, std::shared_ptr<QQueue<QString>> queue,
                          std::shared_ptr<QHash<QString, QStringList>> results) -> QCoro::Task<void> {
            while (!queue->isEmpty()) {
                const QString raw = queue->dequeue();
                auto resolving = resolveTunnelProxyServerBypass(*resolver, raw, subscriptionParserEndpointReaders());
                const TunnelProxyServerBypassResolve resolved = co_await std::move(resolving);
                QStringList addresses;
                for (const QString &address : tunnelProxyServerBypassHosts(resolved.cidrs()))
                    if (routableBypassAddress(address))
                        addresses.append(address);
                // A raw without a usable address is stored with an empty list, which the caller
                // treats as unresolved.
                results->insert(raw, addresses);
            }
        }(&resolver, queue, results));
    }
    // The workers hold a bare pointer to the resolver, so it must stay valid until this wait is
    // over.
    co_await lookups.wait();
    QHash<QString, QStringList> found = *results;
    co_return found;
}

// What one pipeline run shares between its workers; all on the UI thread.
struct PipelineRun {
    // Servers still waiting for their TCP connect; workers take from the front, so rows start in
    // list order.
    QQueue<SubscriptionServer> tcpQueue;
    // Servers that passed TCP and wait for a proxy worker.
    QQueue<SubscriptionServer> proxyQueue;
    // Tells an empty proxyQueue that may still fill from one that is finished. It must be set
    // however the TCP stage ends, or idle proxy workers would keep waiting.
    bool tcpDone = false;
    // Counts TCP passes and, below, proxy answers, for the summaries at the end.
    int passed = 0;
    int measured = 0;
    // Proxy measurements running at the moment, used only in the log lines.
    int inFlight = 0;
};

} // namespace

QCoro::Task<void> MainShellState::_runProxyPingSweepForServers(PingCancelled isCancelled, int concurrency,
    PingReady ensureOffPath, std::chrono::seconds timeout, QString probeUrl, QList<SubscriptionServer> servers,
    QString subscriptionId, std::shared_ptr<PingSweepAbort> abort)
{
    auto running = _runWindowsProxyPingSweep(std::move(isCancelled), concurrency, std::move(ensureOffPath), timeout,
        std::move(probeUrl), std::move(servers), std::move(subscriptionId), std::move(abort));
    co_await std::move(running);
}

// The setting is held within 1 to 5, and balancer candidates get at most 2 tries. A setting of 7
// gives 5 for a server and 2 for a candidate; 0 gives 1 for both.
int MainShellState::_pingProbesFor(bool balancerCandidate) const
{
    const int attempts = std::clamp(settings._pingProbesPerServer, 1, 5);
    return balancerCandidate ? std::min(attempts, 2) : attempts;
}

QCoro::Task<std::optional<int>> MainShellState::_guardWindowsPingRow(std::shared_ptr<PingSweepAbort> abort,
    std::chrono::seconds timeout, int attempts, std::function<QCoro::Task<std::optional<int>>()> work)
{
    // Without an abort object there is nothing to guard with, so the work runs plainly and this
    // function adds no time limit.
    if (!abort) {
        auto plain = work();
        co_return co_await std::move(plain);
    }
    // Only writes a log line. The limit is cut to whole seconds there, so 2500 ms is logged as 2s.
    std::function<void(std::chrono::milliseconds)> onHardTimeout = [](std::chrono::milliseconds limit) {
        pipelineLog(QStringLiteral("win row hard timeout ")
                + QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + QStringLiteral("s"),
            kSweepSource);
    };
    auto guarded = guardPingRow(*abort, std::move(onHardTimeout), timeout, attempts, std::move(work));
    co_return co_await std::move(guarded);
}

// Runs one sweep from start to cleanup: create the pool, choose how probes get past the tunnel,
// settle rows without an address, run the pipeline, then stop the pool and remove the routes. An
// error of the pipeline is rethrown only after that cleanup.
QCoro::Task<void> MainShellState::_runWindowsProxyPingSweep(PingCancelled isCancelled, int concurrency,
    PingReady ensureOffPath, std::chrono::seconds timeout, QString probeUrl, QList<SubscriptionServer> servers,
    QString subscriptionId, std::shared_ptr<PingSweepAbort> abort)
{
    const QPointer<MainShellState> alive(this);
    const XrayMuxPolicy muxPolicy = settings._xrayMuxPolicy;
    const std::optional<QString> muxJson = co_await _pingMuxConfigJson();
    if (!alive)
        co_return;
    auto pool = std::make_shared<WindowsProxyPingPool>(concurrency, &_pingHostResolver());
    // Published in the member so that code outside this coroutine, such as the off-path restore,
    // can stop the pool. The local pointer keeps it alive here even if the member is exchanged.
    pings._windowsProxyPingPool = pool;
    const bool vpnOn = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return;
    // A sweep of another subscription than Home's never takes the tunnel down, nor holds its
    // state: what cannot be probed around the tunnel gets no answer.
    const std::optional<QString> home = _effectiveCurrentSubscriptionId();
    // With no current subscription at all, the sweep counts as Home's.
    const bool homeSweep = !home || *home == subscriptionId;
    // False in one case only: the VPN is on and the sweep belongs to another subscription. With
    // the VPN off, any sweep may set the sweep mode.
    const bool holdsTunnel = homeSweep || !vpnOn;
    bool overTunnel = false;
    QSet<QString> unresolved;
    if (vpnOn) {
        // The second argument permits a partial result: Home's sweep needs every host routed or
        // falls back to off-path, while another subscription's sweep accepts hosts without an
        // address.
        auto routing = _addWindowsPingBypassRoutes(servers, !homeSweep);
        const PingBypassRoutes bypass = co_await std::move(routing);
        if (!alive)
            co_return;
        overTunnel = bypass.routed;
        unresolved = bypass.unresolvedRaws;
    }
    // The step awaited before each measurement. Routed probes need no preparation; an unrouted
    // Home sweep uses the caller's step; an unrouted sweep of another subscription gets false, so
    // its rows end without an answer and the tunnel stays up.
    PingReady ready = ensureOffPath;
    if (overTunnel)
        ready = [] { return readyAtOnce(); };
    else if (!holdsTunnel)
        ready = []() -> QCoro::Task<bool> { co_return false; };
    if (holdsTunnel)
        pings._pingSweepMode = true;
    // Filled only when the routes were set for a partial sweep, because each fallback returns an
    // empty result. These rows are settled here and never reach the pipeline.
    if (!unresolved.isEmpty()) {
        // A host without an address answers nothing: its row is done at once.
        const std::optional<int> smartRun = _smartConnectRunForPings();
        QList<SubscriptionServer> resolvable;
        for (const SubscriptionServer &server : std::as_const(servers)) {
            if (unresolved.contains(server.raw))
                _enqueuePingUiUpdate(_pingKey(server), std::nullopt, smartRun);
            else
                resolvable.append(server);
        }
        servers = std::move(resolvable);
    }
    pipelineLog(QStringLiteral("win sweep start servers=") + QString::number(servers.size())
            + QStringLiteral(" concurrency=") + QString::number(concurrency) + QStringLiteral(" probeUrl=") + probeUrl
            + QStringLiteral(" timeoutSec=") + QString::number(timeout.count())
            + QStringLiteral(" probe=curl tcp=1s pipeline vpnOn=") + pipelineWord(vpnOn)
            + QStringLiteral(" overTunnel=") + pipelineWord(overTunnel) + QStringLiteral(" homeSweep=")
            + pipelineWord(homeSweep) + QStringLiteral(" unresolved=") + QString::number(unresolved.size()),
        kSweepSource);

    // One proxy measurement of a target under the row guard: up to `attempts` tries, the first
    // that answers wins.
    const auto probe = [alive, ready, isCancelled, abort, pool, muxJson, muxPolicy, timeout, probeUrl](
                           SubscriptionServer target, int attempts) -> QCoro::Task<std::optional<int>> {
        // The inner lambda has no captures and takes everything as arguments, so a running
        // measurement owns its state and does not depend on the outer closure staying alive.
        return [](QPointer<MainShellState> alive, PingReady ready, PingCancelled isCancelled,
                   std::shared_ptr<PingSweepAbort> abort, std::shared_ptr<WindowsProxyPingPool> pool,
                   std::optional<QString> muxJson, XrayMuxPolicy muxPolicy, std::chrono::seconds timeout, QString url,
                   SubscriptionServer target, int attempts) -> QCoro::Task<std::optional<int>> {
            // Awaited outside the row guard, so the time needed to take the tunnel down is not
            // charged to the row's own limit.
            const bool isReady = co_await ready();
            if (!isReady || !alive)
                co_return std::nullopt;
            // Called once per try. Its captures are passed as copies each time, so a second try
            // starts from the same target and settings as the first.
            MsProbe attempt = [pool, isCancelled, muxJson, muxPolicy, timeout, url, target] {
                return proxyMeasureOnce(pool, isCancelled, muxJson, muxPolicy, timeout, url, target);
            };
            std::function<QCoro::Task<std::optional<int>>()> work = [isCancelled, attempt, attempts] {
                return ServerPingService::minOfSequentialProbes(isCancelled, attempt, attempts);
            };
            auto guarded = alive->_guardWindowsPingRow(abort, timeout, attempts, std::move(work));
            co_return co_await std::move(guarded);
        }(alive, ready, isCancelled, abort, pool, muxJson, muxPolicy, timeout, probeUrl, std::move(target), attempts);
    };
    const int serverAttempts = _pingProbesFor(false);
    const int candidateAttempts = _pingProbesFor(true);
    PingServerProbe serverProbe = [probe, serverAttempts](SubscriptionServer server) {
        return probe(std::move(server), serverAttempts);
    };
    // The balancer gives its candidates as raw text, which is first turned into a server entry so
    // that both kinds share one probe.
    PingCandidateProbe candidateProbe = [probe, candidateAttempts](QString raw) {
        return probe(proxyPingPeerFromRaw(raw), candidateAttempts);
    };

    // Kept rather than thrown on, because the cleanup below has to await and a catch block cannot
    // contain a co_await.
    std::exception_ptr failure;
    try {
        auto cascade = _runPipelineWithBalancerCascade(isCancelled, concurrency, std::move(candidateProbe),
            std::move(serverProbe), servers, subscriptionId);
        co_await std::move(cascade);
    } catch (...) {
        failure = std::current_exception();
    }
    // Happens even when the shell is gone, since the local pointer still owns the pool. An error
    // here is dropped so that the routes below are still removed.
    try {
        co_await pool->stopAll();
    } catch (...) {
    }
    if (alive) {
        // A newer sweep may have put its own pool into the member by now; only this run's pool is
        // cleared.
        if (pings._windowsProxyPingPool == pool)
            pings._windowsProxyPingPool.reset();
        // The mode stays on in two cases: this sweep was aborted while a subscription is still
        // being pinged, or an off-path is open, whose restore or abandonment clears it.
        const bool keepMode = (abort && abort->isAborted() && _anySubPingRunning()) || pings._pingViaOffPath;
        // A cancelled sweep's driver has finished and shown its end before this run does: the
        // screens are told here, or they keep the actions the mode refuses.
        if (holdsTunnel && !keepMode && pings._pingSweepMode) {
            pings._pingSweepMode = false;
            setState([] { });
        }
    }
    // Outside the alive check on purpose: the host routes belong to the system and would outlive
    // the shell object. The channel is a local, so no member is needed.
    if (overTunnel) {
        NetProbeChannel channel;
        co_await channel.clearPingBypassHostRoutes();
        pipelineLog(QStringLiteral("win sweep ping bypass routes cleared"), kSweepSource);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Resolves the proxy hosts and sets a host route for each address not yet routed. The result is
// all or nothing: routed is true only if every wanted route was created, otherwise what was added
// is cleared and an empty result sends the caller to its fallback.
QCoro::Task<MainShellState::PingBypassRoutes> MainShellState::_addWindowsPingBypassRoutes(
    QList<SubscriptionServer> servers, bool partial)
{
    NetProbeChannel channel;
    try {
        QStringList raws;
        for (const SubscriptionServer &server : servers) {
            // A balancer row is reached through its candidate nodes, so their hosts need routes
            // instead of the row's own raw. A balancer without candidate raws adds nothing.
            const auto &candidates = server.profile->balancerCandidateRaws;
            if (server.profile->balancerCandidates && !server.profile->balancerCandidates->isEmpty())
                raws.append(candidates.value_or(QStringList()));
            else if (!server.raw.trimmed().isEmpty())
                raws.append(server.raw);
        }
        // Rows with the same raw share one lookup, and the counts in the log refer to distinct
        // raws.
        raws.removeDuplicates();
        auto resolving = resolveBypassHosts(_pingHostResolver(), raws);
        const QHash<QString, QStringList> resolved = co_await std::move(resolving);
        QStringList addresses;
        PingBypassRoutes routes;
        for (const QString &raw : std::as_const(raws)) {
            const QStringList found = resolved.value(raw);
            if (found.isEmpty())
                routes.unresolvedRaws.insert(raw);
            // Different raws often point to one host; its address is routed once.
            for (const QString &address : found)
                if (!addresses.contains(address))
                    addresses.append(address);
        }
        const int unresolved = int(routes.unresolvedRaws.size());
        // Only a full sweep gives up here. A partial one with no address at all goes on with
        // nothing to route, ends as routed, and has its rows settled as unresolved.
        if (addresses.isEmpty() && !partial) {
            pipelineLog(QStringLiteral("win ping bypass: no resolvable hosts → fallback to vpn-off"), kSweepSource);
            co_return PingBypassRoutes {};
        }
        // For a full sweep one unresolved host is enough to fall back, since its row could not be
        // measured around the tunnel. This call has added no route yet, so the clear can only
        // concern older ones.
        if (unresolved > 0 && !partial) {
            pipelineLog(QStringLiteral("win ping bypass: ") + QString::number(unresolved) + QStringLiteral(" of ")
                    + QString::number(raws.size()) + QStringLiteral(" unresolved → fallback to vpn-off"),
                kSweepSource);
            co_await channel.clearPingBypassHostRoutes();
            co_return PingBypassRoutes {};
        }
        // The running core's own servers are routed around the tunnel already; the runner would
        // refuse a second route to them and the sweep would take the VPN down for nothing.
        const QStringList &standing = _tunnel->proxyBypassHosts();
        QStringList wanted;
        for (const QString &address : std::as_const(addresses))
            if (!standing.contains(address))
                wanted.append(address);
        // With 5 addresses of which 2 are standing, 3 are wanted and 3 must be created. If all are
        // standing, nothing is asked for and 0 of 0 counts as success.
        int created = 0;
        if (!wanted.isEmpty())
            created = co_await channel.addPingBypassHostRoutes(wanted);
        pipelineLog(QStringLiteral("win ping bypass routes added=") + QString::number(created) + QStringLiteral(" of ")
                + QString::number(wanted.size()) + QStringLiteral(" (already routed ")
                + QString::number(addresses.size() - wanted.size()) + QStringLiteral(")"),
            kSweepSource);
        if (unresolved > 0)
            pipelineLog(QStringLiteral("win ping bypass: ") + QString::number(unresolved) + QStringLiteral(" of ")
                    + QString::number(raws.size()) + QStringLiteral(" unresolved → no answer, the VPN stays"),
                kSweepSource);
        if (created >= wanted.size()) {
            routes.routed = true;
            co_return routes;
        }
        // Some routes were refused. Leaving the others would measure part of the servers around
        // the tunnel and part through it, so they are removed.
        co_await channel.clearPingBypassHostRoutes();
        co_return PingBypassRoutes {};
    } catch (const std::exception &error) {
        pipelineLog(QStringLiteral("win ping bypass failed: ") + QString::fromUtf8(error.what())
                + QStringLiteral(" → fallback to vpn-off"),
            kSweepSource);
    }
    // Placed after the handler because a catch block cannot await. The failure may have come after
    // some routes were added; an error of the clear itself is ignored, as the fallback is taken
    // anyway.
    try {
        co_await channel.clearPingBypassHostRoutes();
    } catch (...) {
    }
    co_return PingBypassRoutes {};
}

// The gate before the proxy stage. For the pipeline only the presence of a value counts; the time
// itself goes to the log, not to the row.
QCoro::Task<std::optional<int>> MainShellState::_tcpPingOnceForServer(SubscriptionServer server, PingCancelled isCancelled)
{
    if (isCancelled())
        co_return std::nullopt;
    // For protocols where a TCP connect proves nothing, the 1 is merely a pass mark: the log shows
    // 1 ms though no connection was made.
    if (ServerProtocolTransportLabel::skipsTcpPingGate(server))
        co_return 1;
    // A server without a port is tried on 443.
    auto connecting = _pingService->directServerPing(server.host, int(server.port.value_or(443)), isCancelled);
    co_return co_await std::move(connecting);
}

// Two sets of workers on one thread, joined by the proxy queue: TCP workers fill it and record
// failures, proxy workers empty it and record the final times. An empty server list returns before
// anything is logged or marked.
QCoro::Task<void> MainShellState::_runTcpThenProxyPipeline(PingCancelled isCancelled, int concurrency,
    PingServerProbe proxyProbe, QList<SubscriptionServer> servers, QString subscriptionId, PingRowResult onRowResult)
{
    const int total = int(servers.size());
    if (total == 0)
        co_return;
    // At least 3 and at most 20 workers, but no more than there are servers: concurrency 50 with 8
    // servers gives 8, and 1 with 10 servers gives 3. Both stages get this number.
    const int workers = std::min(std::clamp(concurrency, 3, 20), total);
    const std::optional<int> smartRun = _smartConnectRunForPings();
    const QString workerText = QString::number(workers);
    pipelineLog(QStringLiteral("pipeline start subId=") + subscriptionId + QStringLiteral(" nodes=") + QString::number(total)
            + QStringLiteral(" conc=") + QString::number(concurrency) + QStringLiteral(" proxySlots=") + workerText,
        kPipelineSource);
    VpnSystemLog::instance().append(QStringLiteral("Проверка серверов: узлов ") + QString::number(total)
        + QStringLiteral(", TCP по ") + workerText + QStringLiteral(", PROXY по ") + workerText);
    // Rows without a key cannot be shown or updated, so they are not marked pending, though they
    // are still measured.
    QSet<QString> keys;
    for (const SubscriptionServer &server : servers)
        if (!_pingKey(server).isEmpty())
            keys.insert(_pingKey(server));
    // Marked before the first worker starts, so that a quick answer does not arrive ahead of its
    // pending mark.
    if (mounted() && !keys.isEmpty()) {
        setState([&] { pings._pingPendingRaws.unite(keys); });
        _bumpPingRows(keys);
    }

    const QPointer<MainShellState> alive(this);
    auto run = std::make_shared<PipelineRun>();
    for (const SubscriptionServer &server : servers)
        run->tcpQueue.enqueue(server);
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The one exit for a row's result. The screen update is skipped when the shell is gone, but
    // onRowResult is still called, since it is how the balancer cascade learns its nodes' times.
    const auto record = [alive, smartRun, onRowResult](const SubscriptionServer &server, std::optional<int> ms) {
        const QString key = _pingKey(server);
        if (!key.isEmpty() && alive)
            alive->_enqueuePingUiUpdate(key, ms, smartRun);
        if (onRowResult)
            onRowResult(key, ms);
    };

    // This closure and proxyWorker below hold the captures their coroutines use, so both must stay
    // alive until all workers have ended.
    const auto tcpWorker = [alive, run, isCancelled, record]() -> QCoro::Task<void> {
        while (alive && alive->mounted()) {
            if (isCancelled() || run->tcpQueue.isEmpty())
                co_return;
            // No co_await lies between the check for an empty queue and this dequeue, so two
            // workers cannot take the same server.
            const SubscriptionServer server = run->tcpQueue.dequeue();
            QElapsedTimer waited;
            waited.start();
            auto gating = alive->_tcpPingOnceForServer(server, isCancelled);
            const std::optional<int> ms = co_await std::move(gating);
            pipelineLog(QStringLiteral("tcp ") + (ms ? QStringLiteral("ok ") + QString::number(*ms) + QStringLiteral("ms") : QStringLiteral("FAIL"))
                    + QStringLiteral(" waited=") + QString::number(waited.elapsed()) + QStringLiteral("ms node=") + server.name,
                kPipelineSource);
            // Counted before the cancel check, so the summary of an interrupted run includes
            // connects that had already succeeded.
            if (ms)
                ++run->passed;
            if (!alive || !alive->mounted() || isCancelled())
                co_return;
            // A pass is not reported yet, as the row still waits for its proxy time. A failure is
            // final and reported at once.
            if (ms)
                run->proxyQueue.enqueue(server);
            else
                record(server, std::nullopt);
        }
    };
    const auto proxyWorker = [alive, run, isCancelled, proxyProbe, record]() -> QCoro::Task<void> {
        while (alive && alive->mounted()) {
            if (isCancelled())
                co_return;
            // The queue has no wake-up signal, so an idle worker looks again every 20 ms. It
            // leaves the loop for a new server, the end of TCP, a cancel or a closed shell.
            while (run->proxyQueue.isEmpty() && !run->tcpDone && !isCancelled() && alive && alive->mounted())
                co_await QCoro::sleepFor(20ms);
            if (!alive || !alive->mounted() || isCancelled())
                co_return;
            if (run->proxyQueue.isEmpty())
                co_return; // TCP is done and nothing is left
            const SubscriptionServer server = run->proxyQueue.dequeue();
            // Includes this measurement, so the log shows how many ran side by side when it began.
            const int inFlight = ++run->inFlight;
            QElapsedTimer waited;
            waited.start();
            std::optional<int> ms;
            std::optional<QString> error;
            // An exception of one probe becomes a row without an answer, with its text in the log,
            // and the worker goes on with the next server.
            try {
                auto probing = proxyProbe(server);
                ms = co_await std::move(probing);
            } catch (const std::exception &caught) {
                error = QString::fromUtf8(caught.what());
            }
            --run->inFlight;
            if (ms)
                ++run->measured;
            pipelineLog(QStringLiteral("proxy ") + (ms ? QStringLiteral("ok ") + QString::number(*ms) + QStringLiteral("ms") : QStringLiteral("FAIL"))
                    + QStringLiteral(" waited=") + QString::number(waited.elapsed()) + QStringLiteral("ms inFlight=")
                    + QString::number(inFlight) + QStringLiteral(" node=") + server.name
                    + (error ? QStringLiteral(" err=") + *error : QString()),
                kPipelineSource);
            // Cancelling is not checked here: a measurement that was already running when the
            // cancel came still reports its result.
            if (!alive || !alive->mounted())
                co_return;
            record(server, ms);
        }
    };

    // TCP workers have a group of their own, because their common end has to be noticed while the
    // proxy workers are still busy.
    PingTaskGroup tcpWorkers;
    for (int i = 0; i < workers; ++i)
        tcpWorkers.start(tcpWorker());
    PingTaskGroup everyone;
    // Watches the TCP group and marks its end. The flag is set on an error as well, before it is
    // rethrown; otherwise proxy workers with an empty queue would keep polling.
    everyone.start([](PingTaskGroup group, std::shared_ptr<PipelineRun> run) -> QCoro::Task<void> {
        try {
            co_await group.wait();
        } catch (...) {
            run->tcpDone = true;
            throw;
        }
        run->tcpDone = true;
    }(tcpWorkers, run));
    for (int i = 0; i < workers; ++i)
        everyone.start(proxyWorker());
    // Covers the TCP stage too, through the watcher started above, and keeps the worker closures
    // in scope meanwhile.
    co_await everyone.wait();

    // Read once, so both summaries agree even if a cancel comes between them.
    const bool cancelled = isCancelled();
    pipelineLog(QStringLiteral("pipeline end nodes=") + QString::number(total) + QStringLiteral(" tcpOk=")
            + QString::number(run->passed) + QStringLiteral(" proxyOk=") + QString::number(run->measured)
            + QStringLiteral(" total=") + QString::number(stopwatch.elapsed()) + QStringLiteral("ms cancelled=")
            + pipelineWord(cancelled),
        kPipelineSource);
    // The short summary for the system log, with the time in seconds to one decimal: 12345 ms
    // appears as 12.3.
    VpnSystemLog::instance().append(QStringLiteral("Проверка серверов: TCP прошли ") + QString::number(run->passed)
        + QStringLiteral(" из ") + QString::number(total) + QStringLiteral(", PROXY ответили ")
        + QString::number(run->measured) + QStringLiteral(", ") + QString::number(stopwatch.elapsed() / 1000.0, 'f', 1)
        + QStringLiteral(" с") + (cancelled ? QStringLiteral(" (прервана)") : QString()));
}

// Splits the rows into plain nodes, which go through the pipeline, and balancers, which are not
// measured themselves. Node results and the separately probed extra candidates both flow into the
// cascade, which answers with the updates for the balancer rows.
QCoro::Task<void> MainShellState::_runPipelineWithBalancerCascade(PingCancelled isCancelled, int concurrency,
    PingCandidateProbe candidateProbe, PingServerProbe serverProbe, QList<SubscriptionServer> servers,
    QString subscriptionId)
{
    QList<SubscriptionServer> balancers;
    QList<SubscriptionServer> nodes;
    for (const SubscriptionServer &server : servers) {
        // The same test as in the route setup, so a row treated as a balancer there is one here
        // too.
        if (server.profile->balancerCandidates && !server.profile->balancerCandidates->isEmpty())
            balancers.append(server);
        else
            nodes.append(server);
    }
    // Without balancers no cascade is needed, and the pipeline runs without a row callback.
    if (balancers.isEmpty()) {
        auto pipeline = _runTcpThenProxyPipeline(isCancelled, concurrency, std::move(serverProbe), nodes, subscriptionId);
        co_await std::move(pipeline);
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    const std::optional<int> smartRun = _smartConnectRunForPings();
    auto cascade = std::make_shared<BalancerPingCascade>(balancers, &MainShellState::_pingKey, nodes);
    // Every cascade output passes here and is dropped after a cancel or once the shell is closed.
    // It holds the shell weakly, because late probes may call it.
    const auto apply = [alive, isCancelled, smartRun](const BalancerPingOutput &out) {
        if (!alive || !alive->mounted() || isCancelled())
            return;
        for (const auto &[key, ms] : out)
            alive->_enqueuePingUiUpdate(key, ms, smartRun);
    };
    const QStringList balancerKeys = cascade->balancerKeys();
    // Balancer rows are marked pending here because the pipeline marks only the nodes it is given.
    if (mounted()) {
        const QSet<QString> keys(balancerKeys.cbegin(), balancerKeys.cend());
        setState([&] { pings._pingPendingRaws.unite(keys); });
        _bumpPingRows(keys);
    }
    apply(cascade->settleEmpty());

    PingTaskGroup extras;
    for (const QString &key : balancerKeys) {
        for (const QString &raw : cascade->extrasOf(key)) {
            // Extras run beside the pipeline, go straight to the proxy probe without the TCP gate,
            // and are not limited by its worker count. The arguments are copied into the
            // coroutine, as the lambda itself is a temporary.
            extras.start([](PingCandidateProbe probe, QString raw, QString key, std::shared_ptr<BalancerPingCascade> cascade,
                              std::function<void(const BalancerPingOutput &)> apply) -> QCoro::Task<void> {
                // Returns to the event loop first, so the probe does not begin inside this loop
                // while other extras are still being started.
                co_await QCoro::sleepFor(0ms);
                std::optional<int> ms;
                try {
                    auto probing = probe(raw);
                    ms = co_await std::move(probing);
                } catch (const std::exception &) {
                    // A failed probe counts as no answer, but it is still passed on below, so the
                    // cascade hears about each extra that was started.
                    ms.reset();
                }
                apply(cascade->onExtraResult(key, ms));
            }(candidateProbe, raw, key, cascade, apply));
        }
    }
    // Connects the pipeline's results with the cascade: a node's own row is updated by the
    // pipeline, and its time is then offered to the balancers.
    PingRowResult onNode = [cascade, apply](const QString &key, std::optional<int> ms) {
        apply(cascade->onNodeResult(key, ms));
    };
    auto pipeline = _runTcpThenProxyPipeline(isCancelled, concurrency, std::move(serverProbe), nodes, subscriptionId, onNode);
    co_await std::move(pipeline);
    // The cascade may be finished only after both sources, nodes and extras, have delivered;
    // ending it sooner would settle balancers without late candidates.
    co_await extras.wait();
    apply(cascade->finish());
    for (const QString &key : balancerKeys)
        pipelineLog(cascade->describe(key), kPipelineSource);
}

} // namespace mirvo
