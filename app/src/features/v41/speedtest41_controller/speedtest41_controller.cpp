/*
 * Runs a speed test in two legs, first through the VPN host and then directly, and joins both into
 * one saved result. start takes a new generation number and leads runTest through the tunnel leg,
 * the direct leg and complete. A failure that ends the run, abort and stop each raise the number,
 * so a suspended step of the old run gives up with Gone at its next check. A Fail in the tunnel
 * leg ends the run, while one in the direct leg costs only the direct figures. Those endings, like
 * a finished run, go through afterRestore before the last phase is set.
 */
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include "core/detached_task.h"
#include "features/v41/speedtest41_controller/speedtest41_network.h"
#include "features/v41/speedtest41_controller/speedtest41_run.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <exception>
#include <utility>

namespace mirvo {

// Gives the words that start and runTest put after their own log prefix. The switch has no
// default, so a compiler can warn about an enumerator added without a text; a value outside the
// enum gives an empty string.
QString speedtest41ReasonLog(Speedtest41FailReason reason)
{
    switch (reason) {
    case Speedtest41FailReason::noLink:
        return QStringLiteral("нет связи");
    case Speedtest41FailReason::overloaded:
        return QStringLiteral("сервер перегружен");
    case Speedtest41FailReason::phaseTimeout:
        return QStringLiteral("фаза дольше 15 с");
    case Speedtest41FailReason::runTimeout:
        return QStringLiteral("замер дольше 60 с");
    case Speedtest41FailReason::noSourceDirect:
        return QStringLiteral("источник недоступен напрямую");
    case Speedtest41FailReason::noData:
        return QStringLiteral("нет данных");
    case Speedtest41FailReason::slowStart:
        return QStringLiteral("источник не начал отдавать данные");
    case Speedtest41FailReason::unknownNode:
        return QStringLiteral("узел не найден в ядре");
    case Speedtest41FailReason::busy:
        return QStringLiteral("прежний замер ещё не закрыт");
    case Speedtest41FailReason::nodeTooSlow:
        return QStringLiteral("узел слишком медленный, тест не уложился во время");
    case Speedtest41FailReason::memory:
        return QStringLiteral("мало памяти в расширении, замер остановлен");
    }
    return {};
}

QString speedtest41ReasonLog(Speedtest41AbortReason reason)
{
    switch (reason) {
    case Speedtest41AbortReason::appHidden:
        return QStringLiteral("приложение было свёрнуто");
    case Speedtest41AbortReason::leftScreen:
        return QStringLiteral("вышли с экрана");
    case Speedtest41AbortReason::vpnReconnected:
        return QStringLiteral("VPN переподключился");
    case Speedtest41AbortReason::nodeChanged:
        return QStringLiteral("узел сменился");
    case Speedtest41AbortReason::networkChanged:
        return QStringLiteral("сеть переключилась");
    }
    return {};
}

// Takes the host out of `expect`, which may be bare or carry a port. "[a::1]:443" gives "a::1",
// "host:443" gives "host", and a text without a colon, or with just a leading one such as ":443",
// comes back whole. An opening bracket that is never closed also returns the trimmed text
// unchanged.
QString Speedtest41Node::host() const
{
    const QString key = expect.trimmed();
    if (key.startsWith(u'[')) {
        const qsizetype close = key.indexOf(u']');
        return close < 0 ? key : key.mid(1, close - 1);
    }
    const qsizetype colons = key.count(u':');
    if (colons == 0 || (colons == 1 && key.startsWith(u':')))
        return key;
    const qsizetype last = key.lastIndexOf(u':');
    if (colons == 1)
        return key.left(last);
    // With several colons the text may be a bare IPv6 address or one followed by a port. The tail
    // is cut off only if it is one to five digits and the rest is still a valid address:
    // "a::1:443" gives "a::1", but "a::1" stays whole because "a:" is not an address.
    const QString port = key.mid(last + 1);
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    const QString before = key.left(last);
    if (digits.match(port).hasMatch() && !QHostAddress(before).isNull())
        return before;
    return key;
}

// start calls shared_from_this, which needs an object already owned by a shared_ptr, so
// controllers are made here and not on the stack.
std::shared_ptr<Speedtest41Controller> Speedtest41Controller::create(Speedtest41ControllerOptions options)
{
    return std::shared_ptr<Speedtest41Controller>(new Speedtest41Controller(std::move(options)));
}

// The later initialisers read m_options and not the moved-from parameter, so m_options has to be
// declared before them. The store is dereferenced here and must be set. Without a direct transport
// the main one serves both legs, which closeBoth and directLeg test for. Clock, lookup and
// signature get system defaults when left empty.
Speedtest41Controller::Speedtest41Controller(Speedtest41ControllerOptions options)
    : m_options(std::move(options))
    , m_active(m_options.transport)
    , m_directTransport(m_options.directTransport ? m_options.directTransport : m_options.transport)
    , m_history(*m_options.store, m_options.log)
    , m_builtIn({speedtest41CloudflareSource(), speedtest41LibrespeedSource()})
{
    if (!m_options.clock)
        m_options.clock = Clock::system();
    if (!m_options.lookup)
        m_options.lookup = speedtest41Lookup;
    if (!m_options.signature)
        m_options.signature = [] { return speedtest41NetworkSignature(); };
}

Speedtest41Controller::~Speedtest41Controller() = default;

// Waiting for the user's answer, pausing and restoring count as running too, so start refuses a
// new run until the old one has reached a final phase.
bool Speedtest41Controller::running() const
{
    switch (m_phase) {
    case Speedtest41Phase::checking:
    case Speedtest41Phase::ping:
    case Speedtest41Phase::download:
    case Speedtest41Phase::upload:
    case Speedtest41Phase::confirming:
    case Speedtest41Phase::pausing:
    case Speedtest41Phase::restoring:
        return true;
    default:
        return false;
    }
}

// mainIsCore looks at the configured transport, which stays the core one even after runTest has
// fallen back to HTTP; the second condition rules that case out. An unset m_coreAvailable also
// compares unequal to true.
bool Speedtest41Controller::inCore() const
{
    return mainIsCore() && m_coreAvailable == true;
}

// Reads the front of the list, so this is the latest result as long as the history puts new ones
// first.
std::optional<Speedtest41Result> Speedtest41Controller::last() const
{
    const QList<Speedtest41Result> &results = m_history.results();
    return results.isEmpty() ? std::nullopt : std::optional<Speedtest41Result>(results.first());
}

bool Speedtest41Controller::watchesModel() const
{
    return running() && !m_vpnOff && !m_restore;
}

void Speedtest41Controller::notify()
{
    if (!m_disposed)
        emit changed();
}

void Speedtest41Controller::setPhase(Speedtest41Phase phase)
{
    m_phase = phase;
    notify();
}

void Speedtest41Controller::log(const QString &line) const
{
    if (m_options.log)
        m_options.log(line);
}

qint64 Speedtest41Controller::wallMs() const
{
    return m_options.clock->nowUtc().toMSecsSinceEpoch();
}

// The clock is copied into the coroutine frame, so it outlives the sleep even if the controller
// does not.
QCoro::Task<void> Speedtest41Controller::delay(std::chrono::milliseconds span)
{
    const std::shared_ptr<Clock> clock = m_options.clock;
    co_await clock->sleep(span);
}

// To be called after each wait, before the run touches shared state again. Gone takes precedence
// over the time limit, so a run that has been replaced never reports a time-out.
void Speedtest41Controller::check(qint64 generation)
{
    if (!current(generation))
        throw Gone {};
    // Time gathered in m_leftOutMs does not count against the leg. With a start at 10000, 5000
    // left out and the clock at 70000, the leg has used 55000 ms. A leg exactly at the limit still
    // passes.
    if (wallMs() - m_legStartMs - m_leftOutMs > runCapMs)
        throw Fail {Speedtest41FailReason::runTimeout};
}

// Ends the run if the network signature differs from `before`, the one the caller noted earlier.
// abort has already raised the generation and begun the clean-up, so the caller must only unwind,
// which Gone makes it do.
void Speedtest41Controller::checkNetwork(qint64 generation, const QString &before)
{
    if (!current(generation))
        throw Gone {};
    const QString now = m_options.signature();
    if (now == before)
        return;
    abort(Speedtest41AbortReason::networkChanged,
        QStringLiteral(" (подпись сети была [") + before + QStringLiteral("], стала [") + now + QStringLiteral("])"));
    throw Gone {};
}

// Each leg gets the full time limit: start calls this for the tunnel leg and directLeg calls it
// again for its own.
void Speedtest41Controller::beginLeg()
{
    m_legStartMs = wallMs();
    m_leftOutMs = 0;
}

// Wipes what one run has found out. The phase, the generation, the node and the chosen source kind
// are left alone, so callers set those themselves; stop, for one, sets the idle phase right after
// this.
void Speedtest41Controller::clearRunState()
{
    m_abortReason.reset();
    m_failReason.reset();
    m_source.reset();
    m_directSource.reset();
    m_route.reset();
    m_tunnelExitIp.reset();
    m_directExitIp.reset();
    m_fallbackNode.reset();
    m_result.reset();
    m_tunnel.clear();
    m_direct.clear();
    m_leg = Speedtest41Leg::tunnel;
    m_routeUnverified = false;
    m_directDeclined = false;
    m_pauseFailed = false;
    m_vpnPaused = false;
    m_directFailed = false;
    m_restoreFailed = false;
    m_vpnOff = false;
    m_pendingPause.reset();
    m_restore.reset();
    m_leftOutMs = 0;
}

// Each transport is closed in its own try block, so an exception from one cannot keep the other
// open. When both legs share one transport it is closed once.
void Speedtest41Controller::closeBoth()
{
    try {
        if (m_active)
            m_active->closeAll();
    } catch (...) {
    }
    if (m_directTransport != m_active)
        closeDirect();
}

void Speedtest41Controller::closeDirect()
{
    try {
        if (m_directTransport)
            m_directTransport->closeAll();
    } catch (...) {
    }
}

bool Speedtest41Controller::mainIsCore() const
{
    return dynamic_cast<Speedtest41CoreChannelTransport *>(m_options.transport.get()) != nullptr;
}

// Looks at the transport in use, unlike mainIsCore, so it gives null once runTest has switched to
// HTTP.
Speedtest41CoreChannelTransport *Speedtest41Controller::coreTransport() const
{
    return dynamic_cast<Speedtest41CoreChannelTransport *>(m_active.get());
}

// Does nothing while a run is going on, without a connection or without a node. A run that ends
// with no source or is overtaken returns normally; the outcome is read from the phase and the
// reasons, not from an exception.
QCoro::Task<void> Speedtest41Controller::start(Speedtest41StartRequest request)
{
    if (running() || !request.connected || !request.node)
        co_return;
    auto run = std::make_shared<Run>();
    run->self = shared_from_this();
    run->generation = ++m_generation;
    clearRunState();
    m_node = request.node;
    m_sourceKind = request.kind;
    run->label = request.kind == Speedtest41SourceKind::yandex ? QStringLiteral("Яндекс") : QStringLiteral("Cloudflare");
    // Moved last, because the node, the kind and the label above are still read from `request`.
    run->request = std::move(request);
    beginLeg();
    setPhase(Speedtest41Phase::checking);

    // A coroutine cannot co_await inside a catch handler, so the handlers only note the failure
    // and the clean-up follows after them. Gone notes nothing: whoever raised the generation is
    // already ending the run.
    std::optional<Speedtest41FailReason> failed;
    QString failLine;
    try {
        co_await runTest(run);
    } catch (const Gone &) {
    } catch (const Fail &fail) {
        failed = fail.reason;
        failLine = QStringLiteral("спидтест: ") + speedtest41ReasonLog(fail.reason);
    } catch (const std::exception &error) {
        failed = Speedtest41FailReason::noData;
        failLine = QStringLiteral("спидтест: сбой замера (") + speedtest41ErrorTypeName(error) + u')';
    } catch (...) {
        failed = Speedtest41FailReason::noData;
        failLine = QStringLiteral("спидтест: сбой замера (unknown)");
    }
    // If the run was aborted or stopped in the meantime, its late failure is dropped and cannot
    // overwrite that ending. Otherwise the generation is raised before the transports close, so
    // that steps woken by the closing see they are out of date.
    if (failed && current(run->generation)) {
        ++m_generation;
        closeBoth();
        m_failReason = failed;
        log(failLine);
        std::function<void()> finish = [this] { m_phase = Speedtest41Phase::failed; };
        co_await afterRestore(std::move(finish));
    }
    // After a failure, abort or stop the numbers differ, so an old run that unwinds late cannot
    // stop the watchdog of a newer one.
    if (run->generation == m_generation)
        stopWatchdog();
}

QCoro::Task<void> Speedtest41Controller::runTest(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    // An earlier run may have left the HTTP transport here, so each run begins again from the
    // configured one and asks the core anew.
    m_active = m_options.transport;
    if (Speedtest41CoreChannelTransport *core = coreTransport()) {
        bool available = false;
        // A core that throws when asked counts as one that cannot measure, and the run goes on
        // over HTTP.
        try {
            available = core->coreAvailable();
        } catch (...) {
        }
        m_coreAvailable = available;
        if (!available) {
            m_active = m_options.httpTransport;
            log(QStringLiteral("спидтест: ядро расширения не умеет замер, замер по HTTP"));
        }
    }
    const bool activeIsCore = coreTransport() != nullptr;
    run->signature = m_options.signature();

    if (activeIsCore) {
        co_await tunnelCore(run);
        run->tunnelExit = m_tunnelExitIp;
    } else {
        // False means no source answered; tunnelHttp has already set the noSource phase, so
        // nothing is saved and no failure is reported.
        const bool measured = co_await tunnelHttp(run);
        if (!measured)
            co_return;
    }

    QString directFailLine;
    // By now the tunnel figures exist, so a failure in the direct leg is turned into a log line
    // and the run still reaches complete. Gone is passed on, since it ends the whole run.
    try {
        bool fromApp = true;
        if (m_options.coreDirect && activeIsCore) {
            // The refusal code is carried out of the handler, and fromApp stays true, so after a
            // refusal by the core directLeg measures from the app instead.
            std::optional<QString> fallback;
            try {
                co_await directCore(run);
                fromApp = false;
            } catch (const CoreFallback &refused) {
                fallback = refused.code;
            }
            if (fallback)
                log(QStringLiteral("спидтест: напрямую через ядро нельзя (") + *fallback
                    + QStringLiteral("), прежний порядок: эхо маршрута и вопрос"));
        }
        if (fromApp)
            co_await directLeg(run);
    } catch (const Gone &) {
        throw;
    } catch (const Fail &fail) {
        // An error may be just the effect of closing the transports during an abort or stop. If
        // the run is no longer current it becomes Gone, and neither m_directFailed nor the log is
        // touched.
        if (!current(gen))
            throw Gone {};
        directFailLine = QStringLiteral("спидтест: напрямую не измерено (") + speedtest41ReasonLog(fail.reason)
            + QStringLiteral("), результат через хост сохранён");
    } catch (const std::exception &error) {
        if (!current(gen))
            throw Gone {};
        directFailLine = QStringLiteral("спидтест: напрямую не измерено (сбой ") + speedtest41ErrorTypeName(error)
            + QStringLiteral("), результат через хост сохранён");
    }
    if (!directFailLine.isEmpty()) {
        closeDirect();
        // m_directSource may already be set when the leg breaks off halfway, so this flag is what
        // makes complete leave the direct figures out.
        m_directFailed = true;
        log(directFailLine);
    }
    co_await complete(run);
}

// Measures the tunnel leg from the app. The built-in sources are asked even when Yandex is the
// chosen source, because their answer gives the tunnel's exit address against which the Yandex
// echo is judged.
QCoro::Task<bool> Speedtest41Controller::tunnelHttp(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    const std::shared_ptr<Speedtest41Transport> transport = m_active;
    const std::optional<std::pair<Speedtest41Source, QString>> answered = co_await firstAnsweringSource(gen, transport);
    if (answered)
        run->tunnelExit = answered->second;

    if (m_sourceKind == Speedtest41SourceKind::cloudflare) {
        if (!answered) {
            setPhase(Speedtest41Phase::noSource);
            co_return false;
        }
        run->builtIn = answered->first;
        m_source = answered->first;
    } else {
        const std::optional<Speedtest41Source> yandex = co_await yandexSource(gen, transport);
        if (!yandex) {
            setPhase(Speedtest41Phase::noSource);
            log(QStringLiteral("спидтест: источник ") + run->label + QStringLiteral(" недоступен"));
            co_return false;
        }
        const QUrl echoUrl(speedtest41YandexIpUrl());
        const std::optional<QString> text = co_await transport->getText(echoUrl, exitIpTimeout);
        check(gen);
        run->echo = speedtest41ParseEchoIp(text.value_or(QString()));
        if (run->echo) {
            const QStringList addresses = co_await nodeAddresses(run);
            run->routeAnswer = speedtest41EchoViaTunnel(*run->echo, run->tunnelExit, addresses);
        }
        // routeAnswer has three states. An empty one equals neither true nor false, so a missing
        // echo or an undecided comparison falls through to the unknown route; the measurement goes
        // ahead in all three cases.
        if (run->routeAnswer == true) {
            m_route = Speedtest41Route::tunnel;
        } else if (run->routeAnswer == false) {
            m_route = Speedtest41Route::bypass;
            log(QStringLiteral("спидтест: ") + run->label + QStringLiteral(" идёт мимо туннеля, замер «через хост» на деле напрямую"));
        } else {
            m_route = Speedtest41Route::unknown;
            log(QStringLiteral("спидтест: маршрут ") + run->label + QStringLiteral(" через хост не проверен"));
        }
        m_source = *yandex;
    }
    co_await measure(run, Speedtest41Leg::tunnel);
    co_return true;
}

// Asks the built-in sources one after another in list order and stops at the first that names an
// exit address. The wait can reach one exitIpTimeout per source. The transport is taken by value,
// so it stays alive even if m_active changes during a wait.
QCoro::Task<std::optional<std::pair<Speedtest41Source, QString>>> Speedtest41Controller::firstAnsweringSource(
    qint64 generation, std::shared_ptr<Speedtest41Transport> transport)
{
    const QList<Speedtest41Source> sources = m_builtIn;
    for (const Speedtest41Source &source : sources) {
        const std::optional<QString> address = co_await transport->exitIp(source, exitIpTimeout);
        check(generation);
        if (address)
            co_return std::make_pair(source, *address);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Speedtest41Source>> Speedtest41Controller::yandexSource(
    qint64 generation, std::shared_ptr<Speedtest41Transport> transport)
{
    const QUrl probes(speedtest41YandexProbesUrl(wallMs()));
    const std::optional<QString> text = co_await transport->getText(probes, exitIpTimeout);
    check(generation);
    if (!text)
        co_return std::nullopt;
    co_return speedtest41ParseYandexProbes(*text);
}

// Resolves the node's host once per run and keeps the answer in `run`. A host that is already an
// address needs no lookup. A failed lookup is kept as an empty list, so it is not tried again in
// the same run.
QCoro::Task<QStringList> Speedtest41Controller::nodeAddresses(std::shared_ptr<Run> run)
{
    if (run->nodeAddresses) {
        const QStringList known = *run->nodeAddresses;
        co_return known;
    }
    const QString host = run->request.node->host();
    QStringList addresses;
    if (!QHostAddress(host).isNull()) {
        addresses = {host};
    } else {
        try {
            addresses = co_await m_options.lookup(host);
        } catch (...) {
            addresses.clear();
        }
    }
    run->nodeAddresses = addresses;
    co_return addresses;
}

// Measures without the tunnel. It first works out whether the app's traffic goes through the VPN,
// asks for the VPN to be paused unless the traffic is known to bypass it, then picks a source and
// measures.
QCoro::Task<void> Speedtest41Controller::directLeg(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    m_leg = Speedtest41Leg::direct;
    beginLeg();
    setPhase(Speedtest41Phase::checking);

    const std::shared_ptr<Speedtest41Transport> transport = m_directTransport;
    // If both legs use the same app transport, the echo and route answer from the tunnel leg still
    // hold and no new requests are made.
    const bool sameTransport = transport == m_active && coreTransport() == nullptr;
    const bool yandex = m_sourceKind == Speedtest41SourceKind::yandex;
    std::optional<QString> echo;
    std::optional<bool> answer;
    std::optional<Speedtest41Source> carried;
    // A built-in source reported this very exit address over the same transport, so its traffic is
    // in the tunnel by definition and needs no comparison with the node's addresses.
    if (sameTransport && !yandex) {
        echo = run->tunnelExit;
        if (echo)
            answer = true;
        carried = run->builtIn;
    } else if (sameTransport) {
        echo = run->echo;
        answer = run->routeAnswer;
    } else {
        if (!yandex) {
            const std::optional<std::pair<Speedtest41Source, QString>> found = co_await firstAnsweringSource(gen, transport);
            if (found) {
                carried = found->first;
                echo = found->second;
            }
        } else {
            const QUrl echoUrl(speedtest41YandexIpUrl());
            const std::optional<QString> text = co_await transport->getText(echoUrl, exitIpTimeout);
            echo = speedtest41ParseEchoIp(text.value_or(QString()));
            check(gen);
        }
        if (echo) {
            const QStringList addresses = co_await nodeAddresses(run);
            answer = speedtest41EchoViaTunnel(*echo, run->tunnelExit, addresses);
        }
        check(gen);
    }

    const QStringList addresses = co_await nodeAddresses(run);
    int ipv4 = 0;
    for (const QString &address : addresses)
        if (QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol)
            ++ipv4;
    check(gen);
    QString verdict = QStringLiteral("не проверен");
    if (answer == true)
        verdict = QStringLiteral("через туннель");
    else if (answer == false)
        verdict = QStringLiteral("мимо туннеля");
    log(QStringLiteral("спидтест: маршрут ") + run->label + QStringLiteral(": эхо ") + (echo ? QStringLiteral("есть") : QStringLiteral("нет"))
        + QStringLiteral(", выход ") + speedtest41FamilyLog(run->tunnelExit) + QStringLiteral(", IPv4 узла: ") + QString::number(ipv4)
        + (sameTransport ? QStringLiteral(", по фазе через хост") : QString()) + QStringLiteral(" — ") + verdict);

    bool turnedOff = false;
    // An empty answer is also unequal to false, so an unknown route is treated like a tunnelled
    // one: the VPN is paused, and m_routeUnverified records that this was not certain. Only a
    // definite false measures with the VPN left on.
    if (answer != false) {
        if (!answer)
            m_routeUnverified = true;
        const bool paused = co_await confirmAndPause(run);
        // Without a pause the leg ends quietly, not as a failure, and runTest goes on to save the
        // tunnel figures alone.
        if (!paused)
            co_return;
        turnedOff = true;
    }

    setPhase(Speedtest41Phase::checking);
    // Read after any pause, so it describes the network the direct leg will really use;
    // run->signature dates from before the tunnel leg.
    run->directSignature = m_options.signature();
    check(gen);

    std::optional<Speedtest41Source> source;
    if (yandex) {
        source = co_await yandexSource(gen, transport);
    } else if (turnedOff || !carried) {
        const std::optional<std::pair<Speedtest41Source, QString>> found = co_await firstAnsweringSource(gen, transport);
        if (found)
            source = found->first;
    } else {
        source = carried;
    }
    if (!source)
        throw Fail {Speedtest41FailReason::noSourceDirect};
    m_directSource = source;
    co_await measure(run, Speedtest41Leg::direct);
}

// Saves the result and then waits for afterRestore. A run needs a positive speed in at least one
// direction; if both are zero or missing it fails with noData and nothing is saved.
QCoro::Task<void> Speedtest41Controller::complete(std::shared_ptr<Run> run)
{
    if (!current(run->generation))
        throw Gone {};
    if (!(m_tunnel.down.value_or(0) > 0 || m_tunnel.up.value_or(0) > 0))
        throw Fail {Speedtest41FailReason::noData};
    Speedtest41Result result;
    result.at = m_options.clock->nowUtc();
    result.build = run->request.build;
    result.node = m_node->expect;
    result.name = m_node->name ? m_node->name : run->request.node->name;
    // A missing download speed is stored as 0, while a missing upload or ping stays empty. With no
    // download and an upload of 12 the result holds 0 and 12.
    result.down = m_tunnel.down.value_or(0);
    result.up = m_tunnel.up;
    result.ping = m_tunnel.ping;
    result.downStreams = downStreams;
    result.upStreams = upStreams;
    result.country = run->request.country;
    if (m_source)
        result.source = m_source->label;
    // The route is stored only when it is not plainly the tunnel. For the built-in sources over
    // HTTP m_route was never set, so the field stays empty there as well.
    if (m_route != Speedtest41Route::tunnel)
        result.route = m_route;
    if (!m_directFailed && m_directSource) {
        result.directSource = m_directSource->label;
        result.directDown = m_direct.down;
        result.directUp = m_direct.up;
        result.directPing = m_direct.ping;
    }
    log(speedtest41BundleLine(result) + (inCore() ? QStringLiteral(" (замер в ядре)") : QString()));
    // Added before the wait below, so an abort or stop during the restore cannot lose a finished
    // measurement; it only keeps m_result and the done phase from being set.
    m_history.add(result);
    std::function<void()> nothingMore = [] { };
    co_await afterRestore(std::move(nothingMore));
    if (current(run->generation)) {
        m_result = result;
        setPhase(Speedtest41Phase::done);
    }
}

// Ends a run for an outside reason. The first reason wins: m_abortReason stays set while the VPN
// is being restored, so a second call in that time does nothing.
void Speedtest41Controller::abort(Speedtest41AbortReason reason, const QString &detail)
{
    if (!running() || m_abortReason)
        return;
    // Raised before the transports close, so a request that the closing wakes finds its run out of
    // date and ends with Gone, not with a failure of its own.
    ++m_generation;
    m_abortReason = reason;
    closeBoth();
    log(QStringLiteral("спидтест прерван: ") + speedtest41ReasonLog(reason) + detail);
    runDetached(afterRestore([this] { m_phase = Speedtest41Phase::aborted; }), "ending an aborted speed test");
}

// Unlike abort it records no reason and also acts while an aborted run is still restoring. The
// run's state is wiped in the callback and not here, because afterRestore comes first and
// clearRunState would drop m_restore and m_vpnOff.
void Speedtest41Controller::stop()
{
    if (!running())
        return;
    ++m_generation;
    closeBoth();
    runDetached(afterRestore([this] {
        clearRunState();
        m_phase = Speedtest41Phase::idle;
    }),
        "ending a stopped speed test");
}

void Speedtest41Controller::loadHistory()
{
    m_history.load();
    notify();
}

void Speedtest41Controller::dispose()
{
    if (m_disposed)
        return;
    // Called before m_disposed is set, because notify is silent from then on. With no run going
    // abort returns at once, which is why closeBoth is called again below.
    abort(Speedtest41AbortReason::leftScreen);
    m_disposed = true;
    closeBoth();
    // The HTTP transport can be neither of the two that closeBoth knows, for instance when the
    // core measured the tunnel leg and a separate direct transport is set.
    if (m_options.httpTransport != m_active && m_options.httpTransport != m_directTransport) {
        try {
            m_options.httpTransport->closeAll();
        } catch (...) {
        }
    }
}

} // namespace mirvo
