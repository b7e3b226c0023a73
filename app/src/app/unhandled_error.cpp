/*
 * Turns exceptions that would otherwise be lost into one line of text. runUnawaited wraps a task
 * in a guard coroutine that awaits it and passes whatever escapes to reportUnhandledError, which
 * writes to the sink or, without one, to the debug output.
 */
#include "app/unhandled_error.h"

#include <QDebug>

namespace mirvo {

namespace {

std::function<void(const QString &)> &unhandledErrorSink()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

// Takes the task by value, so the guard's own frame keeps it alive until it ends.
QCoro::Task<void> guardUnawaitedTask(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace

void setUnhandledErrorSink(std::function<void(const QString &line)> sink)
{
    unhandledErrorSink() = std::move(sink);
}

void reportUnhandledError(std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    const QString line = QStringLiteral("Unhandled zone error: ") + text;
    if (unhandledErrorSink())
        unhandledErrorSink()(line);
    else
        qDebug().noquote() << line;
}

void runUnawaited(QCoro::Task<void> task)
{
    // The guard's frame frees itself when the task ends.
    auto guarded = guardUnawaitedTask(std::move(task));
}

} // namespace mirvo
