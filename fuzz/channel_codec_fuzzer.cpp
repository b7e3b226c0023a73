// Any bytes as a method-channel message: decoding either fails with the codec's own error or
// gives a value that encodes and decodes back to itself.

#include "engine/standard_message_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariant value;
    try {
        value = StandardMessageCodec::decode(bytes);
    } catch (const MessageCodecError &) {
        return 0;
    }
    const QByteArray encoded = StandardMessageCodec::encode(value);
    if (StandardMessageCodec::encode(StandardMessageCodec::decode(encoded)) != encoded)
        std::abort();
    return 0;
}
