#pragma once

// The white space a text is trimmed of before it is read, by the window and the privileged
// programs alike: the Unicode spaces, the byte-order mark and the line and paragraph separators.

namespace mirvo {

constexpr bool isTrimmableSpaceCodePoint(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680)
        return true;
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

} // namespace mirvo
