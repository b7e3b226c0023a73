/*
 * Turns a duration text into milliseconds in two attempts: a text that parses whole as an integer
 * is taken as seconds, and anything else must be a run of number-and-unit terms. The term reader
 * moves a shared position past each term it accepts, so the loop either ends exactly at the end of
 * the text or refuses it.
 */
#include "native/xray/xray_duration.h"

#include "core/text_util.h"

#include <cmath>
#include <limits>

namespace mirvo {

namespace {

constexpr qint64 kMaxMs = std::numeric_limits<qint64>::max();

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// One term "<number><blanks><unit>" at `pos`; its milliseconds, and `pos` moved past it.
std::optional<double> readTerm(const QString &text, qsizetype &pos)
{
    qsizetype at = pos;
    const qsizetype numberStart = at;
    while (at < text.size() && isAsciiDigit(text[at]))
        ++at;
    if (at == numberStart)
        return std::nullopt;
    if (at + 1 < text.size() && text[at] == u'.' && isAsciiDigit(text[at + 1])) {
        ++at;
        while (at < text.size() && isAsciiDigit(text[at]))
            ++at;
    }
    const double number = QStringView(text).mid(numberStart, at - numberStart).toDouble();
    while (at < text.size() && isTrimmableSpace(text[at]))
        ++at;
    if (at >= text.size())
        return std::nullopt;

    double unitMs = 0;
    qsizetype unitLength = 1;
    // "ms" has to be tested before "m"; otherwise "5ms" would be read as five minutes with a stray
    // "s" behind it.
    if (text[at] == u'm' && at + 1 < text.size() && text[at + 1] == u's') {
        unitMs = 1;
        unitLength = 2;
    } else if (text[at] == u's') {
        unitMs = 1000;
    } else if (text[at] == u'm') {
        unitMs = 60'000;
    } else if (text[at] == u'h') {
        unitMs = 3'600'000;
    } else if (text[at] == u'd') {
        unitMs = 86'400'000;
    } else {
        return std::nullopt;
    }
    pos = at + unitLength;
    return number * unitMs;
}

} // namespace

std::optional<std::chrono::milliseconds> parseXrayDuration(const QString &given)
{
    const QString text = trimText(given).toLower();
    if (text.isEmpty())
        return std::nullopt;

    if (const auto seconds = parseInteger(text)) {
        // The range is checked before multiplying, because signed overflow is undefined.
        if (*seconds > kMaxMs / 1000 || *seconds < -(kMaxMs / 1000))
            return std::nullopt;
        return std::chrono::milliseconds(*seconds * 1000);
    }

    qint64 total = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const auto termMs = readTerm(text, pos);
        // std::round rounds halves away from zero; values past 2^62 ms are refused rather than
        // wrapped.
        if (!termMs || !(*termMs < 4.6e18))
            return std::nullopt;
        const qint64 rounded = static_cast<qint64>(std::round(*termMs));
        // Terms carry no sign, so total never goes negative and this subtraction cannot overflow.
        // "1m30s" adds 60000 and 30000 and gives 90000.
        if (rounded > kMaxMs - total)
            return std::nullopt;
        total += rounded;
    }
    return std::chrono::milliseconds(total);
}

} // namespace mirvo
