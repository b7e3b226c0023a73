#pragma once

// A tunnel facade for tests: answers what the test sets and counts the calls.

#include "native/tunnel_channel.h"

#include <QCoroFuture>
#include <QFuture>

namespace mirvo::test {

class FakeTunnelChannel : public TunnelChannel {
public:
    QList<TunnelLogEntry> logs {{QStringLiteral("startup"), QString(), true}};
    std::optional<QString> excludeConfigJson;
    bool clearSucceeds = true;
    bool running = false;
    QMap<QString, QString> versionInfo;
    TunnelMemoryStats memory;
    int clearCalls = 0;
    // Reads of all logs and of one log by id.
    int readAllCalls = 0;
    int readOneCalls = 0;
    // The core's automatic mode: whether it offers the group, and the state it reports.
    bool autoApi = false;
    std::optional<QString> autoState;
    int autoStateReads = 0;
    // The core's account of its engine and capture (CGoMirvoCaptureState); nothing: a core without it.
    std::optional<QString> captureState;

    QCoro::Task<QList<TunnelLogEntry>> readTunnelDebugLogs() override
    {
        ++readAllCalls;
        co_return QList<TunnelLogEntry>(logs);
    }
    QCoro::Task<TunnelLogEntry> readTunnelDebugLog(QString id) override
    {
        ++readOneCalls;
        TunnelLogEntry found {id, QString(), true};
        for (const TunnelLogEntry &entry : logs) {
            if (entry.id == id)
                found = entry;
        }
        co_return found;
    }
    QCoro::Task<std::optional<QString>> readTunnelExcludeConfigJson() override
    {
        co_return std::optional<QString>(excludeConfigJson);
    }
    QCoro::Task<bool> clearTunnelDebugLogs() override
    {
        ++clearCalls;
        co_return bool(clearSucceeds);
    }
    QCoro::Task<bool> status() override { co_return bool(running); }
    QCoro::Task<QMap<QString, QString>> getVersionInfo() override { co_return QMap<QString, QString>(versionInfo); }
    QCoro::Task<TunnelMemoryStats> getTunnelMemoryStats() override { co_return TunnelMemoryStats(memory); }
    // The answers of the installed-applications list, one per call in order (an empty list once
    // they run out); a test finishes each when it likes.
    QList<QFuture<QStringList>> launcherAnswers;
    int launcherCalls = 0;
    QCoro::Task<QStringList> listLauncherApps() override
    {
        if (launcherCalls >= launcherAnswers.size()) {
            ++launcherCalls;
            co_return QStringList();
        }
        const QFuture<QStringList> answer = launcherAnswers.at(launcherCalls++);
        co_return co_await answer;
    }
    // While set, a read of the capture answers what stood when it was asked once this finishes.
    std::optional<QFuture<void>> captureStateHeld;
    int captureStateReads = 0;
    QCoro::Task<std::optional<QString>> mirvoCaptureState() override
    {
        ++captureStateReads;
        const std::optional<QString> answer = captureState;
        if (const std::optional<QFuture<void>> held = captureStateHeld)
            co_await *held;
        co_return answer;
    }
    bool windowsAutoApiAvailable() const override { return autoApi; }
    std::optional<QString> mirvoAutoState() override
    {
        ++autoStateReads;
        return autoState;
    }
};

// A tunnel whose stop takes the capture away, as the core's does, and is counted.
class CaptureTunnel : public FakeTunnelChannel {
public:
    static inline const QString kNoCapture = QStringLiteral(R"({"v":1,"engine":"none","capture":"absent","detail":""})");
    int stops = 0;
    // What stands after a stop: nothing, or a capture this user's stop cannot remove (another
    // user's program left it).
    QString afterStop = kNoCapture;
    QCoro::Task<bool> stop() override
    {
        ++stops;
        running = false;
        captureState = afterStop;
        co_return true;
    }
};

// Starts whatever it is asked to, keeping the servers it was given, and stops when asked.
class StartingTunnel : public FakeTunnelChannel {
public:
    QStringList raws;
    QCoro::Task<void> start(TunnelStartParams params) override
    {
        raws << params.raw;
        running = true;
        co_return;
    }
    QCoro::Task<bool> stop() override
    {
        running = false;
        co_return true;
    }
    bool prepare() const override { return true; }
};

} // namespace mirvo::test
