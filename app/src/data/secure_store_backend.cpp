/*
 * Builds a secure-store error that carries its code, message and details both as one text and
 * separately.
 */
#include "data/secure_store_backend.h"

namespace mirvo {

namespace {

QString describe(const QString &code, const std::optional<QString> &message, const QVariant &details)
{
    return QStringLiteral("SecureStorePlatformError(%1, %2, %3)")
        .arg(code, message.value_or(QStringLiteral("null")),
            details.isValid() ? details.toString() : QStringLiteral("null"));
}

} // namespace

// AppError, as the base, is built first, so describe reads the arguments before they are moved
// from.
SecureStorePlatformError::SecureStorePlatformError(
    QString code, std::optional<QString> message, QVariant details, bool unavailable)
    : AppError(describe(code, message, details)), m_code(std::move(code)), m_errorMessage(std::move(message)),
      m_details(std::move(details)), m_unavailable(unavailable)
{ }

} // namespace mirvo
