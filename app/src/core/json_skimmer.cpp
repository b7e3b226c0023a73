#include "core/json_skimmer.h"

#include "core/json.h"
#include "core/json_grammar.h"
#include "core/json_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mirvo {

namespace {

using json_grammar::kPlainStringBytes;

bool isJsonBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

unsigned JsonSkimmer::nameMark(std::string_view rawName)
{
    return nameMark(rawName, rawName.find('\\') != std::string_view::npos);
}

unsigned JsonSkimmer::nameMark(std::string_view rawName, bool escaped)
{
    // Names with escapes are compared as written elsewhere, which only holds without them.
    if (escaped)
        return kUnsureName;
    // The loose form of a plain ASCII name, as far as the longest name looked for needs. A name
    // whose first letter is plain ASCII and none of the first letters looked for is none of them
    // whatever follows; beyond ASCII a letter may be a blank or lower-case to ASCII.
    char loose[24];
    size_t length = 0;
    for (const char c : rawName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return kUnsureName;
        if (byte == '_' || byte == '-' || byte == ' ')
            continue;
        if (length == 0 && byte != 'g' && byte != 'G' && byte != 'l' && byte != 'L' && byte != 's' && byte != 'S')
            return 0; // most names end here
        if (length == sizeof loose)
            return 0;
        loose[length++] = char(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    }
    const std::string_view name(loose, length);
    if (name == "serverdescription")
        return kServerDescriptionName;
    if (name == "geoipurl" || name == "geositeurl" || name == "lastupdated")
        return kGeodataName;
    return 0;
}

bool JsonSkimmer::value(const char *begin, const char *end, int depth, JsonSpan &out)
{
    JsonSkimmer skimmer(begin, end);
    JsonSpan around; // blanks around the value are not part of it
    skimmer.skipBlanks(around);
    JsonSpan flags;
    const char *start = skimmer.m_at;
    if (!skimmer.skimValue(depth, flags))
        return false;
    const char *stop = skimmer.m_at;
    skimmer.skipBlanks(around);
    if (skimmer.m_at != end)
        return false;
    out = flags;
    out.begin = start;
    out.end = stop;
    return true;
}

bool JsonSkimmer::members(const JsonSpan &object, int depth, JsonSpanMembers &out)
{
    out.members.clear();
    out.elements.clear();
    if (object.kind() != '{')
        return false;
    JsonSkimmer skimmer(object.begin, object.end);
    JsonSpan flags;
    return skimmer.skimObject(depth + 1, flags, &out) && skimmer.atEnd();
}

bool JsonSkimmer::forEachElement(const JsonSpan &array, int depth, const ElementVisit &visit)
{
    if (array.kind() != '[')
        return false;
    JsonSkimmer skimmer(array.begin, array.end);
    JsonSpan flags;
    return skimmer.skimArray(depth + 1, flags, nullptr, &visit) && skimmer.atEnd();
}

bool JsonSkimmer::atEnd()
{
    JsonSpan after;
    skipBlanks(after);
    return m_at == m_end;
}

void JsonSkimmer::appendCompact(std::string &out, const JsonSpan &span)
{
    if (!span.compact) {
        if (const auto value = readJsonQuickly(span.begin, span.end))
            appendJsonCompact(out, *value);
        return;
    }
    if (!span.blanks) {
        out.append(span.begin, size_t(span.end - span.begin));
        return;
    }
    // The tokens without the blanks between them; a string is copied whole.
    const char *at = span.begin;
    while (at != span.end) {
        const char *run = at;
        while (at != span.end && !isJsonBlank(*at) && *at != '"')
            ++at;
        out.append(run, size_t(at - run));
        if (at == span.end)
            break;
        if (*at != '"') {
            ++at;
            continue;
        }
        const char *string = at++;
        while (*at != '"')
            at += *at == '\\' ? 2 : 1;
        ++at;
        out.append(string, size_t(at - string));
    }
}

// `depth` as readJsonQuickly counts it: a container may open while it is below kMaxJsonDepth.
bool JsonSkimmer::skimValue(int depth, JsonSpan &flags)
{
    if (m_at == m_end)
        return false;
    switch (*m_at) {
    case '{':
        return depth < kMaxJsonDepth && skimObject(depth + 1, flags, nullptr);
    case '[':
        return depth < kMaxJsonDepth && skimArray(depth + 1, flags, nullptr);
    case '"': {
        bool escaped = false;
        return skimString(flags, escaped);
    }
    case 't':
        return skimWord("true");
    case 'f':
        return skimWord("false");
    case 'n':
        return skimWord("null");
    default:
        return skimNumber(flags);
    }
}

bool JsonSkimmer::skimObject(int depth, JsonSpan &flags, JsonSpanMembers *members)
{
    ++m_at;
    if (m_names.size() <= size_t(depth))
        m_names.resize(size_t(depth) + 1);
    m_names[size_t(depth)].clear();
    skipBlanks(flags);
    if (take('}'))
        return true;
    for (;;) {
        skipBlanks(flags);
        if (m_at == m_end || *m_at != '"')
            return false;
        const char *nameStart = m_at + 1;
        bool escaped = false;
        if (!skimString(flags, escaped))
            return false;
        const std::string_view rawName(nameStart, size_t(m_at - 1 - nameStart));
        const unsigned mark = nameMark(rawName, escaped);
        flags.names |= mark;
        // Names are compared as written: two spellings of one name take an escape, which makes
        // the text not compact already.
        std::vector<std::string_view> &names = m_names[size_t(depth)];
        if (std::find(names.begin(), names.end(), rawName) != names.end())
            flags.compact = false;
        names.push_back(rawName);
        skipBlanks(flags);
        if (!take(':'))
            return false;
        skipBlanks(flags);
        JsonSpan member;
        member.begin = m_at;
        size_t firstElement = 0;
        size_t elementCount = 0;
        if (members && m_at != m_end && *m_at == '[') {
            firstElement = members->elements.size();
            if (!(depth < kMaxJsonDepth && skimArray(depth + 1, member, &members->elements)))
                return false;
            elementCount = members->elements.size() - firstElement;
        } else if (!skimValue(depth, member)) {
            return false;
        }
        member.end = m_at;
        flags.compact = flags.compact && member.compact;
        flags.blanks = flags.blanks || member.blanks;
        flags.names |= member.names;
        if (members)
            members->members.push_back({rawName, mark, member, firstElement, elementCount});
        skipBlanks(flags);
        if (take('}'))
            return true;
        if (!take(','))
            return false;
    }
}

bool JsonSkimmer::skimArray(int depth, JsonSpan &flags, std::vector<JsonSpan> *elements, const ElementVisit *visit)
{
    ++m_at;
    skipBlanks(flags);
    if (take(']'))
        return true;
    for (;;) {
        skipBlanks(flags);
        JsonSpan element;
        element.begin = m_at;
        if (visit) {
            m_elementMembers.members.clear();
            m_elementMembers.elements.clear();
            const bool object = m_at != m_end && *m_at == '{';
            if (object ? !(depth < kMaxJsonDepth && skimObject(depth + 1, element, &m_elementMembers))
                       : !skimValue(depth, element))
                return false;
            element.end = m_at;
            if (!(*visit)(element, m_elementMembers))
                return false;
        } else {
            if (!skimValue(depth, element))
                return false;
            element.end = m_at;
        }
        flags.compact = flags.compact && element.compact;
        flags.blanks = flags.blanks || element.blanks;
        flags.names |= element.names;
        if (elements)
            elements->push_back(element);
        skipBlanks(flags);
        if (take(']'))
            return true;
        if (!take(','))
            return false;
    }
}

bool JsonSkimmer::skimString(JsonSpan &flags, bool &escaped)
{
    ++m_at;
    for (;;) {
        // Eight plain characters at a time while they last: no quote, backslash, control
        // character or byte beyond ASCII among them.
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHighs = 0x8080808080808080ULL;
        while (m_end - m_at >= 8) {
            uint64_t word;
            std::memcpy(&word, m_at, 8);
            const uint64_t quote = word ^ (kOnes * '"');
            const uint64_t backslash = word ^ (kOnes * '\\');
            const uint64_t special
                = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (word - kOnes * 0x20) | word;
            if (special & kHighs)
                break;
            m_at += 8;
        }
        while (m_at != m_end && kPlainStringBytes[static_cast<unsigned char>(*m_at)])
            ++m_at;
        if (m_at == m_end)
            return false;
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"') {
            ++m_at;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\')
            escaped = true;
        if (!(c == '\\' ? skimEscape(flags) : skimMultiByte()))
            return false;
    }
}

// The writer escapes the quote, the backslash and the control characters with a short form as
// they were written here; "\/" and "\u" escapes it writes otherwise.
bool JsonSkimmer::skimEscape(JsonSpan &flags)
{
    if (m_end - m_at < 2)
        return false;
    const char escaped = m_at[1];
    m_at += 2;
    switch (escaped) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case '/':
        flags.compact = false;
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    flags.compact = false;
    char32_t code = 0;
    const char *after = json_grammar::scanUnicodeEscape(m_at, m_end, code);
    if (!after)
        return false;
    m_at = after;
    return true;
}

// One well-formed UTF-8 sequence of two to four bytes, which the writer writes as it stands.
bool JsonSkimmer::skimMultiByte()
{
    const int length = json_grammar::multiByteLength(m_at, m_end);
    m_at += length;
    return length != 0;
}

// Whole numbers of up to 18 digits are written back as they were, but "-0"; the others the
// library reads (and may refuse) and writes in its own form.
bool JsonSkimmer::skimNumber(JsonSpan &flags)
{
    const char *start = m_at;
    json_grammar::NumberToken number;
    if (!json_grammar::scanNumber(m_at, m_end, number))
        return false;
    m_at = number.end;
    if (!number.whole || number.digitCount > 18) {
        flags.compact = false;
        return !Json::parse(start, m_at, nullptr, false).is_discarded();
    }
    if (number.negative && *number.digits == '0')
        flags.compact = false;
    return true;
}

bool JsonSkimmer::skimWord(std::string_view word)
{
    if (size_t(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
        return false;
    m_at += word.size();
    return true;
}

void JsonSkimmer::skipSomeBlanks(JsonSpan &flags)
{
    while (m_at != m_end && isJsonBlank(*m_at))
        ++m_at;
    flags.blanks = true;
}

} // namespace mirvo
