/*
 * Builds the what() text of the method call exceptions, keeping the separate parts as fields where
 * callers need them.
 */
#include "engine/platform_exception.h"

namespace mirvo {

// The base is initialised before the members, so the text is formatted before code_ and message_
// are moved from.
PlatformException::PlatformException(QString code_, QString message_, QVariant details_)
    : std::runtime_error(QStringLiteral("PlatformException(%1, %2)").arg(code_, message_).toStdString()),
      code(std::move(code_)), message(std::move(message_)), details(std::move(details_))
{ }

MissingPluginException::MissingPluginException(const QString &channel_, const QString &method_)
    : std::runtime_error(
        QStringLiteral("No implementation found for method %1 on channel %2").arg(method_, channel_).toStdString()),
      channel(channel_), method(method_)
{ }

NotImplementedError::NotImplementedError(const QString &method)
    : std::runtime_error(QStringLiteral("Method %1 is not implemented").arg(method).toStdString())
{ }

} // namespace mirvo
