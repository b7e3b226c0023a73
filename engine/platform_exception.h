#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

namespace mirvo {

// The other side answered a method call with an error.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message = {}, QVariant details = {});

    QString code;
    QString message;
    QVariant details;
};

// Nobody answers the method: no handler on the channel, or the handler does not know the method.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString &channel, const QString &method);

    QString channel;
    QString method;
};

// Thrown by a coroutine handler for a method it does not implement; answered as "not implemented"
// so the caller sees a MissingPluginException.
class NotImplementedError : public std::runtime_error {
public:
    explicit NotImplementedError(const QString &method);
};

} // namespace mirvo
