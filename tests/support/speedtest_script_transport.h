#pragma once

// A speed-test transport that answers from a script, on a clock the test controls: exit
// addresses by source label, texts by URL path, pings in turn, and per direction a flow of bytes
// every so often (or silence, or refusing statuses). It records what was asked of it. Beside it,
// a history store kept in memory.

#include "core/clock.h"
#include "features/v41/speedtest41_controller/speedtest41_stores.h"
#include "features/v41/speedtest41_controller/speedtest41_transport.h"

#include <QMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo::test {

class SpeedtestScriptTransport final : public Speedtest41Transport {
public:
    struct Flow {
        qint64 bytes = 125000; // each `every`: 10 Mbit/s at the defaults
        std::chrono::milliseconds every {100};
        bool silent = false;
        QList<int> statuses = {}; // reported at the start of the phase
    };

    explicit SpeedtestScriptTransport(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) { }

    QMap<QString, QString> exitIps; // by source label
    QMap<QString, QString> texts; // by URL path
    QList<std::optional<qint64>> pings = {std::optional<qint64>(20)}; // in turn, the last repeating
    Flow down;
    Flow up;
    std::function<void()> onPing; // at every ping, before it answers

    int pingCalls = 0;
    int closeCalls = 0;
    QList<Speedtest41Dir> runs;
    QStringList exitIpAsked; // source labels

    QCoro::Task<std::optional<QString>> getText(QUrl uri, std::chrono::milliseconds) override
    {
        const auto found = texts.constFind(uri.path());
        co_return found == texts.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    QCoro::Task<std::optional<QString>> exitIp(Speedtest41Source source, std::chrono::milliseconds) override
    {
        exitIpAsked.append(source.label);
        const auto found = exitIps.constFind(source.label);
        co_return found == exitIps.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    QCoro::Task<std::optional<qint64>> pingMs(Speedtest41Source, std::chrono::milliseconds) override
    {
        const int turn = pingCalls++;
        if (onPing)
            onPing();
        co_return pings.isEmpty() ? std::nullopt : pings.at(std::min<qsizetype>(turn, pings.size() - 1));
    }
    QCoro::Task<void> run(Speedtest41Source, Speedtest41Dir dir, int, std::chrono::milliseconds, ByteCallback onBytes,
        StatusCallback onStatus) override
    {
        runs.append(dir);
        const Flow flow = dir == Speedtest41Dir::download ? down : up;
        for (const int status : flow.statuses)
            onStatus(status);
        if (!flow.silent) {
            std::unique_ptr<ClockTimer> timer = m_clock->makeTimer();
            timer->startPeriodic(flow.every, [onBytes, bytes = flow.bytes] { onBytes(bytes); });
            m_flows.push_back(std::move(timer));
        }
        co_return;
    }
    void closeAll() override
    {
        ++closeCalls;
        m_flows.clear();
    }

private:
    std::shared_ptr<Clock> m_clock;
    std::vector<std::unique_ptr<ClockTimer>> m_flows;
};

// A history store in memory.
class MemorySpeedtestStore final : public Speedtest41Store {
public:
    QList<Speedtest41Result> saved;
    QList<Speedtest41Result> load() override { return saved; }
    void save(const QList<Speedtest41Result> &results) override { saved = results; }
};

} // namespace mirvo::test
