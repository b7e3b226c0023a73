/*
 * Reads numbers and version texts strictly enough that malformed input gives no value, and orders
 * releases by them. Trimming decodes UTF-8 from either end and feeds the integer reader, which in
 * turn serves both the version comparison and the parsing of package versions. The functions share
 * no state and take views, so a caller's text has to outlive only the call.
 */
#include "base/update_order.h"

#include "base/trimmable_space.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace mirvo {

namespace {

// The code point that starts at `at` (none for a malformed sequence) and its length.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte's high bits give the length; 0 stands for a stray continuation byte or an
    // invalid lead.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // U+FFFD is not a trimmable space, so trimming stops at malformed bytes and keeps them.
    if (length == 0 || at + length > text.size())
        return {0xFFFD, 1};
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = length == 1 ? lead : char32_t(lead & (0x7F >> length));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty()) {
        const auto [c, length] = codePointAt(text, 0);
        if (!isTrimmableSpaceCodePoint(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // The last code point starts at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        // Steps back three bytes at most, as a code point has no more continuation bytes than
        // that.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        const auto [c, length] = codePointAt(text, start);
        // A decoded length that does not end exactly at the end of the text means a malformed
        // tail, which stays.
        if (start + length != text.size() || !isTrimmableSpaceCodePoint(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::array<int, 3> versionParts(std::string_view version)
{
    std::array<int, 3> parts {0, 0, 0};
    for (int &part : parts) {
        const std::size_t dot = version.find('.');
        part = lenientIntegerText(version.substr(0, dot)).value_or(0);
        if (dot == std::string_view::npos)
            break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

} // namespace

std::optional<int> lenientIntegerText(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    // The negative side reaches one further, to 2147483648, so that the smallest int still reads;
    // widening before the negation avoids overflow.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    long long value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after every digit: value stays within the limit, so the next multiplication by
        // 16 cannot overflow long long.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

int compareReleaseVersions(std::string_view a, std::string_view b)
{
    const std::array<int, 3> pa = versionParts(a);
    const std::array<int, 3> pb = versionParts(b);
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

bool isReleaseVersionText(std::string_view version)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto alphanumeric = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The empty test comes first because front() and back() need at least one character.
    if (version.empty() || version.size() > 64 || !digit(version.front()) || !alphanumeric(version.back()))
        return false;
    return std::all_of(version.begin(), version.end(),
        [&](char c) { return alphanumeric(c) || c == '.' || c == '-' || c == '~'; });
}

bool isNewerRelease(int build, std::string_view version, int installedBuild, std::string_view installedVersion)
{
    // Build 104 at 0.9.0 beats build 103 at 1.0.0; the texts are not looked at.
    if (build != installedBuild)
        return build > installedBuild;
    return compareReleaseVersions(version, installedVersion) > 0;
}

std::string packageVersionOf(std::string_view version, int build)
{
    // Holds any int: at most ten digits, a sign and the terminator.
    char padded[16];
    std::snprintf(padded, sizeof padded, "%05d", build);
    return std::string(version) + '+' + padded;
}

std::optional<PackageRelease> packageReleaseOf(std::string_view packageVersion)
{
    // Splits at the last "+", so an earlier one stays in the version part and fails the form check
    // there.
    const std::size_t plus = packageVersion.rfind('+');
    if (plus == std::string_view::npos || !isReleaseVersionText(packageVersion.substr(0, plus)))
        return std::nullopt;
    const std::string_view build = packageVersion.substr(plus + 1);
    // Digits are checked here because lenientIntegerText would also take a sign, blanks or "0x".
    // Nine digits always fit an int.
    if (build.empty() || build.size() > 9 || build.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::optional<int> number = lenientIntegerText(build);
    // Leading zeros are fine, "00104" reads as 104, but "00000" is refused.
    if (!number || *number <= 0)
        return std::nullopt;
    return PackageRelease {.version = std::string(packageVersion.substr(0, plus)), .build = *number};
}

} // namespace mirvo
