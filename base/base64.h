#pragma once

// Base64, the one reader of it: the app's links and subscriptions, the core's envelopes and the
// update's publisher signature all decode through decodeBase64Into. Plain C++, so the privileged
// programs read it as the window does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo {

enum class Base64Alphabet {
    Standard, // "+" and "/"
    UrlSafe, // "-" and "_"
    Either, // both, even mixed, as servers in the wild send
};

enum class Base64Padding {
    Required, // the length is a multiple of four, "=" where due
    Optional, // "=" may be left out, but when present it must be right
};

struct Base64Options {
    Base64Alphabet alphabet = Base64Alphabet::Either;
    Base64Padding padding = Base64Padding::Required;
};

namespace base64_detail {

template<typename Char> int sextet(Char c, Base64Alphabet alphabet)
{
    if (c >= 'A' && c <= 'Z')
        return int(c - 'A');
    if (c >= 'a' && c <= 'z')
        return int(c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return int(c - '0') + 52;
    const bool standard = alphabet != Base64Alphabet::UrlSafe;
    const bool urlSafe = alphabet != Base64Alphabet::Standard;
    if ((c == '+' && standard) || (c == '-' && urlSafe))
        return 62;
    if ((c == '/' && standard) || (c == '_' && urlSafe))
        return 63;
    return -1;
}

} // namespace base64_detail

// How many bytes `size` characters of base64 with `padding` "=" at their end decode to; none when
// the length or the padding is wrong for `options`.
inline std::optional<std::size_t> base64DecodedSize(std::size_t size, std::size_t padding, Base64Options options)
{
    const std::size_t data = size - padding;
    if (padding > 2 || data % 4 == 1)
        return std::nullopt;
    if ((padding > 0 || options.padding == Base64Padding::Required) && size % 4 != 0)
        return std::nullopt;
    return data * 3 / 4;
}

// Strict reading: every character belongs to the alphabet, "=" only at the end and of the right
// length; the unused bits of the last character are ignored. Writes base64DecodedSize() bytes to
// `out` (sized by the caller, so a long text is decoded in place); false on any violation.
template<typename Char> bool decodeBase64Into(std::basic_string_view<Char> text, Base64Options options, char *out)
{
    std::size_t data = text.size();
    while (data > 0 && text[data - 1] == Char('='))
        --data;
    if (!base64DecodedSize(text.size(), text.size() - data, options))
        return false;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        const int value = base64_detail::sextet(text[i], options.alphabet);
        if (value < 0)
            return false;
        buffer = (buffer << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = char((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

// decodeBase64Into for a text of bytes.
std::optional<std::string> decodeBase64(std::string_view text, Base64Options options = {});

// The standard alphabet, padded with "=".
std::string encodeBase64(std::string_view bytes);

} // namespace mirvo
