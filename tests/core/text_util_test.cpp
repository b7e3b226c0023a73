/*
 * Pins down the small text readers and writers: trimming, lower-casing, integers, cutting, UTF-8,
 * percent escapes and Base64. The calls share no state; larger sets of input sit in tables whose
 * failures print the text concerned. Readers that can refuse return an optional, so a refusal
 * stays distinct from an empty result.
 */
#include "core/base64.h"
#include "core/percent_decoding.h"
#include "core/text_util.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(TextUtil, TrimRemovesUnicodeSpacesAndByteOrderMarks)
{
    EXPECT_EQ(trimText(u"\uFEFF \t x y \u00A0\u3000\n"), QStringLiteral("x y"));
    EXPECT_EQ(trimText(u"\u2028\u0085"), QString());
    EXPECT_EQ(trimText(u"\u200Bx"), QStringLiteral("\u200Bx")); // zero-width space is not white space
    // Here the space and both marks go, while stripLeadingBom below takes a single mark.
    EXPECT_EQ(trimAndStripBom(u" \uFEFF\uFEFFx"), QStringLiteral("x"));
    EXPECT_EQ(stripLeadingBom(u"\uFEFF\uFEFFx"), QStringLiteral("\uFEFFx"));
}

TEST(TextUtil, LowerCasingAsciiAndBeyond)
{
    // U+0130 lower-cases to two units, so the result may be longer than the input, and U+1D400 is
    // a surrogate pair. QString::toLower is the reference.
    for (const QString &text : {QStringLiteral("VLESS"), QStringLiteral("Host-1.Example"), QStringLiteral("\u00DCber"),
             QStringLiteral("\u0130stanbul"), QStringLiteral("A\U0001D400"), QString(), QStringLiteral("")}) {
        EXPECT_EQ(lowerCased(text), text.toLower()) << text.toStdString();
        // A null and an empty QString compare equal, so nullness needs its own check.
        EXPECT_EQ(lowerCased(text).isNull(), text.toLower().isNull());
    }
}

TEST(TextUtil, IntegerReader)
{
    struct Case {
        const char16_t *text;
        std::optional<qint64> expected;
    };
    // Leading zeros do not mean octal: " 0041 " is 41. INT64_MIN has a magnitude one above
    // INT64_MAX, so the negative limit must be read although the same digits without the sign
    // overflow and are refused.
    const Case cases[] = {
        {u"41", 41}, {u" 0041 ", 41}, {u"+7", 7}, {u"-12", -12}, {u"0x1F", 31}, {u"-0xff", -255},
        {u"9223372036854775807", INT64_MAX}, {u"-9223372036854775808", INT64_MIN},
        {u"9223372036854775808", std::nullopt}, {u"0x", std::nullopt}, {u"", std::nullopt}, {u"1 2", std::nullopt},
        {u"1.0", std::nullopt}, {u"--1", std::nullopt}, {u"٣", std::nullopt}, // only ASCII digits
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseInteger(QStringView(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();

    // The decimal reader takes a sign, but neither surrounding space nor a hex prefix.
    EXPECT_EQ(parseDecimalInteger(u"-5"), -5);
    EXPECT_EQ(parseDecimalInteger(u" 5"), std::nullopt);
    EXPECT_EQ(parseDecimalInteger(u"0x5"), std::nullopt);
}

// The limit covers the kept units and the ellipsis comes on top. Two emoji are four units; cut to
// three, plus the ellipsis, they give size 4, so a cut may split a surrogate pair.
TEST(TextUtil, CutCountsUtf16Units)
{
    EXPECT_EQ(cutWithEllipsis(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
    EXPECT_EQ(cutWithEllipsis(QStringLiteral("abcdefg"), 6), QStringLiteral("abcdef…"));
    // A character outside the BMP is two units.
    EXPECT_EQ(cutWithEllipsis(QStringLiteral("😀😀"), 3).size(), 4);
}

TEST(TextUtil, Utf8DecodingKeepsBomAndReportsMalformedInput)
{
    EXPECT_EQ(decodeUtf8Strict("\xEF\xBB\xBFhi"), QStringLiteral("\uFEFFhi"));
    EXPECT_EQ(decodeUtf8Strict("a\xC3"), std::nullopt);
    // The literal is split because a hex escape runs on through every hex digit, and would take
    // the b as part of it.
    EXPECT_EQ(decodeUtf8Lenient("a\xFF"
                                "b"),
        QStringLiteral("a\uFFFDb"));
}

TEST(PercentDecoding, EscapesPlusAndInvalidInput)
{
    using E = mirvo::PercentEscapes;
    struct Case {
        const char16_t *text;
        bool plusAsSpace;
        E escapes;
        std::optional<QString> expected;
    };
    // Escapes become bytes first and UTF-8 is decoded afterwards: D0 9F gives U+041F. KeepInvalid
    // spares only malformed escapes, so the well-formed %FF still fails as text. An escaped plus
    // stays a plus even when a bare one means a space.
    const Case cases[] = {
        {u"plain", false, E::KeepInvalid, QStringLiteral("plain")},
        {u"%D0%9F%d1%80a+b", false, E::KeepInvalid, QStringLiteral("\u041F\u0440a+b")},
        {u"a+b%2B", true, E::KeepInvalid, QStringLiteral("a b+")},
        {u"100%", false, E::KeepInvalid, QStringLiteral("100%")},
        {u"%zz%4", false, E::KeepInvalid, QStringLiteral("%zz%4")}, {u"100%", false, E::RefuseInvalid, std::nullopt},
        {u"%41%4", false, E::RefuseInvalid, std::nullopt}, {u"%FF", false, E::KeepInvalid, std::nullopt}, // not UTF-8
        // Characters beyond ASCII between escapes, a pair of surrogates among them.
        {u"\U0001F600\u041F%20x+\u0440%D1%80", true, E::KeepInvalid, QStringLiteral("\U0001F600\u041F x \u0440\u0440")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mirvo::percentDecode(QStringView(c.text), c.plusAsSpace, c.escapes), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(Base64, StrictAndLenientReaders)
{
    struct Case {
        const char16_t *text;
        Base64Options options;
        std::optional<QByteArray> expected;
    };
    const Base64Options either;
    const Base64Options standardOnly {Base64Alphabet::Standard, Base64Padding::Required};
    const Base64Options urlUnpadded {Base64Alphabet::UrlSafe, Base64Padding::Optional};
    // Four characters carry three bytes: "aGVs" is "hel", and "bG8" holds the last two. In "-_8="
    // the values 62, 63 and 60 make the bytes FB FF. Empty input decodes to an empty array, not to
    // a refusal.
    const Case cases[] = {
        {u"aGVsbG8=", either, QByteArray("hello")}, {u"aGVsbG8", either, std::nullopt}, // padding required
        {u"aGVsbG8", urlUnpadded, QByteArray("hello")},
        {u"aGVsbG8=", urlUnpadded, QByteArray("hello")}, // padding optional but allowed
        {u"aGVsbG8==", urlUnpadded, std::nullopt}, // wrong padding
        {u"-_8=", either, QByteArray("\xFB\xFF", 2)}, {u"-_8=", standardOnly, std::nullopt},
        {u"+/8=", urlUnpadded, std::nullopt}, {u"aGVs bG8=", either, std::nullopt}, // no white space in strict mode
        {u"a", urlUnpadded, std::nullopt}, // a single trailing character is never valid
        {u"", either, QByteArray()}, {u"aGVs=bG8", either, std::nullopt}, // padding only at the end
    };
    for (const auto &c : cases)
        EXPECT_EQ(base64DecodeStrict(QStringView(c.text), c.options), c.expected)
            << QString::fromUtf16(c.text).toStdString();

    // The lenient reader skips white space, does without padding and takes the URL-safe
    // characters, but still refuses a foreign character such as the asterisk.
    EXPECT_EQ(base64DecodeLenient(u" aGVs\nbG8 "), QByteArray("hello"));
    EXPECT_EQ(base64DecodeLenient(u"-_8"), QByteArray("\xFB\xFF", 2));
    EXPECT_EQ(base64DecodeLenient(u"a*b="), std::nullopt);
}

TEST(Base64, EncoderAlphabetsAndPadding)
{
    // These bytes encode to the values 62 and 63, the two for which the alphabets differ.
    const QByteArray bytes("\xFB\xFF", 2);
    EXPECT_EQ(base64Encode(bytes), QStringLiteral("+/8="));
    EXPECT_EQ(base64Encode(bytes, Base64Alphabet::UrlSafe), QStringLiteral("-_8="));
    EXPECT_EQ(base64Encode(bytes, Base64Alphabet::UrlSafe, false), QStringLiteral("-_8"));
    EXPECT_EQ(base64DecodeStrict(base64Encode("any text at all")), QByteArray("any text at all"));
}
