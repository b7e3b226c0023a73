/*
 * Constructors of the error kinds that carry data; AppError encodes m_message after the move,
 * which relies on the members' declaration order.
 */
#include "core/errors.h"

namespace mirvo {

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }

ArgumentError::ArgumentError(QString message, QString name) : AppError(std::move(message)), m_name(std::move(name)) { }

TimeoutException::TimeoutException(QString message, std::chrono::milliseconds duration)
    : AppError(std::move(message)), m_duration(duration)
{ }

} // namespace mirvo
