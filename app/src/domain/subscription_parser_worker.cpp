#include "domain/subscription_parser.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace mirvo {

namespace {

// What the worker hands back: the result or the error parse raised, carried as it is so the
// awaiting side rethrows the same exception type.
struct ParseOutcome {
    std::optional<ParsedSubscription> parsed;
    std::exception_ptr error;
};

// Runs `work` on a worker of `pool` and resumes the awaiting coroutine on its own thread.
template<typename Work> QCoro::Task<ParsedSubscription> onWorker(QThreadPool *pool, Work work)
{
    QFuture<ParseOutcome> future
        = QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), [work = std::move(work)]() mutable {
              ParseOutcome outcome;
              try {
                  outcome.parsed = work();
              } catch (...) {
                  outcome.error = std::current_exception();
              }
              return outcome;
          });
    ParseOutcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.parsed);
}

} // namespace

QCoro::Task<ParsedSubscription> SubscriptionParser::parseOffUiThread(
    SubscriptionResponseHeaders headers, QString body, QThreadPool *pool) const
{
    // The worker owns copies of everything it reads (the parser included), so neither the caller
    // nor this parser has to outlive the parse.
    return onWorker(pool, [parser = *this, headers = std::move(headers), body = std::move(body)]() {
        return parser.parse(headers, body);
    });
}

QCoro::Task<ParsedSubscription> SubscriptionParser::parseUtf8OffUiThread(
    SubscriptionResponseHeaders headers, QByteArray body, QThreadPool *pool) const
{
    return onWorker(pool, [parser = *this, headers = std::move(headers), body = std::move(body)]() {
        return parser.parseUtf8(headers, body);
    });
}

QCoro::Task<ParsedSubscription> SubscriptionParser::withInjectedHostIdsOffUiThread(
    ParsedSubscription parsed, QThreadPool *pool) const
{
    return onWorker(pool, [parser = *this, parsed = std::move(parsed)]() mutable {
        return mirvo::withInjectedHostIds(std::move(parsed), parser.m_pingMeasure);
    });
}

} // namespace mirvo
