#pragma once

#include <QByteArray>
#include <QVariant>

#include <stdexcept>

namespace mirvo {

// A value outside the standard set, or bytes that are not a valid encoding of one.
class MessageCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns the standard value set into bytes and back: null, bool, int64, double, string, bytes,
// list and map (string keys). Channel traffic goes through bytes rather than passing QVariants
// across, so that only these types cross between the runner and the app and both sides see the
// same shapes: every integer arrives as qint64, every map as QVariantMap, every list as
// QVariantList, whatever flavour the sender used.
//
// Encoding: one tag byte per value; scalars follow in little-endian; strings (UTF-8), bytes,
// lists and maps carry a 32-bit element count first. The format is private to one process.
class StandardMessageCodec {
public:
    // Throws MessageCodecError naming the type of the first value outside the standard set.
    static QByteArray encode(const QVariant &value);
    // Throws MessageCodecError on truncated or malformed input and on trailing bytes.
    static QVariant decode(const QByteArray &bytes);
};

} // namespace mirvo
