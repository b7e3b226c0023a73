#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace mirvo {

// One call on a method channel.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// What the other side answered.
struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };

    static MethodResponse success(QVariant value);
    static MethodResponse error(QString code, QString message = {}, QVariant details = {});
    static MethodResponse notImplemented() { return {}; }

    Kind kind = Kind::NotImplemented;
    QVariant value; // Success
    QString code; // Error
    QString message; // Error
    QVariant details; // Error
};

// Frames method calls and their answers on top of StandardMessageCodec. An empty answer means
// "not implemented", so the messenger can answer for a channel nobody listens on without knowing
// the framing.
class StandardMethodCodec {
public:
    // Both encoders throw MessageCodecError for values outside the standard set.
    static QByteArray encodeMethodCall(const MethodCall &call);
    static QByteArray encodeResponse(const MethodResponse &response);

    // Both decoders throw MessageCodecError on malformed input.
    static MethodCall decodeMethodCall(const QByteArray &bytes);
    static MethodResponse decodeResponse(const QByteArray &bytes);
};

} // namespace mirvo
