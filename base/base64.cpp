/*
 * Turns base64 text into bytes and back; decoding works out the output size from the text's length
 * and its trailing "=" before any character is checked.
 */
#include "base/base64.h"

namespace mirvo {

std::optional<std::string> decodeBase64(std::string_view text, Base64Options options)
{
    std::size_t data = text.size();
    while (data > 0 && text[data - 1] == '=')
        --data;
    const std::optional<std::size_t> size = base64DecodedSize(text.size(), text.size() - data, options);
    if (!size)
        return std::nullopt;
    // Sized in advance because decodeBase64Into writes through a bare pointer: "QUI=" has 3 data
    // characters, so 3 * 3 / 4 = 2 bytes.
    std::string out(*size, '\0');
    if (!decodeBase64Into(text, options, out.data()))
        return std::nullopt;
    return out;
}

std::string encodeBase64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Without the unsigned cast, a byte from 0x80 up could sign-extend over the group's higher
        // bits.
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1)
            group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        // One leftover byte gives two characters and "==", two give three and "=".
        out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

} // namespace mirvo
