#include "domain/xray_profile_array_reader.h"

#include "core/json_reader.h"
#include "core/json_skimmer.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace mirvo {

namespace {

using Members = std::vector<JsonSpanMember>;
using Spans = std::span<const JsonSpan>;

// Member names are compared as written: they are used here only when none has an escape.
const JsonSpanMember *memberNamed(const Members &members, std::string_view name)
{
    for (const JsonSpanMember &member : members) {
        if (member.rawName == name)
            return &member;
    }
    return nullptr;
}

// One member per name, each name written without escapes.
bool namesArePlain(const Members &members)
{
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].nameMark & kUnsureName)
            return false;
        for (size_t j = 0; j < i; ++j) {
            if (members[j].rawName == members[i].rawName)
                return false;
        }
    }
    return true;
}

// A profile's sections copied from the body (or read and written where the body does not hold
// their compact text).
class SkimmedProfileSections : public XrayProfileSections {
public:
    SkimmedProfileSections(const Members &members, Spans outbounds) : m_members(members), m_outbounds(outbounds) { }

    bool has(const char *section) const override
    {
        const JsonSpanMember *member = memberNamed(m_members, section);
        return member && !member->value.isNull();
    }

    void append(std::string &out, const char *section) const override
    {
        JsonSkimmer::appendCompact(out, memberNamed(m_members, section)->value);
    }

    void appendOutbound(std::string &out, size_t index, const Json &outbound) const override
    {
        const JsonSpan &span = m_outbounds[index];
        if (span.compact)
            JsonSkimmer::appendCompact(out, span);
        else
            appendJsonCompact(out, outbound);
    }

private:
    const Members &m_members;
    Spans m_outbounds;
};

// The profiles of one body handed to the extraction one at a time, as the skimmer finds them.
class ProfileArrayReading {
public:
    // `profile` is an element of the body's array, `members` its members when it is an object.
    void add(const JsonSpan &profile, const JsonSpanMembers &members)
    {
        if (profile.kind() != '{')
            return; // the extraction passes over anything but an object
        if (!namesArePlain(members.members)) {
            // Rare enough to be read whole rather than taught to the copying.
            const Json whole = valueOf(profile);
            m_extractor.add(whole, ParsedXrayProfileSections(whole));
            return;
        }
        // Let go at once: nothing the extraction keeps points into it, and the next profile's
        // values take the memory it frees.
        const Json read = readMembers(members.members);
        const JsonSpanMember *outbounds = memberNamed(members.members, "outbounds");
        m_extractor.add(
            read, SkimmedProfileSections(members.members, outbounds ? members.elementsOf(*outbounds) : Spans()));
    }

    XrayJsonExtraction take() { return m_extractor.take(); }

private:
    // The value of a span the skimmer took; the reader takes every text the skimmer does.
    Json valueOf(const JsonSpan &span)
    {
        std::optional<Json> value = m_reader.read(span.begin, span.end);
        if (!value)
            throw std::runtime_error("a skimmed value did not read");
        return std::move(*value);
    }

    // The profile with the members the extraction reads, in their order: the outbounds, the
    // remarks and meta, every member a server description may be found in (a name that reads
    // as "serverDescription" at any depth of it), and of the routing its balancers alone.
    Json readMembers(const Members &spans)
    {
        Json profile = objectWithRoom(spans.size());
        Json::object_t &members = *profile.get_ptr<Json::object_t *>();
        for (const JsonSpanMember &member : spans) {
            const std::string_view name = member.rawName;
            const bool described
                = ((member.nameMark | member.value.names) & (kServerDescriptionName | kUnsureName)) != 0;
            if (described || name == "outbounds" || name == "remarks" || name == "meta" || name == "Meta") {
                members.emplace_back(std::string(name), valueOf(member.value));
            } else if (name == "routing") {
                if (std::optional<Json> balancers = routingBalancers(member.value))
                    members.emplace_back(std::string(name), std::move(*balancers));
            }
        }
        return profile;
    }

    // What the extraction reads of a routing section: an object with its balancers, nothing when
    // it has none (or is no object); the whole section when its names need reading.
    std::optional<Json> routingBalancers(const JsonSpan &routing)
    {
        if (routing.kind() != '{')
            return std::nullopt;
        if (!JsonSkimmer::members(routing, 2, m_routingMembers))
            throw std::runtime_error("a skimmed routing did not skim again");
        if (!namesArePlain(m_routingMembers.members))
            return valueOf(routing);
        const JsonSpanMember *balancers = memberNamed(m_routingMembers.members, "balancers");
        if (!balancers)
            return std::nullopt;
        Json object = objectWithRoom(1);
        object.get_ptr<Json::object_t *>()->emplace_back("balancers", valueOf(balancers->value));
        return object;
    }

    XrayProfileExtractor m_extractor;
    QuickJsonTextReader m_reader;
    JsonSpanMembers m_routingMembers; // of the profile being read
};

} // namespace

std::optional<XrayJsonExtraction> XrayProfileArrayReader::read(QByteArrayView utf8)
{
    if (utf8.isEmpty() || utf8.front() != '[')
        return std::nullopt;
    // The body is checked as the reader of documents would check it while its profiles are
    // read: what a profile gave is dropped when a later part of the body fails.
    const JsonSpan body {.begin = utf8.data(), .end = utf8.data() + utf8.size()};
    try {
        ProfileArrayReading reading;
        const bool read
            = JsonSkimmer::forEachElement(body, 0, [&reading](const JsonSpan &profile, const JsonSpanMembers &members) {
                  // The geodata scan walks every member of the document: where none has a name it
                  // looks for, it finds nothing, and the document is not needed for it.
                  if (profile.names & (kGeodataName | kUnsureName))
                      return false;
                  reading.add(profile, members);
                  return true;
              });
        if (!read)
            return std::nullopt;
        XrayJsonExtraction result = reading.take();
        // Without servers the body is read in its other forms, which take the document (a list
        // of texts holding profiles among them).
        if (result.servers.isEmpty())
            return std::nullopt;
        return result;
    } catch (const std::exception &) {
        // What failed (a member of the wrong type) fails the document's extraction as well, and
        // that decides what the body yields instead.
        return std::nullopt;
    }
}

} // namespace mirvo
