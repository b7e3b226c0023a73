#include "core/detached_task.h"

#include <QByteArray>
#include <QDebug>

#include <exception>

namespace mirvo {

namespace {

QCoro::Task<void> awaitReportingErrors(QCoro::Task<void> task, QByteArray what)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        qWarning().noquote() << "Unhandled zone error:" << error.what() << "(in" << what + ")";
    } catch (...) {
        qWarning().noquote() << "Unhandled zone error: unknown error (in" << what + ")";
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, const char *what)
{
    // A dropped QCoro task keeps running and frees itself when it ends.
    awaitReportingErrors(std::move(task), QByteArray(what));
}

} // namespace mirvo
