#pragma once

// One speed test at a time: ping, download and upload through the VPN node (the tunnel leg),
// then the same without the tunnel for comparison (the direct leg). A leg is measured inside
// the core when the core can, else from the app over HTTP; measuring the direct leg from the app
// means turning the VPN off for a moment, which the user must agree to first, and the VPN comes
// back whatever happens. Every step and outcome goes to the system log in Russian; the last 20
// results are kept. The page reads the state below and listens to changed().
//
// A run is one coroutine. Whoever ends it early (abort, stop, the VPN-off watchdog, a failure)
// moves the generation on and sets the end phase; the run notices at its next check and leaves
// without touching anything. The controller is always held by a shared pointer: a run keeps it
// alive until it has left, and a VPN restore goes on after dispose().

#include "core/clock.h"
#include "core/json.h"
#include "features/v41/speedtest41_controller/speedtest41_result.h"
#include "features/v41/speedtest41_controller/speedtest41_source.h"
#include "features/v41/speedtest41_controller/speedtest41_stores.h"
#include "features/v41/speedtest41_controller/speedtest41_transport.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class Speedtest41CoreChannelTransport;

enum class Speedtest41Phase { idle, checking, ping, download, upload, confirming, pausing, restoring, done, aborted, noSource, failed };
enum class Speedtest41Leg { tunnel, direct };
enum class Speedtest41AbortReason { appHidden, leftScreen, vpnReconnected, nodeChanged, networkChanged };
enum class Speedtest41FailReason {
    noLink,
    overloaded,
    phaseTimeout,
    runTimeout,
    noSourceDirect,
    noData,
    slowStart,
    unknownNode,
    busy,
    nodeTooSlow,
    memory,
};

// The Russian words for a reason, as the log writes them.
QString speedtest41ReasonLog(Speedtest41FailReason reason);
QString speedtest41ReasonLog(Speedtest41AbortReason reason);

// What one leg measured. The controller owns one per leg for its whole life and clears it in
// place, so the page may keep a reference.
struct Speedtest41LegValues {
    QList<double> downSeries = {}; // Mbps, one value a second (or the core's samples)
    QList<double> upSeries = {};
    std::optional<double> down = {};
    std::optional<double> up = {};
    std::optional<int> ping = {}; // ms
    bool pingUnreliable = false;
    bool uploadUnavailable = false;

    void clear() { *this = Speedtest41LegValues(); }
};

// The node under test: its key "host:port" ("[v6]:port") and its display name.
struct Speedtest41Node {
    QString expect;
    std::optional<QString> name = {};

    // The host part of the key; the whole key when it is a bare IPv6 address or has no port.
    QString host() const;
};

// The middle value (the mean of the two middle ones, halves away from zero); nothing for none.
std::optional<int> speedtest41Median(QList<qint64> values);

// One sample of a phase: bytes counted so far and milliseconds since the phase began.
struct Speedtest41Sample {
    qint64 bytes = 0;
    qint64 ms = 0;
};

// Mbps between the first and the last sample; 0 for fewer than two or no progress.
double speedtest41AverageMbps(const QList<Speedtest41Sample> &samples);

// What a core answer's error code means for the run.
Speedtest41FailReason speedtest41CoreFail(const QString &code);

struct Speedtest41ControllerOptions {
    std::shared_ptr<Speedtest41Transport> transport; // the core's when it can measure, else HTTP
    std::shared_ptr<Speedtest41Transport> httpTransport;
    std::shared_ptr<Speedtest41Transport> directTransport = {}; // none: the main transport
    bool coreDirect = false; // the direct leg may run inside the core
    std::function<void(const QString &)> log;
    std::shared_ptr<Speedtest41Store> store;
    std::shared_ptr<Speedtest41Vpn> vpn;
    // The wall clock, the delays and the VPN-off watchdog.
    std::shared_ptr<Clock> clock = Clock::system();
    std::function<QCoro::Task<QStringList>(QString host)> lookup = {}; // none: speedtest41Lookup
    std::function<QString()> signature = {}; // none: speedtest41NetworkSignature
};

struct Speedtest41StartRequest {
    QString build; // the app's version, stored with the result
    std::optional<QString> country = {}; // the exit country's name
    std::optional<Speedtest41Node> node = {};
    Speedtest41SourceKind kind = Speedtest41SourceKind::cloudflare;
    std::optional<QString> tag = {}; // the node's outbound in the core (a core run only)
    bool connected = false;
};

class Speedtest41Controller final : public QObject, public std::enable_shared_from_this<Speedtest41Controller> {
    Q_OBJECT

public:
    static constexpr int downStreams = 6;
    static constexpr int upStreams = 4;
    static constexpr int pingCount = 5;
    static constexpr int phaseTicks = 10;
    static constexpr std::chrono::milliseconds tick {1000};
    static constexpr std::chrono::milliseconds pingTimeout {3000};
    static constexpr std::chrono::milliseconds connectTimeout {5000};
    static constexpr std::chrono::milliseconds exitIpTimeout {3000};
    static constexpr std::chrono::milliseconds corePollInterval {500};
    static constexpr std::chrono::milliseconds vpnOffLimit {120000};
    static constexpr qint64 stallMs = 5000;
    static constexpr qint64 phaseCapMs = 15000;
    static constexpr qint64 runCapMs = 60000;
    static constexpr int minPings = 3;

    static std::shared_ptr<Speedtest41Controller> create(Speedtest41ControllerOptions options);
    ~Speedtest41Controller() override;

    // Runs one test and completes when it has ended; nothing while a test runs, when the VPN is
    // not connected or without a node. Never fails.
    QCoro::Task<void> start(Speedtest41StartRequest request);
    void abort(Speedtest41AbortReason reason, const QString &detail = {});
    void stop();
    void loadHistory();
    void dispose();

    // Asked before the VPN is turned off for the direct leg; no answer but true is a refusal.
    std::function<QCoro::Task<bool>()> confirmPause;

    Speedtest41Phase phase() const { return m_phase; }
    Speedtest41Leg leg() const { return m_leg; }
    Speedtest41SourceKind sourceKind() const { return m_sourceKind; }
    const std::optional<Speedtest41Node> &node() const { return m_node; }
    // The page may name the node while the run goes on (same key).
    void setNode(const Speedtest41Node &node) { m_node = node; }
    const std::optional<Speedtest41Source> &source() const { return m_source; }
    const std::optional<Speedtest41Source> &directSource() const { return m_directSource; }
    const Speedtest41LegValues &tunnel() const { return m_tunnel; }
    const Speedtest41LegValues &direct() const { return m_direct; }
    std::optional<Speedtest41Route> route() const { return m_route; }
    const std::optional<QString> &tunnelExitIp() const { return m_tunnelExitIp; }
    const std::optional<QString> &directExitIp() const { return m_directExitIp; }
    std::optional<Speedtest41AbortReason> abortReason() const { return m_abortReason; }
    std::optional<Speedtest41FailReason> failReason() const { return m_failReason; }
    bool routeUnverified() const { return m_routeUnverified; }
    bool directDeclined() const { return m_directDeclined; }
    bool pauseFailed() const { return m_pauseFailed; }
    bool vpnPaused() const { return m_vpnPaused; }
    bool directFailed() const { return m_directFailed; }
    bool restoreFailed() const { return m_restoreFailed; }
    const std::optional<QString> &fallbackNode() const { return m_fallbackNode; }
    const std::optional<Speedtest41Result> &result() const { return m_result; }
    const QList<Speedtest41Result> &history() const { return m_history.results(); }

    bool running() const;
    bool inCore() const;
    std::optional<Speedtest41Result> last() const;
    bool watchesModel() const;

signals:
    void changed();

private:
    // What ends a run early (thrown through the run's coroutines).
    struct Fail {
        Speedtest41FailReason reason;
    };
    struct Gone { };
    struct UploadRejected { };
    // A direct core leg the core cannot run: the app measures it instead.
    struct CoreFallback {
        QString code;
    };
    struct Completion; // a shared "this has finished", awaited by any number
    struct Run; // what one run carries besides the controller's state

    explicit Speedtest41Controller(Speedtest41ControllerOptions options);

    void notify();
    void setPhase(Speedtest41Phase phase);
    void log(const QString &line) const;
    qint64 wallMs() const;
    QCoro::Task<void> delay(std::chrono::milliseconds span);
    bool current(qint64 generation) const { return generation == m_generation && !m_disposed; }
    // The run check, after every wait: throws Gone or Fail(runTimeout).
    void check(qint64 generation);
    // Throws Gone after aborting when the network differs from `before`.
    void checkNetwork(qint64 generation, const QString &before);
    void beginLeg();
    void clearRunState();
    void closeBoth();
    void closeDirect();
    bool mainIsCore() const;
    Speedtest41CoreChannelTransport *coreTransport() const;

    QCoro::Task<void> runTest(std::shared_ptr<Run> run);
    // False when no source answered (the run has ended in noSource).
    QCoro::Task<bool> tunnelHttp(std::shared_ptr<Run> run);
    QCoro::Task<void> directLeg(std::shared_ptr<Run> run);
    QCoro::Task<void> complete(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<Speedtest41Source>> yandexSource(qint64 generation, std::shared_ptr<Speedtest41Transport> transport);
    QCoro::Task<QStringList> nodeAddresses(std::shared_ptr<Run> run);
    // The first built-in source whose echo answers through `transport`, and that address.
    QCoro::Task<std::optional<std::pair<Speedtest41Source, QString>>> firstAnsweringSource(
        qint64 generation, std::shared_ptr<Speedtest41Transport> transport);

    // Measurement from the app (ping stage, download and upload phases).
    QCoro::Task<void> measure(std::shared_ptr<Run> run, Speedtest41Leg leg);
    QCoro::Task<double> measurePhase(std::shared_ptr<Run> run, Speedtest41Leg leg, Speedtest41Dir dir);

    // Measurement in the core.
    QCoro::Task<void> tunnelCore(std::shared_ptr<Run> run);
    QCoro::Task<void> directCore(std::shared_ptr<Run> run);
    QCoro::Task<void> corePolls(std::shared_ptr<Run> run, Speedtest41Leg leg);
    void applyCore(const Json &answer, Speedtest41Leg leg);

    // The VPN pause for the direct leg, and its undoing.
    QCoro::Task<bool> confirmAndPause(std::shared_ptr<Run> run);
    QCoro::Task<void> pauseVpn(std::shared_ptr<Run> run);
    void startWatchdog(qint64 generation);
    void stopWatchdog();
    void watchdogFired(qint64 generation);
    // Waits for the restore when one is due, then runs `finish` and notifies.
    QCoro::Task<void> afterRestore(std::function<void()> finish);
    QCoro::Task<void> restore();
    QCoro::Task<void> restoreOnce(std::shared_ptr<Completion> done);

    Speedtest41LegValues &values(Speedtest41Leg leg) { return leg == Speedtest41Leg::tunnel ? m_tunnel : m_direct; }

    Speedtest41ControllerOptions m_options;
    std::shared_ptr<Speedtest41Transport> m_active;
    std::shared_ptr<Speedtest41Transport> m_directTransport;
    Speedtest41History m_history;
    QList<Speedtest41Source> m_builtIn;

    Speedtest41Phase m_phase = Speedtest41Phase::idle;
    Speedtest41Leg m_leg = Speedtest41Leg::tunnel;
    Speedtest41SourceKind m_sourceKind = Speedtest41SourceKind::cloudflare;
    std::optional<Speedtest41Node> m_node;
    std::optional<Speedtest41Source> m_source;
    std::optional<Speedtest41Source> m_directSource;
    Speedtest41LegValues m_tunnel;
    Speedtest41LegValues m_direct;
    std::optional<Speedtest41Route> m_route;
    std::optional<QString> m_tunnelExitIp;
    std::optional<QString> m_directExitIp;
    std::optional<Speedtest41AbortReason> m_abortReason;
    std::optional<Speedtest41FailReason> m_failReason;
    bool m_routeUnverified = false;
    bool m_directDeclined = false;
    bool m_pauseFailed = false;
    bool m_vpnPaused = false;
    bool m_directFailed = false;
    bool m_restoreFailed = false;
    std::optional<QString> m_fallbackNode;
    std::optional<Speedtest41Result> m_result;

    qint64 m_generation = 0;
    bool m_disposed = false;
    qint64 m_legStartMs = 0;
    qint64 m_leftOutMs = 0;
    std::optional<bool> m_coreAvailable;
    bool m_vpnOff = false; // off because of this run
    bool m_counted = false; // among the tests holding the VPN off
    std::shared_ptr<Completion> m_pendingPause;
    std::shared_ptr<Completion> m_restore;
    std::unique_ptr<ClockTimer> m_watchdog;
};

} // namespace mirvo
