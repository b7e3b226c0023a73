// A leg measured from the app: six pings, a ten-second download and a ten-second upload, each
// phase sampled once a second by the controller's own ticks while the transport's streams run.
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include "core/detached_task.h"
#include "features/v41/speedtest41_controller/speedtest41_run.h"

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

// What the callbacks of one phase's streams add up; they outlive the phase.
struct PhaseCounters {
    // The sum over all streams of the phase.
    qint64 bytes = 0;
    // Starts at the phase's own start, so streams that never deliver a byte count as stalled too.
    qint64 lastProgressMs = 0;
    // Does not end the phase by itself; it only changes the reason given when progress stalls.
    bool overloaded = false;
    bool refused = false;
};

// The streams of a phase run on their own; their end and their errors say nothing the ticks
// do not already see.
QCoro::Task<void> runStreams(std::shared_ptr<Speedtest41Transport> transport, Speedtest41Source source, Speedtest41Dir dir,
    int streams, std::chrono::milliseconds connectTimeout, Speedtest41Transport::ByteCallback onBytes,
    Speedtest41Transport::StatusCallback onStatus)
{
    // The parameters are held by value because this coroutine is detached and can outlast the
    // phase that started it.
    try {
        co_await transport->run(std::move(source), dir, streams, connectTimeout, std::move(onBytes), std::move(onStatus));
    } catch (...) {
    }
}

} // namespace

std::optional<int> speedtest41Median(QList<qint64> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return int(values.at(middle));
    // Dividing by 2.0 keeps the half for rounding: 20 and 31 give 25.5, stored as 26.
    return int(std::round((values.at(middle - 1) + values.at(middle)) / 2.0));
}

double speedtest41AverageMbps(const QList<Speedtest41Sample> &samples)
{
    if (samples.size() < 2)
        return 0;
    // Only the span between the samples counts, so whatever came before the first one is left out.
    // From 1,250,000 bytes at 1000 ms to 12,500,000 at 10000 ms is 11,250,000 bytes in 9 s, or 10
    // Mbps.
    const qint64 bytes = samples.last().bytes - samples.first().bytes;
    const qint64 ms = samples.last().ms - samples.first().ms;
    if (bytes <= 0 || ms <= 0)
        return 0;
    return double(bytes) * 8 / (double(ms) / 1000) / 1e6;
}

QCoro::Task<void> Speedtest41Controller::measure(std::shared_ptr<Run> run, Speedtest41Leg leg)
{
    const qint64 gen = run->generation;
    const bool tunnelLeg = leg == Speedtest41Leg::tunnel;
    const std::shared_ptr<Speedtest41Transport> transport = tunnelLeg ? m_active : m_directTransport;
    // The leg's source must be set before this is called, as it is dereferenced unchecked. The
    // copy keeps it steady across the waits.
    const Speedtest41Source source = tunnelLeg ? *m_source : *m_directSource;
    const QString signature = tunnelLeg ? run->signature : run->directSignature;
    Speedtest41LegValues &into = values(leg);

    setPhase(Speedtest41Phase::ping);
    QList<qint64> answers;
    {
        // Between pings the network is looked at once a second as well; the timer ends with the stage.
        const std::weak_ptr<Speedtest41Controller> weak = weak_from_this();
        const std::unique_ptr<ClockTimer> watch = m_options.clock->makeTimer();
        // The weak pointer and the generation turn a late tick into a no-op once the controller is
        // gone or the run has ended.
        watch->startPeriodic(tick, [weak, gen, signature] {
            const std::shared_ptr<Speedtest41Controller> self = weak.lock();
            if (!self || !self->current(gen))
                return;
            // A changed network aborts the run and then throws; the exception must not leave the
            // timer callback. The coroutine learns of the abort at its next check.
            try {
                self->checkNetwork(gen, signature);
            } catch (...) {
            }
        });
        const std::optional<qint64> warmUp = co_await transport->pingMs(source, pingTimeout); // sets up connection and TLS
        Q_UNUSED(warmUp);
        check(gen);
        checkNetwork(gen, signature);
        for (int i = 0; i < pingCount; ++i) {
            const std::optional<qint64> ms = co_await transport->pingMs(source, pingTimeout);
            check(gen);
            // An unanswered ping is left out, not counted as the full timeout, which would distort
            // the median.
            if (ms)
                answers.append(*ms);
            checkNetwork(gen, signature);
        }
    }
    // Of five counted pings two may be lost; with a third lost no median is given.
    if (answers.size() < minPings) {
        into.pingUnreliable = true;
        into.ping.reset();
    } else {
        into.ping = speedtest41Median(answers);
    }
    notify();

    const double down = co_await measurePhase(run, leg, Speedtest41Dir::download);
    into.down = down;

    // Failing to upload does not fail the leg: the download speed stays and the upload speed
    // remains empty. A refusal during the phase closes the streams first, because measurePhase
    // threw before its own closing step.
    if (source.canUpload()) {
        bool rejected = false;
        try {
            const double up = co_await measurePhase(run, leg, Speedtest41Dir::upload);
            into.up = up;
        } catch (const UploadRejected &) {
            rejected = true;
        }
        if (rejected) {
            try {
                transport->closeAll();
            } catch (...) {
            }
            into.uploadUnavailable = true;
            log(QStringLiteral("спидтест: загрузка ") + source.label + QStringLiteral(" недоступна (WebSocket отклонён)"));
        }
    } else if (source.ipFormat == Speedtest41IpFormat::yandexJson) {
        into.uploadUnavailable = true;
        log(QStringLiteral("спидтест: загрузка ") + source.label + QStringLiteral(" недоступна (нет mid)"));
    }
    notify();
}

QCoro::Task<double> Speedtest41Controller::measurePhase(std::shared_ptr<Run> run, Speedtest41Leg leg, Speedtest41Dir dir)
{
    const qint64 gen = run->generation;
    const bool tunnelLeg = leg == Speedtest41Leg::tunnel;
    const bool download = dir == Speedtest41Dir::download;
    const std::shared_ptr<Speedtest41Transport> transport = tunnelLeg ? m_active : m_directTransport;
    const Speedtest41Source source = tunnelLeg ? *m_source : *m_directSource;
    const QString signature = tunnelLeg ? run->signature : run->directSignature;
    QList<double> &series = download ? values(leg).downSeries : values(leg).upSeries;

    setPhase(download ? Speedtest41Phase::download : Speedtest41Phase::upload);
    // Shared with the stream callbacks, which may still be called after this coroutine's frame is
    // gone.
    const auto counters = std::make_shared<PhaseCounters>();
    const qint64 startMs = wallMs();
    counters->lastProgressMs = startMs;

    const std::weak_ptr<Speedtest41Controller> weak = weak_from_this();
    Speedtest41Transport::ByteCallback onBytes = [weak, gen, counters](qint64 bytes) {
        // Bytes that arrive after the run has ended are dropped.
        const std::shared_ptr<Speedtest41Controller> self = weak.lock();
        if (!self || !self->current(gen))
            return;
        counters->bytes += bytes;
        if (bytes > 0)
            counters->lastProgressMs = self->wallMs();
    };
    // Only sets flags; the tick loop decides what they mean, so nothing is thrown into the
    // transport.
    Speedtest41Transport::StatusCallback onStatus = [counters](int status) {
        if (status == -403)
            counters->refused = true;
        if (status == 429 || status >= 500)
            counters->overloaded = true;
    };
    const int streams = download ? downStreams : upStreams;
    // Detached so that the streams and the ticks go on side by side: the phase length is set by
    // the ticks, not by when the streams finish.
    runDetached(runStreams(transport, source, dir, streams, connectTimeout, std::move(onBytes), std::move(onStatus)), "speed-test streams");

    QList<Speedtest41Sample> samples;
    Speedtest41Sample previous;
    for (int i = 0; i < phaseTicks; ++i) {
        co_await delay(tick);
        check(gen);
        const qint64 now = wallMs();
        // A refusal counts only while nothing has moved, so one refused stream does not end a
        // phase in which others carry data. It is tested before the stall, which would otherwise
        // report a missing link.
        if (counters->refused && counters->bytes == 0)
            throw UploadRejected {};
        // Ten ticks take about 10 s, so the 15 s cap is met only when the ticks themselves come
        // late.
        if (now - startMs > phaseCapMs)
            throw Fail {Speedtest41FailReason::phaseTimeout};
        // With the last bytes at 3200 ms, a tick at 8200 ms finds exactly 5000 ms of silence and
        // fails the run.
        if (now - counters->lastProgressMs >= stallMs)
            throw Fail {counters->overloaded ? Speedtest41FailReason::overloaded : Speedtest41FailReason::noLink};
        const Speedtest41Sample sample {counters->bytes, now - startMs};
        samples.append(sample);
        // Uses the time that really passed, not a nominal second: 2,500,000 bytes in 1250 ms are
        // 16 Mbps. The first value is counted from the phase start, and a clock that has not
        // advanced gives 0.
        const qint64 ms = sample.ms - previous.ms;
        series.append(ms > 0 ? double(sample.bytes - previous.bytes) * 8 / (double(ms) / 1000) / 1e6 : 0);
        previous = sample;
        notify();
        checkNetwork(gen, signature);
    }
    // Ends this phase's streams before returning, so that a download does not run on into the
    // upload and take its bandwidth.
    try {
        transport->closeAll();
    } catch (...) {
    }
    co_return speedtest41AverageMbps(samples);
}

} // namespace mirvo
