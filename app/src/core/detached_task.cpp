#include "core/detached_task.h"

// The one redacting filter of the program; it depends on nothing above this folder.
#include "diagnostics/log_sanitizer.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <atomic>
#include <exception>

namespace mirvo {

namespace {

std::atomic<int> running {0};

QCoro::Task<void> awaitReportingErrors(QCoro::Task<void> task, QByteArray what)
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
    running.fetch_sub(1, std::memory_order_release);
}

} // namespace

void runDetached(QCoro::Task<void> task, const char *what)
{
    // A dropped QCoro task keeps running and frees itself when it ends.
    running.fetch_add(1, std::memory_order_relaxed);
    awaitReportingErrors(std::move(task), QByteArray(what));
}

int runningDetachedTasks()
{
    return running.load(std::memory_order_acquire);
}

} // namespace mirvo
