/*
 * Holds the quick JSON reader to the behaviour of the JSON library. Each text goes through both
 * readers, and accepted documents are compared by structure, member order and value type. Fixed
 * lists cover known valid and invalid texts, and a seeded loop damages valid documents to reach
 * cases nobody listed. A leading byte-order mark is the one agreed difference: the quick reader
 * refuses it, and parseJson still reads such a text.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <random>

using namespace mirvo;

namespace {

std::optional<Json> libraryDocument(const std::string &text)
{
    // With exceptions off, the library reports a syntax error as a discarded value, which becomes
    // nullopt here so that both readers answer in the same form.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> quickDocument(const std::string &text)
{
    return readJsonQuickly(text.data(), text.data() + text.size());
}

// Equal as documents and in every value's type: 5 read as signed or unsigned writes the same text
// but compares and converts differently.
bool sameDocument(const Json &a, const Json &b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        // Both iterators advance together, so member order must match too. The size check above
        // keeps the right one from running past its end.
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left.key() != right.key() || !sameDocument(*left, *right))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameDocument(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a.dump() == b.dump();
}

// Whatever the quick reader accepts, the library reads the same; what it refuses, the library
// refuses too (or, for a byte-order mark, reads itself).
void expectAgreesWithLibrary(const std::string &text)
{
    // Only acceptance by the quick reader is checked here. A valid text it wrongly refuses passes
    // unnoticed, so callers check that direction themselves.
    const auto quick = quickDocument(text);
    const auto library = libraryDocument(text);
    if (quick) {
        ASSERT_TRUE(library) << text;
        EXPECT_TRUE(sameDocument(*quick, *library)) << text << "\n" << quick->dump() << "\n" << library->dump();
    }
}

} // namespace

TEST(JsonReader, ReadsWhatTheLibraryReads)
{
    // The long integers sit at the type limits: 12345678901234567890 fits only an unsigned 64-bit
    // value, and -9223372036854775809 is one below the signed minimum, so the library reads it as
    // a double.
    const std::string texts[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        " \t\r\n{ \"a\" : [ 1 , 2 ] ,\"b\":{ } } \n",
        R"({"a":1,"b":2,"a":{"x":3}})",
        R"([0,-0,7,-7,123456789012345678,-123456789012345678,1.5,-2.5e3,1E+2,1e-2,0.0])",
        R"([12345678901234567890,-9223372036854775808,-9223372036854775809,99999999999999999999999])",
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20AC\ud83d\ude00","a\u0000b"])",
        "[\"é€😀 Берлин\",\"\x7f\"]",
        R"([{},[],"",[[[]]]])",
        R"("x")",
        "42",
        "true",
        "null",
    };
    for (const std::string &text : texts) {
        EXPECT_TRUE(quickDocument(text)) << text;
        expectAgreesWithLibrary(text);
    }
    // A repeated name keeps its first position but takes its last value.
    const auto repeated = quickDocument(R"({"a":1,"b":2,"a":{"x":3}})");
    EXPECT_EQ(repeated->dump(), R"({"a":{"x":3},"b":2})");
}

TEST(JsonReader, RefusesWhatTheLibraryRefuses)
{
    // The last text is built with an explicit length, since a plain literal would end at its NUL
    // and test "[" instead.
    const std::string texts[] = {"", " ", "{", "}", R"({"a":1,})", "[1,]", "[01]", "[1.]", "[-]", "[1e]", "[.5]",
        "[+1]", R"({"a" 1})", "{a:1}", "\"\x01\"", R"("\q")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
        R"("\u12")", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\"",
        "\"\x80\"", "\"\xE2\x82\"", "truex", "nul", "[1] 2", "1 2", "[1]x", "\"abc", "[1,2", std::string("[\0]", 3)};
    for (const std::string &text : texts) {
        EXPECT_FALSE(quickDocument(text)) << text;
        EXPECT_FALSE(libraryDocument(text)) << text;
    }
    // A byte-order mark is left to the library, which skips it.
    EXPECT_FALSE(quickDocument("\xEF\xBB\xBF[1]"));
    EXPECT_EQ(parseJson(QString::fromUtf8("\xEF\xBB\xBF[1]"))->dump(), "[1]");
}

// Texts a byte or two away from valid documents, where readers most often part ways.
TEST(JsonReader, AgreesWithTheLibraryOnDamagedTexts)
{
    const std::string seeds[] = {
        R"({"remarks":"Berlin é","port":443,"ratio":-1.5e3,"list":[true,null,"\u00e9\ud83d\ude00"],"o":{}})",
        R"([{"a":"b\"c"},[0,-7,18446744073709551615],"x\ty"])",
    };
    const char alphabet[] = "{}[]\",:\\/ubfnrt0123456789-+.eE \t\x01\x7f\x80\xbf\xc3\xed\xf0\xf4\xff";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(21);
    for (const std::string &seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            std::string text = seed;
            const int edits = 1 + int(random() % 3);
            // At most three bytes are erased from a much longer seed, so the text is never empty
            // and the modulo below never divides by zero.
            for (int i = 0; i < edits; ++i) {
                const size_t at = random() % text.size();
                // The minus one leaves out the literal's closing NUL.
                const char c = alphabet[random() % (sizeof alphabet - 1)];
                switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(at, 1, c);
                    break;
                default:
                    text.erase(at, 1);
                    break;
                }
            }
            expectAgreesWithLibrary(text);
            // The direction the helper leaves out: what the library accepts, the quick reader must
            // accept too, unless the text starts with the first byte of a byte-order mark.
            if (const auto library = libraryDocument(text); library && text.rfind("\xEF", 0) != 0) {
                EXPECT_TRUE(quickDocument(text)) << text;
            }
        }
    }
}
