// A leg measured inside the core: one start request naming the outbound, then a poll every
// 500 ms whose answer is copied into the leg's values as it comes. The VPN stays on for both
// legs; when the core cannot run the direct leg, the app measures it itself.
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include "features/v41/speedtest41_controller/speedtest41_run.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"

#include <QHostAddress>

#include <cmath>

namespace mirvo {

namespace {

// Serves as both the tag and the expected name in the direct leg's request, where there is no node
// key to send.
const QString kDirectTag = QStringLiteral("direct");

Json coreRequest(const QString &tag, const QString &expect, Speedtest41SourceKind kind)
{
    Json request = Json::object();
    request["tag"] = tag.toStdString();
    request["expect"] = expect.toStdString();
    request["source"] = speedtest41SourceKindName(kind).toStdString();
    request["downStreams"] = Speedtest41Controller::downStreams;
    request["upStreams"] = Speedtest41Controller::upStreams;
    // Ten ticks of 1000 ms give 10000, the same phase length the app's own measurement counts off.
    request["durationMs"] = Speedtest41Controller::phaseTicks * Speedtest41Controller::tick.count();
    request["pingCount"] = Speedtest41Controller::pingCount;
    return request;
}

// Takes a null pointer so that a member lookup can be passed straight in. Only a JSON boolean
// counts: the number 1 or the text "true" reads as false.
bool isTrue(const Json *value)
{
    return value && value->is_boolean() && value->get<bool>();
}

// A missing or non-text member becomes a null string, which equals none of the state, phase and
// error words compared in this code, so callers need no separate check.
QString textOf(const Json *value)
{
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// The "mbps" of every sample object, in order.
QList<double> samplesOf(const Json *part)
{
    QList<double> series;
    const Json *samples = part && part->is_object() ? jsonMember(*part, "samples") : nullptr;
    if (!samples || !samples->is_array())
        return series;
    // An entry without a numeric speed is skipped, not stored as zero, so the series can be
    // shorter than the core's array.
    for (const Json &sample : *samples) {
        const Json *mbps = sample.is_object() ? jsonMember(sample, "mbps") : nullptr;
        if (mbps && mbps->is_number())
            series.append(mbps->get<double>());
    }
    return series;
}

// No value means the core gave no figure, which stays distinct from a reported speed of 0.
std::optional<double> mbpsOf(const Json *part)
{
    const Json *mbps = part && part->is_object() ? jsonMember(*part, "mbps") : nullptr;
    return mbps && mbps->is_number() ? std::optional<double>(mbps->get<double>()) : std::nullopt;
}

} // namespace

// A code not listed here, the empty one included, ends as noData, so corePolls can pass on
// whatever error text it has, even none.
Speedtest41FailReason speedtest41CoreFail(const QString &code)
{
    if (code == QLatin1String("no_connection"))
        return Speedtest41FailReason::noLink;
    if (code == QLatin1String("slow_start"))
        return Speedtest41FailReason::slowStart;
    if (code == QLatin1String("unknown_tag"))
        return Speedtest41FailReason::unknownNode;
    if (code == QLatin1String("busy"))
        return Speedtest41FailReason::busy;
    if (code == QLatin1String("memory"))
        return Speedtest41FailReason::memory;
    if (code == QLatin1String("run_cap") || code == QLatin1String("phase_cap"))
        return Speedtest41FailReason::nodeTooSlow;
    return Speedtest41FailReason::noData;
}

QCoro::Task<void> Speedtest41Controller::tunnelCore(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    // The raw pointer below owns nothing. This copy holds the active transport until the coroutine
    // ends, even if m_active is replaced during a wait.
    const std::shared_ptr<Speedtest41Transport> keep = m_active;
    Speedtest41CoreChannelTransport *core = coreTransport();
    const QString tag = run->request.tag.value_or(QString()).trimmed();
    // A missing or blank tag ends the run before anything is sent, since the core would not know
    // which outbound to measure.
    if (tag.isEmpty())
        throw Fail {Speedtest41FailReason::unknownNode};
    const Json request = coreRequest(tag, m_node->expect, m_sourceKind);
    const Json answer = co_await core->coreStart(request);
    check(gen);
    const QString error = speedtest41CoreError(answer);
    // The error code is looked at before "ok" so that a specific reason wins over the general
    // noData.
    if (!error.isEmpty())
        throw Fail {speedtest41CoreFail(error)};
    if (!isTrue(jsonMember(answer, "ok")))
        throw Fail {Speedtest41FailReason::noData};
    // Set before polling starts, because applyCore takes the label for its refused-upload log line
    // from here.
    m_source = speedtest41CoreSource(m_sourceKind);
    notify();
    co_await corePolls(run, Speedtest41Leg::tunnel);
    // One direction above zero is enough: 40 Mbps down with no upload passes, while two missing or
    // zero speeds fail the run.
    if (!(m_tunnel.down.value_or(0) > 0 || m_tunnel.up.value_or(0) > 0))
        throw Fail {Speedtest41FailReason::noData};
}

QCoro::Task<void> Speedtest41Controller::directCore(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    const std::shared_ptr<Speedtest41Transport> keep = m_active;
    Speedtest41CoreChannelTransport *core = coreTransport();
    m_leg = Speedtest41Leg::direct;
    beginLeg();
    setPhase(Speedtest41Phase::checking);
    // The network is recorded afresh for this leg, and corePolls compares against this value
    // instead of the one the tunnel leg used.
    run->directSignature = m_options.signature();
    check(gen);

    const Json request = coreRequest(kDirectTag, kDirectTag, m_sourceKind);
    const Json answer = co_await core->coreStart(request);
    check(gen);
    const QString error = speedtest41CoreError(answer);
    // These codes hand the leg over to the app instead of failing it. That makes no_connection
    // differ from the tunnel leg, where it maps to noLink; a code such as busy still fails here.
    if (error == QLatin1String("unknown_tag") || error == QLatin1String("unknown_cmd") || error == QLatin1String("no_connection")) {
        m_direct.clear();
        throw CoreFallback {error};
    }
    if (!error.isEmpty())
        throw Fail {speedtest41CoreFail(error)};
    if (!isTrue(jsonMember(answer, "ok")))
        throw Fail {Speedtest41FailReason::noData};
    m_directSource = speedtest41CoreSource(m_sourceKind);
    log(QStringLiteral("спидтест: напрямую через ядро (direct)"));
    notify();

    // Only Fail is caught, so Gone and CoreFallback pass through without the streams being closed
    // here.
    try {
        co_await corePolls(run, Speedtest41Leg::direct);
        if (!(m_direct.down.value_or(0) > 0 || m_direct.up.value_or(0) > 0))
            throw Fail {Speedtest41FailReason::noData};
    } catch (const Fail &) {
        // An exception from closing is swallowed inside, so the bare throw below passes on the
        // original Fail and its reason.
        try {
            core->closeAll();
        } catch (...) {
        }
        throw;
    }
    if (m_directExitIp)
        log(QStringLiteral("спидтест: напрямую в ядре, выход ") + speedtest41FamilyLog(m_directExitIp) + QStringLiteral(" (справочно)"));
}

// Returns normally in two cases only: the state is "done", or the core stopped after refusing the
// upload. Every other ending leaves as an exception, so a caller that gets past the wait can go on
// to judge the speeds.
QCoro::Task<void> Speedtest41Controller::corePolls(std::shared_ptr<Run> run, Speedtest41Leg leg)
{
    const qint64 gen = run->generation;
    const std::shared_ptr<Speedtest41Transport> keep = m_active;
    Speedtest41CoreChannelTransport *core = coreTransport();
    const bool direct = leg == Speedtest41Leg::direct;
    for (;;) {
        co_await delay(corePollInterval);
        check(gen);
        const Json answer = core->corePoll();
        check(gen);
        const Json *state = jsonMember(answer, "state");
        const QString error = speedtest41CoreError(answer);
        // An answer without a textual state cannot be followed any further; its error code, if
        // there is one, becomes the reason.
        if (!state || !state->is_string())
            throw Fail {speedtest41CoreFail(error)};
        const QString stateText = QString::fromStdString(state->get<std::string>());
        const bool ended = stateText == QLatin1String("failed") || stateText == QLatin1String("cancelled");
        // The core may accept the direct leg and report the unknown tag only later. Falling back
        // is still possible while no earlier poll has stored a download sample; this test comes
        // before applyCore, so samples in this very answer do not count.
        if (direct && ended && error == QLatin1String("unknown_tag") && m_direct.downSeries.isEmpty()) {
            m_direct.clear();
            m_directSource.reset();
            throw CoreFallback {error};
        }
        // Copied before the state is judged, so the last answer's figures are kept and the upload
        // flag tested below is up to date.
        applyCore(answer, leg);
        notify();
        if (stateText == QLatin1String("done"))
            break;
        // A refused upload does not spoil the leg: a download already measured is kept, and the
        // caller fails the leg only if that is missing or zero too.
        if (ended && values(leg).uploadUnavailable)
            break;
        if (stateText == QLatin1String("failed")) {
            if (error == QLatin1String("source_unreachable")) {
                if (direct)
                    throw Fail {Speedtest41FailReason::noSourceDirect};
                // The run ends itself here: moving the generation on makes it stale, noSource
                // becomes the end phase, and Gone unwinds the coroutines without a failure reason.
                ++m_generation;
                setPhase(Speedtest41Phase::noSource);
                log(QStringLiteral("спидтест: источник недоступен через узел"));
                throw Gone {};
            }
            throw Fail {speedtest41CoreFail(error)};
        }
        // A cancelled test whose upload was not refused ends up here, as does a state word this
        // code does not know.
        if (stateText != QLatin1String("running"))
            throw Fail {Speedtest41FailReason::noData};
        check(gen);
        checkNetwork(gen, direct ? run->directSignature : run->signature);
    }
}

// Each answer is taken as the whole picture so far: series and speeds are replaced, not appended,
// so applying one answer twice does no harm. Two things outlast an answer that lacks them: the
// exit address and the refused-upload flag.
void Speedtest41Controller::applyCore(const Json &answer, Speedtest41Leg leg)
{
    const bool direct = leg == Speedtest41Leg::direct;
    Speedtest41LegValues &into = values(leg);

    const QString exitIp = textOf(jsonMember(answer, "exitIp")).trimmed();
    // Text that does not parse as an IP address is ignored, and an address stored earlier stays.
    if (!exitIp.isEmpty() && !QHostAddress(exitIp).isNull())
        (direct ? m_directExitIp : m_tunnelExitIp) = exitIp;

    const bool running = textOf(jsonMember(answer, "state")) == QLatin1String("running");
    const QString phase = textOf(jsonMember(answer, "phase"));
    // When the core has stopped, the phase is left alone. It is assigned directly because
    // corePolls notifies once after the whole answer is in.
    if (running) {
        if (phase == QLatin1String("ping"))
            m_phase = Speedtest41Phase::ping;
        else if (phase == QLatin1String("down"))
            m_phase = Speedtest41Phase::download;
        else if (phase == QLatin1String("up"))
            m_phase = Speedtest41Phase::upload;
        else
            m_phase = Speedtest41Phase::checking;
    }

    const Json *ping = jsonMember(answer, "ping");
    // The ping is taken only once its stage is over, so a median still in progress is not shown.
    if ((!running || phase == QLatin1String("down") || phase == QLatin1String("up")) && ping && ping->is_object()) {
        const Json *median = jsonMember(*ping, "medianMs");
        // A median of 42.6 is stored as 43. A median of -1 gives no ping, and if 5 were sent the
        // ping is also marked unreliable; with none sent it is merely absent.
        const bool missing = isTrue(jsonMember(*ping, "unavailable")) || !median || !median->is_number() || median->get<double>() < 0;
        into.ping = missing ? std::nullopt : std::optional<int>(int(std::round(median->get<double>())));
        const Json *sent = jsonMember(*ping, "sent");
        into.pingUnreliable = missing && sent && sent->is_number() && sent->get<double>() > 0;
    }

    const Json *down = jsonMember(answer, "down");
    const Json *up = jsonMember(answer, "up");
    // Once set, the flag is not worked out again, which keeps the log line to one per leg.
    if (!into.uploadUnavailable) {
        const bool upObject = up && up->is_object();
        // The refusal can arrive as the answer's own error, as a flag in the upload part or as an
        // error in that part.
        const bool refused = speedtest41CoreError(answer) == QLatin1String("upload_unavailable")
            || (upObject && (isTrue(jsonMember(*up, "unavailable")) || textOf(jsonMember(*up, "error")) == QLatin1String("upload_unavailable")));
        if (refused) {
            into.uploadUnavailable = true;
            const std::optional<Speedtest41Source> &source = direct ? m_directSource : m_source;
            log(QStringLiteral("спидтест: загрузка ") + (source ? source->label : QStringLiteral("Яндекс"))
                + QStringLiteral(" недоступна (ядро: upload_unavailable)"));
        }
    }

    into.downSeries = samplesOf(down);
    into.upSeries = samplesOf(up);
    const bool downOver = !running || phase == QLatin1String("up");
    // The download speed counts once the upload has begun or the core has stopped, the upload
    // speed only after the stop. A speed that comes without samples is dropped.
    into.down = downOver && !into.downSeries.isEmpty() ? mbpsOf(down) : std::nullopt;
    into.up = !running && !into.upSeries.isEmpty() && !into.uploadUnavailable ? mbpsOf(up) : std::nullopt;
}

} // namespace mirvo
