#include "core/json_reader.h"

#include "core/json_grammar.h"

#include <deque>
#include <iterator>
#include <string_view>
#include <vector>

namespace mirvo {

namespace {

// Recursive descent over the text. Every read returns false at the first thing the library's
// reader would refuse, and the whole reading then gives nothing.
class QuickJsonReader {
public:
    QuickJsonReader(const char *begin, const char *end) : m_at(begin), m_end(end) { }

    // Another text, read with the lists of this reading, which keep their room.
    void restart(const char *begin, const char *end)
    {
        m_at = begin;
        m_end = end;
    }

    std::optional<Json> document()
    {
        if (m_at != m_end && static_cast<unsigned char>(*m_at) == 0xEF)
            return std::nullopt;
        Json value;
        skipBlanks();
        if (!readValue(value, 0))
            return std::nullopt;
        skipBlanks();
        if (m_at != m_end)
            return std::nullopt;
        return value;
    }

private:
    using Member = std::pair<std::string, Json>;

    bool readValue(Json &out, int depth)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return depth < kMaxJsonDepth && readObject(out, depth + 1);
        case '[':
            return depth < kMaxJsonDepth && readArray(out, depth + 1);
        case '"': {
            std::string text;
            if (!readString(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't':
            return readWord("true", true, out);
        case 'f':
            return readWord("false", false, out);
        case 'n':
            return readWord("null", nullptr, out);
        default:
            return readNumber(out);
        }
    }

    // A repeated member keeps its first place and takes the last value, as in the library.
    bool readObject(Json &out, int depth)
    {
        ++m_at;
        std::vector<Member> &members = scratch(m_members, depth);
        members.clear();
        skipBlanks();
        if (!take('}')) {
            for (;;) {
                skipBlanks();
                std::string key;
                if (m_at == m_end || *m_at != '"' || !readString(key))
                    return false;
                skipBlanks();
                if (!take(':'))
                    return false;
                skipBlanks();
                if (!readValue(memberSlot(members, std::move(key)), depth))
                    return false;
                skipBlanks();
                if (take('}'))
                    break;
                if (!take(','))
                    return false;
            }
        }
        out = Json::object();
        Json::object_t &object = *out.get_ptr<Json::object_t *>();
        object.reserve(members.size());
        for (Member &member : members)
            object.emplace_back(std::move(member.first), std::move(member.second));
        return true;
    }

    static Json &memberSlot(std::vector<Member> &members, std::string &&key)
    {
        for (Member &member : members) {
            if (member.first == key)
                return member.second;
        }
        return members.emplace_back(std::move(key), nullptr).second;
    }

    bool readArray(Json &out, int depth)
    {
        ++m_at;
        std::vector<Json> &elements = scratch(m_elements, depth);
        elements.clear();
        skipBlanks();
        if (!take(']')) {
            for (;;) {
                skipBlanks();
                if (!readValue(elements.emplace_back(), depth))
                    return false;
                skipBlanks();
                if (take(']'))
                    break;
                if (!take(','))
                    return false;
            }
        }
        out = Json::array();
        out.get_ptr<Json::array_t *>()->assign(
            std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
        return true;
    }

    // The members or elements of the container being read at `depth`. They are gathered here and
    // then moved into a container of their exact size: a container grown one member at a time
    // was allocated several times over, and an object's keys were copied at every growth. A
    // deque keeps the lists of outer containers in place while deeper ones are added.
    template <typename List>
    static List &scratch(std::deque<List> &lists, int depth)
    {
        if (lists.size() <= size_t(depth))
            lists.resize(size_t(depth) + 1);
        return lists[size_t(depth)];
    }

    bool readString(std::string &out)
    {
        const char *after = json_grammar::readString(m_at + 1, m_end, &out);
        if (!after)
            return false;
        m_at = after;
        return true;
    }

    // Whole numbers of up to 18 digits are read here (unsigned unless negative, as the library
    // types them); fractions, exponents and longer numbers go to the library's reader, which
    // decides between integer and floating point and rounds as it does inside any document.
    bool readNumber(Json &out)
    {
        const char *start = m_at;
        json_grammar::NumberToken number;
        if (!json_grammar::scanNumber(m_at, m_end, number))
            return false;
        m_at = number.end;
        if (!number.fitsWhole()) {
            out = Json::parse(start, m_at, nullptr, false);
            return !out.is_discarded();
        }
        const auto value = Json::number_unsigned_t(number.magnitude());
        if (number.negative)
            out = -Json::number_integer_t(value);
        else
            out = value;
        return true;
    }

    bool readWord(std::string_view word, Json value, Json &out)
    {
        if (!json_grammar::takeWord(m_at, m_end, word))
            return false;
        out = std::move(value);
        return true;
    }

    void skipBlanks() { m_at = json_grammar::skipBlanks(m_at, m_end); }

    bool take(char c) { return json_grammar::take(m_at, m_end, c); }

    const char *m_at;
    const char *m_end;
    std::deque<std::vector<Member>> m_members;
    std::deque<std::vector<Json>> m_elements;
};

} // namespace

std::optional<Json> readJsonQuickly(const char *begin, const char *end)
{
    return QuickJsonReader(begin, end).document();
}

struct QuickJsonTextReader::State {
    QuickJsonReader reader {nullptr, nullptr};
};

QuickJsonTextReader::QuickJsonTextReader() : m_state(std::make_unique<State>()) { }

QuickJsonTextReader::~QuickJsonTextReader() = default;

std::optional<Json> QuickJsonTextReader::read(const char *begin, const char *end)
{
    m_state->reader.restart(begin, end);
    return m_state->reader.document();
}

} // namespace mirvo
