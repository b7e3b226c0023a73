#pragma once

// Walks JSON text without building values. A subscription of thousands of profiles is read for a
// few members of each profile, and most of its text (routing rules, DNS) is only stored again as
// compact text: reading all of it into values and writing it back out cost more than everything
// else its parse did. The skimmer finds where each value lies, takes the same texts as
// readJsonQuickly, and says whether a value's bytes already are the text jsonCompact would write
// for it, so that such a value is copied instead of being read and written.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

// Member names a reader of profiles looks for at any depth, compared as looseMemberName compares.
enum JsonNameMark : unsigned {
    kServerDescriptionName = 1, // "serverDescription"
    kGeodataName = 2, // "geoipUrl", "geositeUrl", "lastUpdated"
    kUnsureName = 4, // a name with escapes, or letters beyond ASCII where they may matter
};

// Where one value lies in the text and what is known of it.
struct JsonSpan {
    const char *begin = nullptr;
    const char *end = nullptr;
    // Its bytes with the blanks between tokens left out are exactly its jsonCompact text: no
    // escape that the writer writes differently, no number it reformats, no repeated member.
    bool compact = true;
    bool blanks = false; // blanks between tokens
    unsigned names = 0; // JsonNameMark of every member name inside it

    char kind() const { return *begin; } // '{', '[', '"', 't', 'f', 'n' or the number's first
    bool isNull() const { return *begin == 'n'; }
    std::string_view text() const { return {begin, size_t(end - begin)}; }
};

// A member of an object span: its name as written between the quotes, and its value.
struct JsonSpanMember {
    std::string_view rawName;
    unsigned nameMark = 0; // JsonNameMark of this name alone
    JsonSpan value;
    // The elements of a value that is an array, among JsonSpanMembers::elements.
    size_t firstElement = 0;
    size_t elementCount = 0;
};

// The members of an object span, and the elements of those of them that are arrays: the arrays a
// reader goes through (a profile's outbounds) are found in the same pass.
struct JsonSpanMembers {
    std::vector<JsonSpanMember> members;
    std::vector<JsonSpan> elements;

    std::span<const JsonSpan> elementsOf(const JsonSpanMember &member) const
    {
        return std::span<const JsonSpan>(elements).subspan(member.firstElement, member.elementCount);
    }
};

class JsonSkimmer {
public:
    // The one value filling [begin, end) apart from blanks around it, `depth` levels deep in its
    // document; false where readJsonQuickly would refuse the same text at that depth.
    static bool value(const char *begin, const char *end, int depth, JsonSpan &out);
    // The members of an object span, which is skimmed again.
    static bool members(const JsonSpan &object, int depth, JsonSpanMembers &out);
    // Skims an array span, or a text not skimmed before from its first bracket to its end,
    // handing each element to `visit` once it is skimmed, with the members of an element that
    // is an object (none otherwise): a large array is skimmed once, each element used while it
    // is fresh. Stops, false, at a text the reader would refuse or when `visit` returns false.
    using ElementVisit = std::function<bool(const JsonSpan &element, const JsonSpanMembers &members)>;
    static bool forEachElement(const JsonSpan &array, int depth, const ElementVisit &visit);
    // The span's jsonCompact text: its bytes when they are that text, else the value read and
    // written.
    static void appendCompact(std::string &out, const JsonSpan &span);

    // The name marks of a member name as written between its quotes.
    static unsigned nameMark(std::string_view rawName);
    static unsigned nameMark(std::string_view rawName, bool escaped);

private:
    JsonSkimmer(const char *begin, const char *end) : m_at(begin), m_end(end) { }

    bool skimValue(int depth, JsonSpan &flags);
    bool skimObject(int depth, JsonSpan &flags, JsonSpanMembers *members);
    bool skimArray(int depth, JsonSpan &flags, std::vector<JsonSpan> *elements, const ElementVisit *visit = nullptr);
    bool skimString(JsonSpan &flags, bool &escaped);
    bool skimEscape(JsonSpan &flags);
    bool skimMultiByte();
    bool skimNumber(JsonSpan &flags);
    bool skimWord(std::string_view word);
    // Inline: they run between every two tokens.
    void skipBlanks(JsonSpan &flags)
    {
        if (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            skipSomeBlanks(flags);
    }
    void skipSomeBlanks(JsonSpan &flags);
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool atEnd(); // nothing but blanks left

    const char *m_at;
    const char *m_end;
    // The names of the objects being skimmed, one list per depth, to find a repeated one.
    std::vector<std::vector<std::string_view>> m_names;
    JsonSpanMembers m_elementMembers; // of the element forEachElement visits
};

} // namespace mirvo
