#pragma once

// What the program's two JSON readers (the reader of documents and the skimmer) agree on
// character by character: they must take exactly the same texts.

#include "core/percent_decoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mirvo::json_grammar {

// Characters a string holds as they stand: printable ASCII but the quote and the backslash. Not
// `inline`: each reader keeps its own copy, which its hot loops read directly rather than through
// the library's symbol table.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> table {};
    for (int c = 0x20; c < 0x80; ++c)
        table[size_t(c)] = c != '"' && c != '\\';
    return table;
}();

// Past the blanks JSON allows between tokens.
inline const char *skipBlanks(const char *at, const char *end)
{
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
        ++at;
    return at;
}

// Steps past `c` when the text at `at` starts with it.
inline bool take(const char *&at, const char *end, char c)
{
    if (at == end || *at != c)
        return false;
    ++at;
    return true;
}

// Steps past `word` when the text at `at` starts with it.
inline bool takeWord(const char *&at, const char *end, std::string_view word)
{
    if (size_t(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
        return false;
    at += word.size();
    return true;
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number token as JSON writes it: an optional minus, an integer part without leading zeros, an
// optional fraction and exponent. `whole` numbers have neither; `digits` and `digitCount` are
// their integer part's.
struct NumberToken {
    const char *end = nullptr;
    const char *digits = nullptr;
    std::ptrdiff_t digitCount = 0;
    bool negative = false;
    bool whole = true;

    // A whole number of at most 18 digits, which a 64-bit integer holds whatever its digits.
    bool fitsWhole() const { return whole && digitCount <= 18; }
    // The integer part's value; for tokens that fit.
    std::uint64_t magnitude() const
    {
        std::uint64_t value = 0;
        for (const char *digit = digits; digit != digits + digitCount; ++digit)
            value = value * 10 + std::uint64_t(*digit - '0');
        return value;
    }
};

// At least one digit from `at`; where they end, or nullptr when there is none.
inline const char *digitsEnd(const char *at, const char *end)
{
    const char *start = at;
    while (at != end && isDigit(*at))
        ++at;
    return at != start ? at : nullptr;
}

// The number token starting at `at`; false when the text there is none.
inline bool scanNumber(const char *at, const char *end, NumberToken &out)
{
    out = {};
    if (at != end && *at == '-') {
        out.negative = true;
        ++at;
    }
    out.digits = at;
    if (at != end && *at == '0')
        ++at;
    else if (at != end && *at >= '1' && *at <= '9')
        at = digitsEnd(at, end);
    else
        return false;
    out.digitCount = at - out.digits;
    if (at != end && *at == '.') {
        out.whole = false;
        if (!(at = digitsEnd(at + 1, end)))
            return false;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        out.whole = false;
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        if (!(at = digitsEnd(at, end)))
            return false;
    }
    out.end = at;
    return true;
}

// Four hex digits from `at`; -1 when there are not four.
inline int hexQuad(const char *at, const char *end)
{
    if (end - at < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(static_cast<unsigned char>(at[i]));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The code point of a "\uXXXX" escape, `at` just after its "u": a high surrogate must be followed
// by an escaped low one, and a low one may not stand alone. Where the escape ends, or nullptr.
inline const char *scanUnicodeEscape(const char *at, const char *end, char32_t &code)
{
    const int first = hexQuad(at, end);
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
        return nullptr;
    at += 4;
    if (first < 0xD800 || first > 0xDBFF) {
        code = char32_t(first);
        return at;
    }
    if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
        return nullptr;
    const int second = hexQuad(at + 2, end);
    if (second < 0xDC00 || second > 0xDFFF)
        return nullptr;
    code = char32_t(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return at + 6;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `at` (no overlong forms,
// surrogates or code points above U+10FFFF); 0 when there is none before `end`.
inline int multiByteLength(const char *at, const char *end)
{
    const auto lead = static_cast<unsigned char>(*at);
    int continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - at <= continuations)
        return 0;
    for (int i = 1; i <= continuations; ++i) {
        const auto byte = static_cast<unsigned char>(at[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
            return 0;
    }
    return continuations + 1;
}

inline void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A string from just after its opening quote, decoded into `out` (UTF-8) unless that is null, so
// that a string only passed over is still checked as the library's reader checks it. Where it
// ends, just after its closing quote, or nullptr where it is no string.
inline const char *readString(const char *at, const char *end, std::string *out)
{
    for (;;) {
        const char *run = at;
        while (at != end && kPlainStringBytes[static_cast<unsigned char>(*at)])
            ++at;
        if (out)
            out->append(run, size_t(at - run));
        if (at == end)
            return nullptr;
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"')
            return at + 1;
        if (c < 0x20)
            return nullptr;
        if (c != '\\') {
            const int length = multiByteLength(at, end);
            if (length == 0)
                return nullptr;
            if (out)
                out->append(at, size_t(length));
            at += length;
            continue;
        }
        if (end - at < 2)
            return nullptr;
        const char escaped = at[1];
        at += 2;
        static constexpr std::string_view kEscapes = "\"\\/bfnrt";
        static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
        if (const size_t index = kEscapes.find(escaped); index != std::string_view::npos) {
            if (out)
                *out += kMeanings[index];
        } else if (escaped == 'u') {
            char32_t code = 0;
            at = scanUnicodeEscape(at, end, code);
            if (!at)
                return nullptr;
            if (out)
                appendUtf8(*out, code);
        } else {
            return nullptr;
        }
    }
}

} // namespace mirvo::json_grammar
