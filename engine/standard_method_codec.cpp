/*
 * Wraps calls and answers in lists for StandardMessageCodec and checks the list's shape when they
 * come back. NotImplemented bypasses that codec in both directions and travels as an empty array.
 * This cannot be confused with a success, since even a null result takes six bytes: list tag, four
 * count bytes and null tag.
 */
#include "engine/standard_method_codec.h"

#include "engine/standard_message_codec.h"

namespace mirvo {

MethodResponse MethodResponse::success(QVariant value)
{
    MethodResponse response;
    response.kind = Kind::Success;
    response.value = std::move(value);
    return response;
}

MethodResponse MethodResponse::error(QString code, QString message, QVariant details)
{
    MethodResponse response;
    response.kind = Kind::Error;
    response.code = std::move(code);
    response.message = std::move(message);
    response.details = std::move(details);
    return response;
}

// A call is the list [method, arguments]; a success is [value]; an error is
// [code, message, details]. The list length tells the two answers apart.

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call)
{
    // Null arguments still fill their place, so the list has two items.
    return StandardMessageCodec::encode(QVariantList {call.method, call.arguments});
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray &bytes)
{
    const QVariant decoded = StandardMessageCodec::decode(bytes);
    // toList() gives an empty list for a map or a number instead of failing, so the type is tested
    // separately. The size test must come before parts[0] is read.
    const QVariantList parts = decoded.toList();
    if (decoded.metaType().id() != QMetaType::QVariantList || parts.size() != 2
        || parts[0].metaType().id() != QMetaType::QString)
        throw MessageCodecError("Malformed method call");
    return {parts[0].toString(), parts[1]};
}

QByteArray StandardMethodCodec::encodeResponse(const MethodResponse &response)
{
    switch (response.kind) {
    case MethodResponse::Kind::Success:
        // The extra list keeps a list result apart from an error: [1, 2, 3] is sent as [[1, 2,
        // 3]], of length 1.
        return StandardMessageCodec::encode(QVariantList {response.value});
    case MethodResponse::Kind::Error:
        return StandardMessageCodec::encode(QVariantList {response.code, response.message, response.details});
    case MethodResponse::Kind::NotImplemented:
        break;
    }
    return {};
}

MethodResponse StandardMethodCodec::decodeResponse(const QByteArray &bytes)
{
    // Must come before decode(), which throws on empty input.
    if (bytes.isEmpty())
        return MethodResponse::notImplemented();
    const QVariant decoded = StandardMessageCodec::decode(bytes);
    const QVariantList parts = decoded.toList();
    if (decoded.metaType().id() == QMetaType::QVariantList && parts.size() == 1)
        return MethodResponse::success(parts[0]);
    // A code or message that is not a string is converted rather than refused; null becomes an
    // empty string.
    if (decoded.metaType().id() == QMetaType::QVariantList && parts.size() == 3)
        return MethodResponse::error(parts[0].toString(), parts[1].toString(), parts[2]);
    throw MessageCodecError("Malformed method response");
}

} // namespace mirvo
