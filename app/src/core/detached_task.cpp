#include "core/detached_task.h"

// The one redacting filter of the program; it depends on nothing above this folder.
#include "diagnostics/log_sanitizer.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <set>

namespace mirvo {

namespace {

std::atomic<int> running {0};
// The tasks that have not ended, by the number of their start.
std::mutex runningLock;
std::set<quint64> runningNumbers;
quint64 nextNumber = 0;

QCoro::Task<void> awaitReportingErrors(QCoro::Task<void> task, QByteArray what, quint64 number)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        // Network errors name their URL, and subscription tokens sit in its path.
        qWarning().noquote() << "Unhandled zone error:" << LogSanitizer::sanitize(QString::fromUtf8(error.what()))
                             << "(in" << what + ")";
    } catch (...) {
        qWarning().noquote() << "Unhandled zone error: unknown error (in" << what + ")";
    }
    {
        const std::lock_guard<std::mutex> hold(runningLock);
        runningNumbers.erase(number);
    }
    running.fetch_sub(1, std::memory_order_release);
}

} // namespace

void runDetached(QCoro::Task<void> task, const char *what)
{
    // A dropped QCoro task keeps running and frees itself when it ends.
    running.fetch_add(1, std::memory_order_relaxed);
    quint64 number = 0;
    {
        const std::lock_guard<std::mutex> hold(runningLock);
        number = nextNumber++;
        runningNumbers.insert(number);
    }
    awaitReportingErrors(std::move(task), QByteArray(what), number);
}

int runningDetachedTasks()
{
    return running.load(std::memory_order_acquire);
}

quint64 detachedTasksStarted()
{
    const std::lock_guard<std::mutex> hold(runningLock);
    return nextNumber;
}

int runningDetachedTasksSince(quint64 started)
{
    const std::lock_guard<std::mutex> hold(runningLock);
    return int(std::distance(runningNumbers.lower_bound(started), runningNumbers.end()));
}

} // namespace mirvo
