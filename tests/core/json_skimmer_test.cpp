/*
 * Holds the JSON skimmer to the quick reader and the compact writer. Skimming a text fills a
 * JsonSpan, which says whether the value's bytes can be copied into compact output and which
 * notable member names were seen; appendCompact then produces the text from that span. The tests
 * compare this text, the refusals and the depth limit with the reader's.
 */
#include "core/json_reader.h"
#include "core/json_skimmer.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

bool skims(const std::string &text, JsonSpan &span)
{
    return JsonSkimmer::value(text.data(), text.data() + text.size(), 0, span);
}

} // namespace

// The skimmer takes what the reader takes, and a value's compact text is the same whether its
// bytes were copied or it was read and written: each case says which of the two it goes through.
TEST(JsonSkimmer, CompactTextAgreesWithTheWriter)
{
    const struct {
        std::string text;
        bool copied;
    } cases[] = {
        {R"({"a":[1,-7,true,null,{}],"b":"x y"})", true},
        {" {\n  \"a\" : [ 1 , 2 ],\n  \"b\" : \"s , : \\\" t\"\n} ", true},
        {R"(["\"\\\b\f\n\r\t","é€😀","\u007f"])", false},
        {"[\"\x7f\"]", true},
        {R"(["a\/b"])", false},
        {R"(["\u00e9","\u0001"])", false},
        {R"([1.0,1e3,0.5])", false},
        {R"([-0])", false},
        {R"([123456789012345678,-123456789012345678])", true},
        {R"([1234567890123456789])", false},
        {R"({"a":1,"b":{"c":2,"c":3}})", false},
        {R"({"a":{"x":1},"b":{"x":1}})", true},
        {R"([[],[[]],[{}]])", true},
    };
    for (const auto &[text, copied] : cases) {
        JsonSpan span;
        ASSERT_TRUE(skims(text, span)) << text;
        EXPECT_EQ(span.compact, copied) << text;
        const auto document = readJsonQuickly(text.data(), text.data() + text.size());
        ASSERT_TRUE(document) << text;
        std::string written;
        JsonSkimmer::appendCompact(written, span);
        EXPECT_EQ(written, jsonCompactBytes(*document).toStdString()) << text;
    }
}

TEST(JsonSkimmer, RefusesWhatTheReaderRefuses)
{
    const std::string texts[] = {"", "{", R"({"a":1,})", "[1,]", "[01]", "[1.]", "[-]", "{a:1}", "\"\x01\"", R"("\q")",
        R"("\ud800")", R"("\udc00")", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "truex", "[1] 2", "\xEF\xBB\xBF[1]"};
    for (const std::string &text : texts) {
        JsonSpan span;
        EXPECT_FALSE(skims(text, span)) << text;
        // front() is reached only for a text the reader accepted, so the empty text never gets
        // that far.
        EXPECT_FALSE(readJsonQuickly(text.data(), text.data() + text.size()) && text.front() != '\xEF') << text;
    }
    // Nesting counts from the document's top, as the reader counts it.
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    JsonSpan span;
    EXPECT_TRUE(skims(deep, span));
    EXPECT_FALSE(skims("[" + deep + "]", span));
}

// Names are matched at any depth shown here, ignoring case, spaces, hyphens and underscores:
// "server_Description" counts. A name with é, raw or escaped, sets kUnsureName, and the ordinary
// names in the first row set nothing.
TEST(JsonSkimmer, MarksTheNamesProfileReadersLookFor)
{
    const struct {
        std::string text;
        unsigned names;
    } cases[] = {
        {R"({"log":{"level":"x"},"settings":{"servers":[]}})", 0},
        {R"({"a":[{"server_Description":"d"}]})", kServerDescriptionName},
        {R"({"x":{"GeoSite-URL":"u"},"last updated":1})", kGeodataName},
        {R"({"r\u00e9gle":1})", kUnsureName},
        {R"({"régle":1,"géo":2})", kUnsureName},
    };
    for (const auto &[text, names] : cases) {
        JsonSpan span;
        ASSERT_TRUE(skims(text, span)) << text;
        EXPECT_EQ(span.names, names) << text;
    }
}
