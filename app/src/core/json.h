#pragma once

// The program's one JSON type and its bridges to Qt. Members keep insertion order and output is
// compact unless asked otherwise, because documents handed to the core and files on disk are
// compared and diffed as text.

#include <QString>
#include <QStringView>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace mirvo {

using Json = nlohmann::ordered_json;

// UTF-8 bridges.
std::string toStdString(QStringView text);
QString fromStdString(const std::string &text);

// Deepest nesting of lists and objects a parsed document may have. Copying, writing and
// comparing a value recurse once per level, so a hostile text nested a few hundred thousand
// levels deep would overflow the stack; real documents stay far below this.
inline constexpr int kMaxJsonDepth = 512;

// An empty object with room for `members` members. The members of an object cannot move (their
// keys are const), so each time its storage grows every member is copied, subtrees and all: an
// object that takes large values is given its room first.
Json objectWithRoom(std::size_t members);

// Parses JSON text; nothing on any syntax error or on nesting deeper than kMaxJsonDepth
// (never throws).
std::optional<Json> parseJson(QStringView text);
std::optional<Json> parseJsonBytes(const QByteArray &utf8);

// Like parseJson but only an object counts.
std::optional<Json> parseJsonObject(QStringView text);

// Compact text, members in insertion order. Malformed UTF-8 inside strings is replaced, so
// writing never fails.
QString jsonCompact(const Json &value);
QByteArray jsonCompactBytes(const Json &value);
// The same text appended to `out`.
void appendJsonCompact(std::string &out, const Json &value);
// The same, with the text of one node inside `value` written by `writeNode` instead: a large part
// of a document can be written piece by piece without ever being a document itself.
void appendJsonCompact(
    std::string &out, const Json &value, const Json *node, const std::function<void(std::string &)> &writeNode);

// Indented text ("  " per level by default), as written for people to read.
QString jsonIndented(const Json &value, int indent = 2);

// The text form of a value: a string as it is, a number in decimal (a fraction keeps at least
// one decimal: 1.0, 0.5, 1e+21), true/false, "null", and for lists and maps their plain
// rendering "[a, b]" / "{k: v}" with strings unquoted.
QString jsonTextForm(const Json &value);

// Text form of a member; the empty text when the member is absent or null.
QString jsonMemberText(const Json &object, const char *key);

// A number made whole: an integer as it is, a fraction truncated toward zero. Nothing for any
// other value (text, bool, null) and for NaN or infinities.
std::optional<qint64> jsonWhole(const Json &value);

// An integer value only (a JSON number without fraction); nothing otherwise.
std::optional<qint64> jsonInteger(const Json &value);

// Member access that never throws: the member when the value is an object holding it.
const Json *jsonMember(const Json &object, const char *key);

// A member name for loose comparison: lower case without "_", "-" and white space, so that
// "GeoIP_URL" and "geoip-url" both read "geoipurl".
QString looseMemberName(const std::string &name);

// Bridges to QVariant: null ↔ invalid QVariant, bool, qint64, double, QString, QVariantList,
// QVariantMap (a map loses member order: prefer Json for documents). Bytes become base64 text.
QVariant jsonToVariant(const Json &value);
Json variantToJson(const QVariant &value);

} // namespace mirvo
