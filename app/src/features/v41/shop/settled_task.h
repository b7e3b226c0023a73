#pragma once

// Awaiting several panel calls that were started together: each one's value or failure is kept,
// so that every call is awaited to its end before the first failure is passed on (a call left
// unawaited would be torn down while its reply is still on the way).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace mirvo {

template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;

    // The value, or the failure thrown.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        T value = co_await std::move(task);
        out.value = std::move(value);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// The first failure among those given, in their order; none when all succeeded.
template <typename... S>
std::exception_ptr firstFailure(const S &...settled)
{
    std::exception_ptr first;
    ((first = first ? first : settled.error), ...);
    return first;
}

} // namespace mirvo
