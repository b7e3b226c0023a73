/*
 * Checks the JSON helpers built around the Json type: parsing, compact and indented writing,
 * display text, whole numbers, and conversion to and from QVariant. Parsing returns an empty
 * optional on bad input, and readers of single values fall back to an empty string or nullopt.
 * Compact output is compared with the library's own dump, which serves as the reference.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mirvo;

TEST(Json, CompactOutputKeepsInsertionOrder)
{
    Json doc = Json::object();
    doc["log"] = {{"loglevel", "warning"}};
    doc["b"] = 1;
    doc["a"] = Json::array({1.5, "x", nullptr, true});
    EXPECT_EQ(jsonCompact(doc), QStringLiteral(R"({"log":{"loglevel":"warning"},"b":1,"a":[1.5,"x",null,true]})"));
    EXPECT_EQ(jsonIndented(Json::object({{"k", 1}})), QStringLiteral("{\n  \"k\": 1\n}"));
    // Round trip through text keeps the order too.
    EXPECT_EQ(jsonCompact(*parseJson(jsonCompact(doc))), jsonCompact(doc));
}

// The compact writer takes shortcuts for plain text and integers; every other value must still
// come out exactly as the JSON library writes it.
TEST(Json, CompactOutputIsTheLibrarysText)
{
    // The replace handler matters: by default the library throws on invalid UTF-8, while here it
    // writes a replacement character, which the compact writer must match.
    const auto libraryText = [](const Json &value) {
        return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    Json doc = Json::object();
    doc["plain"] = "abc ~!";
    doc["quote\"key"] = "a\"b\\c";
    doc["controls"] = "tab\tnl\ncr\rbs\bff\f\x01\x1f";
    doc["utf8"] = "é😀 Берлин";
    // Six bytes include the literal's closing NUL, so this string ends in a control character as
    // well as holding broken UTF-8.
    doc["invalid"] = std::string("ok\xff\xc3(", 6);
    // Surrogates, an overlong form, beyond U+10FFFF, cut short; a noncharacter is well-formed.
    doc["malformed"] = Json::array({"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82", "\xef\xbf\xbf\"\x1b"});
    doc["config"] = R"({"outbounds":[{"tag":"proxy","settings":{"path":"/a\\b"}}]})";
    doc["del"] = "a\x7f";
    doc["ké"] = Json::array({Json::object(), Json::array(), "", nullptr, true, false});
    // The 64-bit limits matter because the smallest signed value has no positive counterpart and
    // the largest unsigned one does not fit a signed type.
    doc["ints"] = Json::array({0, -1, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
        std::numeric_limits<quint64>::max()});
    doc["floats"] = Json::array({1.0, 1.5, -0.0, 1e100, 5e-324, 0.1});
    doc["nested"] = {{"a", {{"b", Json::array({Json::array({1}), {{"c", "d"}}})}}}};
    EXPECT_EQ(jsonCompactBytes(doc), libraryText(doc));
    EXPECT_EQ(jsonCompact(doc), QString::fromUtf8(libraryText(doc)));
    for (const Json &scalar : {Json("x"), Json(7), Json(-7), Json(2.5), Json(nullptr), Json(false), Json::object()})
        EXPECT_EQ(jsonCompactBytes(scalar), libraryText(scalar)) << scalar.dump();
}

TEST(Json, ParseNeverThrows)
{
    EXPECT_FALSE(parseJson(u"{"));
    EXPECT_FALSE(parseJson(u""));
    EXPECT_FALSE(parseJsonObject(u"[1]"));
    EXPECT_TRUE(parseJsonObject(u" {\"a\":\"é\"} "));
    EXPECT_EQ(jsonTextForm((*parseJson(u"{\"a\":\"é😀\"}"))["a"]), QStringLiteral("é😀"));

    // A NUL byte ends no JSON text: what follows it is part of the text, and the text is damaged.
    for (const QByteArray &text : {QByteArray("82\0garbage", 10), QByteArray("[1,2]\0junk", 10),
             QByteArray("\xEF\xBB\xBF{\"a\":1}\0", 11), QByteArray("{\"a\":\"b\0c\"}", 11)})
        EXPECT_FALSE(parseJsonBytes(text)) << text.toHex().toStdString();
    EXPECT_TRUE(parseJsonBytes(QByteArray("\xEF\xBB\xBF{\"a\":1}", 10))) << "a byte-order mark alone is read";
}

TEST(Json, AByteOrderMarkStartingAStringIsPartOfIt)
{
    // Here the mark belongs to the host name, not to the start of the document, so it must survive
    // writing and parsing. The second check has two marks in a row, and neither may be dropped.
    const QString marked = QChar(0xFEFF) + QStringLiteral("c.example");
    const Json value = *parseJsonBytes(jsonCompactBytes(Json {{"host", toStdString(marked)}}));
    EXPECT_EQ(fromStdString(value["host"].get<std::string>()), marked);
    EXPECT_EQ(fromStdString("\xEF\xBB\xBF\xEF\xBB\xBFx"), QString(QChar(0xFEFF)) + QChar(0xFEFF) + u'x');
}

// Strings appear without quotes, inside lists and objects too. Numbers keep their kind, so "1.0"
// does not shrink to "1", and exponents carry a sign, so "1e21" becomes "1e+21".
TEST(Json, TextForm)
{
    struct Case {
        const char *json;
        const char *text;
    };
    const Case cases[] = {
        {R"("abc")", "abc"},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.0", "1.0"},
        {"1.5", "1.5"},
        {"-0.25", "-0.25"},
        {"100.0", "100.0"},
        {"1e21", "1e+21"},
        {"1.5e-7", "1.5e-7"},
        {"0.000001", "0.000001"},
        {"123456789012.5", "123456789012.5"},
        {"true", "true"},
        {"null", "null"},
        {R"([1,"a",[true]])", "[1, a, [true]]"},
        {R"({"k":"v","n":2})", "{k: v, n: 2}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsonTextForm(Json::parse(c.json)).toStdString(), c.text) << c.json;

    const Json object = Json::parse(R"({"a":null,"b":3})");
    // A null member gives an empty string here, although jsonTextForm writes a bare null as
    // "null". A missing name and a value that is not an object give the same empty result.
    EXPECT_EQ(jsonMemberText(object, "a"), QString());
    EXPECT_EQ(jsonMemberText(object, "b"), QStringLiteral("3"));
    EXPECT_EQ(jsonMemberText(object, "missing"), QString());
    EXPECT_EQ(jsonMemberText(Json::array(), "a"), QString());
}

// jsonWhole cuts towards zero, so -7.9 gives -7, not -8, and it refuses strings and numbers out of
// range. jsonInteger is stricter: it refuses 7.0 for being written as a fraction, and
// 18446744073709551615 for exceeding the signed 64-bit range.
TEST(Json, WholeNumbers)
{
    EXPECT_EQ(jsonWhole(Json::parse("7")), 7);
    EXPECT_EQ(jsonWhole(Json::parse("7.9")), 7);
    EXPECT_EQ(jsonWhole(Json::parse("-7.9")), -7);
    EXPECT_EQ(jsonWhole(Json::parse("\"7\"")), std::nullopt);
    EXPECT_EQ(jsonWhole(Json::parse("1e300")), std::nullopt);
    EXPECT_EQ(jsonInteger(Json::parse("7.0")), std::nullopt);
    EXPECT_EQ(jsonInteger(Json::parse("18446744073709551615")), std::nullopt);
}

TEST(Json, VariantBridgeKeepsTypes)
{
    const Json doc = Json::parse(R"({"i":3,"d":2.5,"s":"x","b":false,"n":null,"l":[1,{"k":"v"}]})");
    const QVariant v = jsonToVariant(doc);
    const QVariantMap map = v.toMap();
    EXPECT_EQ(map["i"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(map["d"].typeId(), QMetaType::Double);
    EXPECT_EQ(map["s"].typeId(), QMetaType::QString);
    // JSON null becomes an invalid QVariant, so after conversion it can be told from an empty
    // string only by isValid().
    EXPECT_FALSE(map["n"].isValid());
    EXPECT_EQ(variantToJson(map["l"]), doc["l"]);
    // JSON has no binary type, so bytes are written as Base64: "hi" becomes "aGk=".
    EXPECT_EQ(variantToJson(QVariant::fromValue(QByteArray("hi"))), Json("aGk="));
}

TEST(Json, RefusesNestingDeeperThanTheLimit)
{
    const auto nested
        = [](int depth, const QString &inner) { return QString(depth, u'[') + inner + QString(depth, u']'); };
    // The limit itself is allowed and one level more is refused; the scalar inside adds no level.
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, QStringLiteral("1"))));
    EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1, QStringLiteral("1"))));
    // A hostile document far deeper than any real one is refused, not a crash.
    EXPECT_FALSE(parseJson(QStringLiteral(R"({"a":)") + nested(300000, {}) + u'}'));
    // Brackets inside strings, escaped quotes included, do not count.
    const QString brackets = QStringLiteral(R"(["\"[[[)") + QString(2000, u'{') + QStringLiteral(R"("])");
    ASSERT_TRUE(parseJson(brackets));
    // One unescaped quote, three square brackets and 2000 braces make 2004 characters.
    EXPECT_EQ((*parseJson(brackets))[0].get<std::string>().size(), 2004u);
}
