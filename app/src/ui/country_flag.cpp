#include "ui/country_flag.h"

#include "core/text_util.h"
#include "utils/country_names.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

// A regional indicator stands for the letter at its code point minus this.
constexpr char32_t kIndicatorOffset = 127397;
constexpr char32_t kIndicatorA = 0x1F1E6;
constexpr char32_t kIndicatorZ = 0x1F1FF;

const QRegularExpression &flagPattern()
{
    static const QRegularExpression re(QStringLiteral("[\\x{1F1E6}-\\x{1F1FF}]{2}"));
    return re;
}

const QRegularExpression &leadingFlagsPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:[\\x{1F1E6}-\\x{1F1FF}]{2}\\s*)+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &lonePairPattern()
{
    // \w as the pattern means it: ASCII letters, digits and underscore. A pair joined by a
    // hyphen to a number of three digits or more names a version, a year or a port ("SS-2022",
    // "WS-443"), not a country; a short one is a server's number ("DE-1").
    static const QRegularExpression re(QStringLiteral("(?:^|[^\\w])([A-Z]{2})(?!-\\d{3})(?:[^\\w]|$)"));
    return re;
}

// A word of letters alone, with the dots of an abbreviation ("U.S.A."): digits or other signs
// joined to the letters make a label ("SS2022", "v2"), not a country's code.
const QRegularExpression &lettersWordPattern()
{
    static const QRegularExpression re(QStringLiteral("^(?:[A-Za-z]\\.?)+$"));
    return re;
}

// English words of two letters that are also countries' codes: written in small letters inside
// a name ("Server in Amsterdam") they are words, not countries.
bool commonSmallWord(const QString &word)
{
    static const QStringList words {QStringLiteral("in"), QStringLiteral("at"), QStringLiteral("to"),
        QStringLiteral("no"), QStringLiteral("it"), QStringLiteral("by"), QStringLiteral("is"), QStringLiteral("me"),
        QStringLiteral("my"), QStringLiteral("us"), QStringLiteral("so"), QStringLiteral("am"), QStringLiteral("as"),
        QStringLiteral("be"), QStringLiteral("do")};
    return words.contains(word);
}

// The country a word stands for: letters alone, and not a small English word.
std::optional<QString> isoFromWord(const QString &word)
{
    if (!lettersWordPattern().match(word).hasMatch() || commonSmallWord(word))
        return std::nullopt;
    QString letters = word;
    return CountryNames::normalizeIso(letters.remove(u'.'));
}

const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

std::optional<QString> CountryFlag::normalizeIsoForFlag(const std::optional<QString> &code)
{
    return CountryNames::normalizeIso(code);
}

std::optional<QString> CountryFlag::isoFromEmoji(const QString &text)
{
    const QList<uint> points = trimText(text).toUcs4();
    if (points.size() != 2)
        return std::nullopt;
    QString letters;
    for (const uint point : points) {
        if (point < kIndicatorA || point > kIndicatorZ)
            return std::nullopt;
        letters.append(QChar(char16_t(point - kIndicatorOffset)));
    }
    return letters;
}

std::optional<QString> CountryFlag::extractEmojiFromText(const QString &text)
{
    const QRegularExpressionMatch match = flagPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

std::optional<QString> CountryFlag::isoFromText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = trimText(*text);
    if (trimmed.isEmpty())
        return std::nullopt;

    if (const auto emoji = extractEmojiFromText(trimmed)) {
        if (auto code = normalizeIsoForFlag(isoFromEmoji(*emoji)))
            return code;
    }
    // Letters only count as a code where they stand as a word of their own: the whole name, a
    // word between spaces or brackets, or a capital pair set off by signs ("Server-FR"). The
    // first letters of a longer word ("SS-2022", "Deutsche") are no country.
    if (auto code = isoFromWord(QString(trimmed).remove(whiteSpaceRun())))
        return code;
    static const QRegularExpression brackets(QStringLiteral("^[\\[({\"'«]+|[\\])}\"'»,;:!?]+$"));
    for (QString word : trimmed.split(whiteSpaceRun(), Qt::SkipEmptyParts)) {
        if (auto code = isoFromWord(word.remove(brackets)))
            return code;
    }
    const QRegularExpressionMatch pair = lonePairPattern().match(trimmed);
    if (pair.hasMatch())
        return normalizeIsoForFlag(pair.captured(1));
    return std::nullopt;
}

std::optional<QString> CountryFlag::emojiFromIsoCode(const std::optional<QString> &code)
{
    const auto normalized = normalizeIsoForFlag(code);
    if (!normalized)
        return std::nullopt;
    char32_t points[2];
    for (int i = 0; i < 2; ++i)
        points[i] = char32_t(normalized->at(i).unicode()) + kIndicatorOffset;
    return QString::fromUcs4(points, 2);
}

QString CountryFlag::titleWithoutLeadingFlag(const QString &title)
{
    const QString trimmed = trimText(title);
    if (trimmed.isEmpty())
        return trimmed;
    QString rest = trimmed;
    const QRegularExpressionMatch match = leadingFlagsPattern().match(rest);
    if (match.hasMatch())
        rest.remove(match.capturedStart(), match.capturedLength());
    rest = trimText(rest.replace(whiteSpaceRun(), QStringLiteral(" ")));
    return rest.isEmpty() ? trimmed : rest;
}

} // namespace mirvo
