/*
 * Reads, writes and converts Json values, keeping no state between calls. Parsing tries a quick
 * reader first and leaves what that refuses to the library, behind a check for NUL bytes and
 * depth. Compact writing appends recursively into one string and falls back on the library's
 * writer for values it does not handle itself. The remaining functions render a value as loose
 * text, look up members, read integers within qint64's range, and carry values to and from
 * QVariant.
 */
#include "core/json.h"

#include "core/json_reader.h"
#include "corelib/json_nesting.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <string_view>

namespace mirvo {

std::string toStdString(QStringView text)
{
    return text.toUtf8().toStdString();
}

// Puts a leading mark back itself and recurses on the remainder, so a text that starts with two
// marks keeps both.
QString fromStdString(const std::string &text)
{
    // Qt's decoder drops a byte-order mark that starts the text; in a JSON string it is a
    // character of the value and stays.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return QChar(0xFEFF) + fromStdString(text.substr(3));
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<Json> parseJson(QStringView text)
{
    return parseJsonBytes(text.toUtf8());
}

std::optional<Json> parseJsonBytes(const QByteArray &utf8)
{
    if (auto document = readJsonQuickly(utf8.cbegin(), utf8.cend()))
        return document;
    // What the quick reader refused is the library's to judge (a byte-order mark, or an error);
    // but the library's reader takes a NUL byte for the end of the text, and JSON has none
    // outside a string's escapes: "82\0junk" is no number.
    const std::string_view text(utf8.constData(), std::size_t(utf8.size()));
    // The depth is checked on the raw text, before a tree exists: the writers and converters below
    // recurse once per level of nesting.
    if (utf8.contains('\0') || !jsonNestsWithin(text, kMaxJsonDepth))
        return std::nullopt;
    // The last argument turns exceptions off, so a syntax error arrives as a discarded value.
    Json value = Json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// The room is only a hint that spares regrowth: the object returned is still empty and may take
// more members than that.
Json objectWithRoom(std::size_t members)
{
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(members);
    return object;
}

std::optional<Json> parseJsonObject(QStringView text)
{
    // An array or a bare number is valid JSON but gives nothing here, the same answer as a syntax
    // error.
    auto value = parseJson(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

namespace {

std::string libraryCompactText(const Json &value)
{
    // Indent -1 asks for a single line without spaces. The replace handler writes U+FFFD for
    // malformed UTF-8, where the default one would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Printable ASCII other than the quote and the backslash: written as it stands.
bool isPlainJsonAscii(const std::string &text)
{
    // DEL (0x7F) and the bytes of multi-byte characters answer false as well, which sends the text
    // on to appendEscapedUtf8. An empty text is plain.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || u == '"' || u == '\\')
            return false;
    }
    return true;
}

// The quoted text of a string of well-formed UTF-8, escaped as the library escapes it: the
// quote, the backslash and the control characters, those with a short form by it and the others
// as "\u00xx"; everything else as it stands. The ping-measure configurations a cache holds are
// strings full of quotes, and the library's writer takes them a character at a time. False, with
// nothing written, for a text that is not well-formed UTF-8: the library replaces what is not.
bool appendEscapedUtf8(std::string &out, const std::string &text)
{
    if (!QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8())
        return false;
    out += '"';
    const char *data = text.data();
    // Start of the run not yet written. Plain bytes only lengthen the run; a byte that needs an
    // escape flushes it and moves the start past itself. For a"b, the a goes out, then the escaped
    // quote, and the append after the loop adds the b.
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(data[i]);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(data + copied, i - copied);
        copied = i + 1;
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xF]};
            out.append(escaped, sizeof escaped);
            break;
        }
        }
    }
    out.append(data + copied, text.size() - copied);
    out += '"';
    return true;
}

// A node whose text a callback supplies. Both members refer to objects of the caller, so this must
// not outlive the call it is built for.
struct NodeWriter {
    const Json *node;
    const std::function<void(std::string &)> &write;
};

// The library's writer spends most of its time per character (a UTF-8 check and an escape
// decision for each, through a virtual output), and the ping-measure and profile texts of a
// large subscription are written by the megabyte. This writer gives the same text: strings of
// plain printable ASCII, integers and the structure are written here, and every other string or
// number is handed to the library's writer as it stands.
void appendCompact(std::string &out, const Json &value, const NodeWriter *replaced)
{
    // Compared by address, not by value: an equal value elsewhere is written normally, and the
    // pointer must lead into this very tree, not into a copy. The callback has to append exactly
    // one complete JSON value, since the commas and colons around it are written here.
    if (replaced && &value == replaced->node) {
        replaced->write(out);
        return;
    }
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : *value.get_ptr<const Json::object_t *>()) {
            if (!first)
                out += ',';
            first = false;
            if (isPlainJsonAscii(key)) {
                out += '"';
                out += key;
                out += '"';
            } else if (!appendEscapedUtf8(out, key)) {
                // Wrapped as a Json string, the malformed key gets its quotes and replacement
                // characters from the library.
                out += libraryCompactText(Json(key));
            }
            out += ':';
            appendCompact(out, member, replaced);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : *value.get_ptr<const Json::array_t *>()) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, element, replaced);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: {
        const std::string &text = *value.get_ptr<const Json::string_t *>();
        if (isPlainJsonAscii(text)) {
            out += '"';
            out += text;
            out += '"';
            return;
        }
        if (appendEscapedUtf8(out, text))
            return;
        break;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // A 64-bit integer takes at most 20 characters, sign included, so to_chars does not run
        // out of room.
        char digits[24];
        // The unsigned case needs its own pointer type: read as signed, values from 2^63 on would
        // come out negative.
        const auto written = value.is_number_unsigned()
            ? std::to_chars(digits, digits + sizeof digits, *value.get_ptr<const Json::number_unsigned_t *>())
            : std::to_chars(digits, digits + sizeof digits, *value.get_ptr<const Json::number_integer_t *>());
        out.append(digits, written.ptr);
        return;
    }
    case Json::value_t::boolean:
        out += *value.get_ptr<const Json::boolean_t *>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    default:
        break;
    }
    // Reached by floats, by strings that are not well-formed UTF-8, of which nothing has been
    // written yet, and by the remaining types.
    out += libraryCompactText(value);
}

} // namespace

void appendJsonCompact(std::string &out, const Json &value)
{
    appendCompact(out, value, nullptr);
}

// The node may be the root itself. When its address does not occur in the tree, the callback is
// not called and the result is that of the plain overload.
void appendJsonCompact(
    std::string &out, const Json &value, const Json *node, const std::function<void(std::string &)> &writeNode)
{
    const NodeWriter replaced {node, writeNode};
    appendCompact(out, value, &replaced);
}

namespace {

std::string writeJsonCompact(const Json &value)
{
    std::string out;
    out.reserve(256);
    appendJsonCompact(out, value);
    return out;
}

} // namespace

QByteArray jsonCompactBytes(const Json &value)
{
    const std::string text = writeJsonCompact(value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString jsonCompact(const Json &value)
{
    const std::string text = writeJsonCompact(value);
    // Compact text starts with a JSON token, not with a byte-order mark, so fromStdString's care
    // for one is not needed.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString jsonIndented(const Json &value, int indent)
{
    // An indent of 0 still breaks lines; a negative one gives the single-line form.
    return fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

namespace {

// Shortest round-trip digits, laid out as decimal unless the exponent is very large or very
// small, and with ".0" on whole values, which is how the server-side tooling writes doubles.
QString doubleText(double d)
{
    // NaN and the infinities are answered first because to_chars writes them without the 'e' that
    // the layout below searches for.
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Negative zero also equals 0, so its sign has to be asked for separately.
    if (d == 0)
        return std::signbit(d) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    Q_UNUSED(ec);
    std::string sci(buffer, end); // "d.ddde±xx"
    const auto ePos = sci.find('e');
    // stoi takes the sign and the leading zero: "1.25e-07" gives exponent -7, and its digits
    // become "125".
    const int exponent = std::stoi(sci.substr(ePos + 1));
    std::string mantissa = sci.substr(0, ePos);
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string out;
    // 1e21 gives "1e+21" and 1.25e-7 gives "1.25e-7", while 1e20 and 1e-6 lie just inside the
    // limits and are written out in full.
    if (exponent >= 21 || exponent < -6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent > 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        // 0.00125 has exponent -3 and digits "125", so two zeros follow the point.
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else {
        // Exponent 2 means three digits before the point: "15" is padded to "150.0", and "12345"
        // is split into "123.45".
        const size_t intLength = size_t(exponent) + 1;
        if (digits.size() <= intLength) {
            out = digits + std::string(intLength - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLength) + "." + digits.substr(intLength);
        }
    }
    return QString::fromLatin1((negative ? "-" : "") + out);
}

} // namespace

// A form for reading, not JSON: strings and keys stand without quotes or escapes, so {"a":["x",1]}
// becomes {a: [x, 1]}. It cannot be parsed back reliably, as the string "null" and a null value
// look alike.
QString jsonTextForm(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return doubleText(value.get<double>());
    case Json::value_t::array: {
        QStringList parts;
        for (const auto &element : value)
            parts << jsonTextForm(element);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Json::value_t::object: {
        QStringList parts;
        for (const auto &[key, element] : value.items())
            parts << fromStdString(key) + QStringLiteral(": ") + jsonTextForm(element);
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return {};
}

// The pointer leads into `object` itself, so it must not be kept once that object is gone or its
// members change. An absent key and a value that is no object both give a null pointer; a member
// holding JSON null gives a pointer to it.
const Json *jsonMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString jsonMemberText(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    // Absent and null members look the same to the caller; jsonMember tells them apart.
    if (!member || member->is_null())
        return {};
    return jsonTextForm(*member);
}

std::optional<qint64> jsonInteger(const Json &value)
{
    if (value.is_number_integer()) {
        // is_number_integer() holds for unsigned values too, and those above 9223372036854775807
        // would turn negative in get<qint64>(). A float such as 5.0 gives nothing here, unlike in
        // jsonWhole.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    return std::nullopt;
}

std::optional<qint64> jsonWhole(const Json &value)
{
    if (value.is_number_integer())
        return jsonInteger(value);
    if (value.is_number_float()) {
        // The fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(value.get<double>());
        // The bounds are -2^63 and 2^63 as doubles. The lower one is itself a qint64 and passes;
        // the upper one is one past the largest, hence the >=. Converting a value outside them, or
        // NaN, would be undefined behaviour.
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

QVariant jsonToVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        // An unsigned value beyond qint64 becomes a double, which keeps its magnitude but perhaps
        // not its last digits.
        if (auto i = jsonInteger(value))
            return QVariant::fromValue<qint64>(*i);
        return value.get<double>();
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto &element : value)
            list.append(jsonToVariant(element));
        return list;
    }
    case Json::value_t::object: {
        // QVariantMap sorts by key, so the order the members had in the object is not carried
        // over.
        QVariantMap map;
        for (const auto &[key, element] : value.items())
            map.insert(fromStdString(key), jsonToVariant(element));
        return map;
    }
    case Json::value_t::binary:
        break;
    }
    return {};
}

Json variantToJson(const QVariant &value)
{
    // In Qt 6 a variant holding a null QString is not null itself, so it becomes an empty JSON
    // string instead.
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // These types can be 64 bits wide, and toLongLong() would make values from 2^63 on
        // negative.
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return toStdString(value.toString());
    case QMetaType::QByteArray:
        // JSON has no type for bytes, so they travel as base64; jsonToVariant gives that text back
        // as a QString, not the bytes.
        return value.toByteArray().toBase64().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QVariant &element : value.toList())
            list.push_back(variantToJson(element));
        return list;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[toStdString(it.key())] = variantToJson(it.value());
        return object;
    }
    case QMetaType::QVariantHash: {
        Json object = Json::object();
        const QVariantHash hash = value.toHash();
        // A hash is walked in no fixed order, so nothing may depend on the order in which members
        // are added here.
        for (auto it = hash.begin(); it != hash.end(); ++it)
            object[toStdString(it.key())] = variantToJson(it.value());
        return object;
    }
    default:
        break;
    }
    // Any other type goes by its QVariant text, which is empty where no conversion to a string
    // exists.
    return toStdString(value.toString());
}

// Folds the spellings of a name into one form for comparing: "Server-Name", "server_name" and
// "serverName" all give "servername". Distinct members of one object can therefore meet in the
// same form.
QString looseMemberName(const std::string &name)
{
    const QString text = fromStdString(name).toLower();
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'_' || c == u'-' || c.isSpace())
            continue;
        out.append(c);
    }
    return out;
}

} // namespace mirvo
