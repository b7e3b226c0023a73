/*
 * Keeps a tick count for the whole process in memory and can delete the old log file; the other
 * hooks finish without doing anything.
 */
#include "diagnostics/ping_timing_log.h"

#include "native/tunnel_channel.h"

#include <QDir>
#include <QFile>

namespace mirvo {

const QString PingTimingLog::kFileName = QStringLiteral("mirvo_ping_timing.log");

namespace {

int &tickCounter()
{
    static int tickSeq = 0;
    return tickSeq;
}

} // namespace

QCoro::Task<bool> PingTimingLog::resetFile()
{
    // The count restarts even when the folder lookup or the deletion below fails.
    tickCounter() = 0;
    try {
        auto folderTask = WindowsXrayLogs::logsDir();
        const QString folder = co_await folderTask;
        if (folder.isEmpty())
            co_return false;
        QFile file(QDir(folder).filePath(kFileName));
        // A file that does not exist counts as success.
        co_return !file.exists() || file.remove();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<int> PingTimingLog::uiTickApplied(QString, qint64, int)
{
    // The new count is answered, so the first tick after a reset gives 1.
    co_return ++tickCounter();
}

QCoro::Task<void> PingTimingLog::uiPostFrameAfterTick(int)
{
    co_return;
}

QCoro::Task<void> PingTimingLog::line(QString)
{
    co_return;
}

int PingTimingLog::tickSeq()
{
    return tickCounter();
}

} // namespace mirvo
