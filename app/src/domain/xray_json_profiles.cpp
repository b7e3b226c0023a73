/*
 * Turns a subscription body in Xray JSON into server entries. The document is first stripped of
 * envelope keys and encoded text layers, then split into profiles, and one extractor takes the
 * profiles in order, choosing an outbound for each and building its raw text, context, balancer
 * candidates and stable key. The walk hands out pointers into the parsed document and into decoded
 * layers, so those layers have to outlive every pointer taken from them. A second path reads array
 * elements that have no outbounds but carry a share link. In both paths the document-level
 * functions turn a std::exception into an empty result.
 */
#include "domain/xray_json_profiles.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/server_display_name.h"
#include "domain/server_endpoint.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace mirvo {

namespace {

// Compared one by one: hashing the protocol cost more than the comparisons, and every outbound
// of a large subscription is asked.
bool isProxyProtocol(const QString &protocol)
{
    static constexpr QLatin1String kProtocols[] = {QLatin1String("vless"), QLatin1String("vmess"),
        QLatin1String("trojan"), QLatin1String("shadowsocks"), QLatin1String("socks"), QLatin1String("http"),
        QLatin1String("wireguard"), QLatin1String("hysteria"), QLatin1String("hysteria2"), QLatin1String("tuic")};
    return std::any_of(
        std::begin(kProtocols), std::end(kProtocols), [&protocol](QLatin1String known) { return protocol == known; });
}

// Text member or absent (null counts as absent); another type is a malformed document.
std::optional<QString> profileOptionalText(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        throw TypeError(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
    return fromStdString(member->get_ref<const std::string &>());
}

QString outboundProtocol(const Json &outbound)
{
    // Lowered because the known names are compared exactly. A missing protocol becomes empty text,
    // which matches none of them; a protocol that is not text throws.
    return profileOptionalText(outbound, "protocol").value_or(QString()).toLower();
}

// The endpoint of a proxy outbound that has a valid remote one; nothing for any other outbound.
std::optional<OutboundEndpoint> usableProxyEndpoint(const Json &outbound)
{
    // The protocol is tested first, so no endpoint is read from an outbound that is not a proxy.
    if (!isProxyProtocol(outboundProtocol(outbound)))
        return std::nullopt;
    OutboundEndpoint endpoint = extractEndpointForOutbound(outbound);
    if (!_isValidRemoteEndpoint(endpoint.host, endpoint.port))
        return std::nullopt;
    return endpoint;
}

bool isUsableProxyOutbound(const Json &outbound)
{
    return usableProxyEndpoint(outbound).has_value();
}

// Trims, drops a leading byte-order mark, undoes a base64 layer and reads JSON.
std::optional<Json> decodeJsonText(const QString &text, bool requireBracket)
{
    const QString cleaned = trimAndStripBom(text);
    if (cleaned.isEmpty())
        return std::nullopt;
    const QString decoded = trimText(SubscriptionParser::_decodeIfBase64(cleaned));
    // Tested after the base64 layer is gone, so an encoded object passes too. It also refuses bare
    // JSON scalars such as 5, which the parser alone would accept.
    if (requireBracket && !decoded.startsWith(u'[') && !decoded.startsWith(u'{'))
        return std::nullopt;
    return parseJson(decoded);
}

// An outbound written with "_profileOrdinal" added, `written` being its compact text. A member
// added to an object is written last, so the ordinal follows the outbound's own text instead of
// going into a copy of it.
QString rawWithOrdinal(const Json &outbound, std::string_view written, qint64 ordinal)
{
    // These two cases need a real copy: an empty object has no member for the comma to follow, and
    // an ordinal already present would appear twice in spliced text.
    if (outbound.empty() || outbound.contains("_profileOrdinal")) {
        Json numbered = outbound;
        numbered["_profileOrdinal"] = ordinal;
        return jsonCompact(numbered);
    }
    std::string text;
    text.reserve(written.size() + 32);
    // Cuts the closing brace, which is put back after the ordinal: {"tag":"a"} with ordinal 3
    // becomes {"tag":"a","_profileOrdinal":3}. The text must therefore be a compact object ending
    // in "}".
    text.append(written.substr(0, written.size() - 1));
    text += ",\"_profileOrdinal\":";
    text += std::to_string(ordinal);
    text += '}';
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString rawWithOrdinal(const Json &outbound, qint64 ordinal)
{
    std::string written;
    appendJsonCompact(written, outbound);
    return rawWithOrdinal(outbound, written, ordinal);
}

// A profile's outbounds written element by element, so that the text of each outbound is a slice
// of it instead of being written again for the server's raw and its candidates'.
class OutboundsText {
public:
    OutboundsText(const Json &outbounds, const XrayProfileSections &sections) : m_outbounds(outbounds)
    {
        m_utf8 += '[';
        size_t index = 0;
        for (const Json &outbound : outbounds) {
            if (!m_spans.empty())
                m_utf8 += ',';
            // Spans are kept as offsets, not views, because the buffer may move while later
            // outbounds are appended.
            const size_t start = m_utf8.size();
            sections.appendOutbound(m_utf8, index++, outbound);
            m_spans.emplace_back(start, m_utf8.size() - start);
        }
        m_utf8 += ']';
    }

    const std::string &utf8() const { return m_utf8; }

    // `outbound` is an element of the outbounds written.
    std::string_view of(const Json *outbound) const
    {
        // The index is the distance from the first element, so the pointer must refer into the
        // very array given to the constructor; a copy of an outbound would give a meaningless
        // index. The returned view is valid only as long as this object.
        const auto [start, length] = m_spans[size_t(outbound - &m_outbounds.front())];
        return std::string_view(m_utf8).substr(start, length);
    }

private:
    const Json &m_outbounds;
    std::string m_utf8;
    std::vector<std::pair<size_t, size_t>> m_spans;
};

// looseMemberName(name) == "serverdescription", without building the loose name of a plain ASCII
// name: every member of every profile's meta is asked.
bool isServerDescriptionName(const std::string &name)
{
    static constexpr std::string_view kName = "serverdescription";
    size_t matched = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Beyond ASCII the shortcut gives up and the full loose-name conversion decides.
        if (byte >= 0x80)
            return looseMemberName(name) == u"serverdescription";
        // Separators are skipped wherever they stand, so "server_description" and
        // "Server-Description" both match.
        if (byte == '_' || byte == '-' || byte == ' ' || (byte >= '\t' && byte <= '\r'))
            continue;
        const char lower = char(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
        // The length is tested before indexing: the extra letter in "serverdescriptions" arrives
        // with all 17 characters matched and ends the search.
        if (matched == kName.size() || kName[matched] != lower) {
            // A later character beyond ASCII may still be a blank, but never makes this a match.
            return false;
        }
        ++matched;
    }
    // A name that ran out early, such as "server", has matched only 6 of the 17 characters.
    return matched == kName.size();
}

bool isShareLink(const QString &text)
{
    return SubscriptionParser::_isSubscriptionLinkLine(text);
}

} // namespace

namespace {

// Layers decoded from text live here, so the walk points into the document instead of copying
// it at every step (a subscription of thousands of profiles is one large document).
using OwnedLayers = std::vector<std::unique_ptr<Json>>;

const Json *keep(std::optional<Json> decoded, OwnedLayers &owned)
{
    if (!decoded)
        return nullptr;
    // Each layer has its own heap allocation, so its address stays the same when the vector grows
    // and the pointer returned stays valid while the vector lives.
    owned.push_back(std::make_unique<Json>(std::move(*decoded)));
    return owned.back().get();
}

const Json *unwrapInPlace(const Json *value, OwnedLayers &owned)
{
    static const char *const kWrapperKeys[] = {"body", "data", "config", "subscription", "content", "payload"};
    const Json *current = value;
    // Each pass removes one layer. For an object whose "data" is base64 text of an array, the
    // first pass decodes the member and the second returns the array. The limit ends the walk on
    // deeper nesting, and what is reached by then is returned whatever its type, so callers check
    // the type themselves.
    for (int pass = 0; pass < 12; ++pass) {
        if (!current || current->is_null())
            return nullptr;
        if (current->is_string()) {
            current = keep(decodeJsonText(fromStdString(current->get_ref<const std::string &>()), false), owned);
            continue;
        }
        if (current->is_array())
            return current;
        if (!current->is_object())
            return nullptr;
        // A non-empty "servers" array wins even over "outbounds" in the same object; an empty one
        // is ignored and the search goes on.
        if (const Json *servers = jsonMember(*current, "servers");
            servers && servers->is_array() && !servers->empty()) {
            current = servers;
            continue;
        }
        // Tested before the wrapper keys, so a profile that also has a member such as "data" is
        // returned whole instead of being opened.
        if (current->contains("outbounds"))
            return current;

        const Json *next = nullptr;
        for (const char *key : kWrapperKeys) {
            const Json *member = jsonMember(*current, key);
            if (!member)
                continue;
            // The first key in list order that holds an object or array ends the search, even if a
            // later key would lead to profiles.
            if (member->is_object() || member->is_array()) {
                next = member;
                break;
            }
            if (member->is_string()) {
                // Text counts only when it decodes to something starting with a bracket. A
                // "content" of "hello" is passed over and the next key is tried.
                next = keep(decodeJsonText(fromStdString(member->get_ref<const std::string &>()), true), owned);
                if (next)
                    break;
            }
        }
        if (!next)
            return nullptr;
        current = next;
    }
    return current;
}

} // namespace

std::optional<Json> _unwrapSubscriptionConfig(const std::optional<Json> &value)
{
    OwnedLayers owned;
    const Json *result = unwrapInPlace(value ? &*value : nullptr, owned);
    if (!result)
        return std::nullopt;
    // Returns a copy, since the decoded layers the pointer may refer to are released on return.
    return *result;
}

std::optional<QString> _extractServerDescriptionFieldFromMap(const Json &map)
{
    if (!map.is_object())
        return std::nullopt;
    for (const auto &[key, value] : map.items()) {
        if (!isServerDescriptionName(key))
            continue;
        if (value.is_string()) {
            const QString text = trimText(fromStdString(value.get_ref<const std::string &>()));
            // Blank text does not end the search: a later member whose name also matches may still
            // supply the description. A number or boolean is taken at once in its text form.
            if (!text.isEmpty())
                return text;
        } else if (value.is_number() || value.is_boolean()) {
            return jsonTextForm(value);
        }
    }
    return std::nullopt;
}

std::optional<QString> _extractServerDescriptionFromValue(const Json &value, int depth)
{
    // Bounds the recursion on deeply nested documents; anything below this level is treated as
    // having no description.
    if (depth > 8)
        return std::nullopt;
    if (value.is_object()) {
        // An object's own members are asked before any is entered, so a description at this level
        // wins over one nested inside an earlier member.
        if (auto found = _extractServerDescriptionFieldFromMap(value))
            return found;
        for (const auto &[key, member] : value.items()) {
            if (auto found = _extractServerDescriptionFromValue(member, depth + 1))
                return found;
        }
    } else if (value.is_array()) {
        for (const auto &element : value) {
            if (auto found = _extractServerDescriptionFromValue(element, depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> _readProfileServerDescription(const Json &profile)
{
    // Metadata has priority over the profile's own description field, and a general search through
    // the remaining members comes last.
    for (const char *key : {"meta", "Meta"}) {
        const Json *meta = jsonMember(profile, key);
        if (!meta || meta->is_null())
            continue;
        if (meta->is_string()) {
            const QString text = trimText(fromStdString(meta->get_ref<const std::string &>()));
            if (text.isEmpty())
                continue;
            // Textual metadata is used only if it parses as JSON; plain words there are not taken
            // as a description.
            if (const auto decoded = parseJson(text)) {
                if (auto found = _extractServerDescriptionFromValue(*decoded))
                    return found;
            }
        } else if (meta->is_array()) {
            for (const auto &element : *meta) {
                if (auto found = _extractServerDescriptionFromValue(element))
                    return found;
            }
        } else if (meta->is_object()) {
            if (auto found = _extractServerDescriptionFromValue(*meta))
                return found;
        }
    }
    if (auto found = _extractServerDescriptionFieldFromMap(profile))
        return found;
    for (const auto &[key, value] : profile.items()) {
        // A description inside an outbound belongs to that outbound and not to the profile. The
        // extractor asks the chosen outbound separately when this function finds nothing.
        if (key == "outbounds")
            continue;
        if (auto found = _extractServerDescriptionFromValue(value))
            return found;
    }
    return std::nullopt;
}

std::optional<QString> _findSubscriptionLinkDeep(const Json &value, int depth)
{
    // The member handed over by _extractSubscriptionLinkFromMap is at depth 0, so up to six levels
    // of nesting below it are searched.
    if (depth > 6)
        return std::nullopt;
    if (value.is_string()) {
        const QString text = trimText(fromStdString(value.get_ref<const std::string &>()));
        if (isShareLink(text))
            return text;
    } else if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            if (auto found = _findSubscriptionLinkDeep(member, depth + 1))
                return found;
        }
    } else if (value.is_array()) {
        for (const auto &element : value) {
            if (auto found = _findSubscriptionLinkDeep(element, depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> _extractSubscriptionLinkFromMap(const Json &map)
{
    // These keys are tried in this order, whatever their order in the document: a link under "url"
    // wins over one under "share".
    for (const char *key :
        {"url", "uri", "link", "subscribe", "subscription", "subscriptionUrl", "subscription_url", "share"}) {
        const Json *member = jsonMember(map, key);
        if (member && member->is_string()) {
            const QString text = trimText(fromStdString(member->get_ref<const std::string &>()));
            if (isShareLink(text))
                return text;
        }
    }
    // Falls back to the first link found depth-first under any key, which also covers links kept
    // inside arrays or nested objects.
    for (const auto &[key, member] : map.items()) {
        if (auto found = _findSubscriptionLinkDeep(member, 0))
            return found;
    }
    return std::nullopt;
}

namespace {

// The usable proxy outbounds whose tags start with a selector of the profile's balancers;
// `usable` answers isUsableProxyOutbound for an outbound.
template<typename Usable> QList<const Json *> balancerPool(const Json &profile, const Json &outbounds, Usable &&usable)
{
    QList<const Json *> pool;
    const Json *routing = jsonMember(profile, "routing");
    const Json *balancers = routing && routing->is_object() ? jsonMember(*routing, "balancers") : nullptr;
    if (!balancers || !balancers->is_array() || balancers->empty())
        return pool;

    QStringList prefixes;
    QSet<QString> seen;
    for (const auto &balancer : *balancers) {
        const Json *selector = jsonMember(balancer, "selector");
        if (!selector || !selector->is_array())
            continue;
        for (const auto &element : *selector) {
            if (!element.is_string())
                continue;
            const QString prefix = fromStdString(element.get_ref<const std::string &>());
            // An empty selector is left out because every tag starts with empty text, and it would
            // pull all usable outbounds into the pool.
            if (!prefix.isEmpty() && !seen.contains(prefix)) {
                seen.insert(prefix);
                prefixes.append(prefix);
            }
        }
    }
    if (prefixes.isEmpty() || !outbounds.is_array())
        return pool;

    // The pool follows the order of the outbounds, not of the selectors. Its pointers refer into
    // this array, which must outlive the pool.
    for (const auto &outbound : outbounds) {
        if (!outbound.is_object())
            continue;
        const QString tag = profileOptionalText(outbound, "tag").value_or(QString());
        for (const QString &prefix : prefixes) {
            if (!tag.startsWith(prefix))
                continue;
            if (usable(outbound))
                pool.append(&outbound);
            // One matching prefix settles the outbound: with selectors "de" and "de-1", the tag
            // "de-1a" enters the pool once.
            break;
        }
    }
    return pool;
}

} // namespace

QList<const Json *> _balancerPoolOutboundMaps(const Json &profile, const Json &outbounds)
{
    return balancerPool(profile, outbounds, isUsableProxyOutbound);
}

namespace {

// `endpointOf` gives a pool member's endpoint.
template<typename EndpointOf>
QList<BalancerCandidate> balancerCandidatesOf(const QList<const Json *> &pool, EndpointOf &&endpointOf)
{
    QList<BalancerCandidate> candidates;
    candidates.reserve(pool.size());
    for (const Json *member : pool) {
        const OutboundEndpoint endpoint = endpointOf(*member);
        // A candidate without a port is recorded with 443.
        candidates.append({endpoint.host, endpoint.port.value_or(443)});
    }
    return candidates;
}

QStringList balancerCandidateRaws(const QList<const Json *> &pool, qint64 ordinal)
{
    QStringList raws;
    raws.reserve(pool.size());
    for (const Json *member : pool)
        raws.append(rawWithOrdinal(*member, ordinal));
    return raws;
}

// The same for a pool of the outbounds in `written`; the one at `own` has the text `ownRaw`.
QStringList balancerCandidateRaws(
    const QList<const Json *> &pool, qint64 ordinal, const OutboundsText &written, qsizetype own, const QString &ownRaw)
{
    QStringList raws;
    raws.reserve(pool.size());
    // When the chosen outbound is not in the pool the caller passes -1 as own, no index equals it,
    // and each text is built from its slice.
    for (qsizetype j = 0; j < pool.size(); ++j)
        raws.append(j == own ? ownRaw : rawWithOrdinal(*pool[j], written.of(pool[j]), ordinal));
    return raws;
}

} // namespace

std::optional<QList<BalancerCandidate>> _extractBalancerCandidates(const Json &profile, const Json &outbounds)
{
    const QList<const Json *> pool = _balancerPoolOutboundMaps(profile, outbounds);
    if (pool.isEmpty())
        return std::nullopt;
    return balancerCandidatesOf(pool, extractEndpointForOutbound);
}

std::optional<QStringList> _extractBalancerCandidateRaws(const Json &profile, const Json &outbounds, qint64 ordinal)
{
    const QList<const Json *> pool = _balancerPoolOutboundMaps(profile, outbounds);
    if (pool.isEmpty())
        return std::nullopt;
    return balancerCandidateRaws(pool, ordinal);
}

namespace {

QList<const Json *> profilesOf(const Json &unwrapped, OwnedLayers &owned)
{
    QList<const Json *> profiles;
    if (unwrapped.is_array()) {
        // An array made up entirely of texts may hold one encoded profile per element. Each is
        // decoded on its own, and those that do not lead to an object with "outbounds" are
        // dropped.
        const bool allTexts = !unwrapped.empty()
            && std::all_of(unwrapped.begin(), unwrapped.end(), [](const Json &element) { return element.is_string(); });
        if (allTexts) {
            for (const auto &element : unwrapped) {
                const Json *profile = unwrapInPlace(&element, owned);
                if (profile && profile->is_object() && profile->contains("outbounds"))
                    profiles.append(profile);
            }
            if (!profiles.isEmpty())
                return profiles;
        }
        // Also reached when no text decoded to a profile. The elements are then passed on as they
        // are, and the extractor skips whatever is not an object.
        for (const auto &element : unwrapped)
            profiles.append(&element);
    } else if (unwrapped.is_object()) {
        profiles.append(&unwrapped);
    }
    return profiles;
}

const char *const kContextSections[] = {"outbounds", "routing", "dns", "inbounds", "log", "policy", "fakedns",
    "reverse", "metrics", "burstObservatory", "observatory", "transport"};

} // namespace

// `previous` is the same section of the profile before: profiles of one subscription mostly
// share their routing and DNS, and then share their texts as well.
XrayProfileExtractor::SectionText XrayProfileExtractor::sectionText(
    const XrayProfileSections &sections, const char *section, const SectionText &previous)
{
    // Stays empty when the section is missing, so the following profile has no earlier text to
    // share and converts its own.
    SectionText written;
    if (sections.has(section)) {
        sections.append(written.utf8, section);
        written.text = previous.text && written.utf8 == previous.utf8
            ? previous.text
            : QString::fromUtf8(written.utf8.data(), qsizetype(written.utf8.size()));
    }
    return written;
}

namespace {

// The profile's context sections as one compact object, written member by member: the same text
// as an object holding copies of them, without copying every profile's outbounds and rules. The
// outbounds, routing and DNS sections come already written.
std::optional<QString> contextSectionsText(const XrayProfileSections &sections, const OutboundsText &outbounds,
    const std::string &routing, const std::string &dns)
{
    std::string text;
    for (const char *section : kContextSections) {
        if (!sections.has(section))
            continue;
        // The first section found opens the object and later ones add a comma, so absent sections
        // leave no stray separators.
        text += text.empty() ? "{\"" : ",\"";
        text += section;
        text += "\":";
        const std::string_view name(section);
        if (name == "outbounds")
            text += outbounds.utf8();
        else if (name == "routing")
            text += routing;
        else if (name == "dns")
            text += dns;
        else
            sections.append(text, section);
    }
    // No section at all gives nothing rather than an empty object.
    if (text.empty())
        return std::nullopt;
    text += '}';
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The body's JSON text, trimmed; nothing when it is empty or not JSON.
std::optional<Json> parseBodyJson(const QString &decodedBody)
{
    const QString text = trimAndStripBom(decodedBody);
    if (text.isEmpty())
        return std::nullopt;
    return parseJson(text);
}

XrayJsonExtraction extractFromXrayJsonOrThrow(const Json *document)
{
    if (!document)
        return {};
    OwnedLayers owned;
    const Json *unwrapped = unwrapInPlace(document, owned);
    if (!unwrapped)
        return {};
    const QList<const Json *> profiles = profilesOf(*unwrapped, owned);
    // One extractor serves the whole document, because server positions, key uniqueness and the
    // numbering of unusable profiles run across profiles.
    XrayProfileExtractor extractor(profiles.size());
    for (const Json *profile : profiles)
        extractor.add(*profile, ParsedXrayProfileSections(*profile));
    XrayJsonExtraction result = extractor.take();
    // Moving the vector moves only the owning pointers, so the decoded documents keep their
    // addresses.
    result.layers = std::move(owned);
    return result;
}

} // namespace

bool ParsedXrayProfileSections::has(const char *section) const
{
    const Json *member = jsonMember(m_profile, section);
    // A section set to null counts as absent.
    return member && !member->is_null();
}

void ParsedXrayProfileSections::append(std::string &out, const char *section) const
{
    // Dereferenced without a test: has() must have answered true for this section first.
    appendJsonCompact(out, *jsonMember(m_profile, section));
}

void ParsedXrayProfileSections::appendOutbound(std::string &out, size_t, const Json &outbound) const
{
    appendJsonCompact(out, outbound);
}

XrayProfileExtractor::XrayProfileExtractor(qsizetype profiles)
{
    m_keysSoFar.reserve(profiles);
}

void XrayProfileExtractor::add(const Json &profile, const XrayProfileSections &sections)
{
    if (!profile.is_object())
        return;
    // Remarks that are not text throw from here, before the outbounds are looked at. In a
    // document-wide extraction that discards the servers already collected as well.
    const QString remarks = trimText(profileOptionalText(profile, "remarks").value_or(QString()));
    const std::optional<QString> description = _readProfileServerDescription(profile);
    const Json *outbounds = jsonMember(profile, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return;

    // The new text is complete before the assignment replaces the previous profile's, which it was
    // compared with.
    m_routing = sectionText(sections, "routing", m_routing);
    m_dns = sectionText(sections, "dns", m_dns);
    const OutboundsText outboundsText(*outbounds, sections);
    std::optional<QString> profileContextJson
        = contextSectionsText(sections, outboundsText, m_routing.utf8, m_dns.utf8);

    // Whether each outbound is usable, with its endpoint, worked out once: the choice, the
    // server, its key and the balancer pool all ask, and the answer reads the outbound's endpoint.
    struct Known {
        bool asked = false;
        std::optional<OutboundEndpoint> endpoint; // when usable
    };
    // One slot per outbound, sized once and never grown, so references into it, such as the chosen
    // endpoint below, stay valid for the whole call.
    std::vector<Known> known(outbounds->size());
    const Json *const firstOutbound = outbounds->get_ptr<const Json::array_t *>()->data();
    const auto knownOf = [&known, firstOutbound](const Json &outbound) -> const Known & {
        // The slot is found by the element's address, so callers must pass an element of this
        // profile's own array and not a copy.
        Known &of = known[size_t(&outbound - firstOutbound)];
        if (!of.asked) {
            of.asked = true;
            of.endpoint = usableProxyEndpoint(outbound);
        }
        return of;
    };
    const auto usable = [&knownOf](const Json &outbound) { return knownOf(outbound).endpoint.has_value(); };
    // Dereferences the endpoint without a test, which holds because it is called only for pool
    // members, and they passed the usable test.
    const auto usableEndpoint = [&knownOf](const Json &outbound) { return *knownOf(outbound).endpoint; };
    const Json *chosen = nullptr;
    for (const auto &outbound : *outbounds) {
        // The first usable outbound in document order represents the profile; elements that are
        // not objects are skipped before their protocol is read.
        if (outbound.is_object() && usable(outbound)) {
            chosen = &outbound;
            break;
        }
    }
    if (!chosen) {
        // Counts every profile without a usable outbound, including those that supply their own
        // message. If the first has remarks and the second has neither remarks nor description,
        // the second is reported as "Profile 2".
        ++m_emptyProfiles;
        if (!remarks.isEmpty())
            m_result.profileMessages.append(remarks);
        else if (description && !trimText(*description).isEmpty())
            m_result.profileMessages.append(trimText(*description));
        else
            m_result.profileMessages.append(QStringLiteral("Profile ") + QString::number(m_emptyProfiles));
        return;
    }

    // Taken before the append, so it is this server's index in the result, and profiles that were
    // skipped leave no gap. With two servers collected it is 2, which goes into the raw text as
    // the ordinal, while the naming helper receives 3.
    const qsizetype position = m_result.servers.size();
    const QString protocol = outboundProtocol(*chosen);
    const OutboundEndpoint &endpoint = *knownOf(*chosen).endpoint;
    SubscriptionServer server;
    server.protocol = protocol;
    server.host = endpoint.host;
    server.port = endpoint.port;
    server.name = !remarks.isEmpty() ? remarks
                                     : _pickXrayOutboundName(position + 1, protocol, _readOutboundRemark(*chosen),
                                         trimText(profileOptionalText(*chosen, "tag").value_or(QString())));
    // The profile's description comes first; the chosen outbound is searched only when the profile
    // has none.
    server.serverDescription = description ? description : _extractServerDescriptionFromValue(*chosen);
    if (server.serverDescription && server.serverDescription->isEmpty())
        server.serverDescription.reset();
    server.raw = rawWithOrdinal(*chosen, outboundsText.of(chosen), position);
    // The profile's own proxy among the candidates is written as the server's raw was: its
    // text is shared.
    ServerProfileParts parts {
        .routingJson = m_routing.text, .dnsJson = m_dns.text, .profileContextJson = profileContextJson};
    // The pool can lack the chosen outbound, since that one was picked without regard to balancer
    // tags. An empty pool leaves both candidate members untouched.
    if (const QList<const Json *> pool = balancerPool(profile, *outbounds, usable); !pool.isEmpty()) {
        parts.balancerCandidates = balancerCandidatesOf(pool, usableEndpoint);
        parts.balancerCandidateRaws
            = balancerCandidateRaws(pool, position, outboundsText, pool.indexOf(chosen), server.raw);
    }
    server.profile = std::move(parts);
    // Needs the final name and the keys of all servers before this one, so it runs after the name
    // is set and before this server's own key is inserted.
    server.stableSelectionKey
        = _qualifyJsonProfileStableKey(stableKeyFromOutboundMap(*chosen, endpoint), server.name, m_keysSoFar, position);
    // Has to precede the append below, which moves the server and its key away.
    m_keysSoFar.insert(server.stableSelectionKey);
    m_result.servers.append(std::move(server));
    // Pushed once per server appended, so the two lists share their indexes.
    m_result.rawHoldsHostId.push_back(chosen->contains("_mirvoHostId"));
}

XrayJsonExtraction XrayProfileExtractor::take()
{
    // Moves the collected result out, so it belongs after the last add and is meant to be called
    // once.
    return std::move(m_result);
}

XrayJsonExtraction _extractFromXrayJson(const QString &decodedBody)
{
    auto document = parseBodyJson(decodedBody);
    if (!document)
        return {};
    // The extraction points into the document, so it keeps it.
    auto kept = std::make_unique<Json>(std::move(*document));
    XrayJsonExtraction result = _extractFromXrayJsonDocument(kept.get());
    // Only the owning pointer moves here; the document stays where the extraction points.
    result.layers.push_back(std::move(kept));
    return result;
}

XrayJsonExtraction _extractFromXrayJsonDocument(const Json *document)
{
    try {
        // A std::exception from any profile ends the whole extraction with an empty result; there
        // is no partial list.
        return extractFromXrayJsonOrThrow(document);
    } catch (const std::exception &) {
        return {};
    }
}

QList<SubscriptionServer> _extractHappStyleProfilesWithLinks(const QString &decodedBody)
{
    const auto document = parseBodyJson(decodedBody);
    return _extractHappStyleProfilesWithLinksDocument(document ? &*document : nullptr);
}

QList<SubscriptionServer> _extractHappStyleProfilesWithLinksDocument(const Json *document)
{
    try {
        if (!document)
            return {};
        OwnedLayers owned;
        const Json *unwrapped = unwrapInPlace(document, owned);
        // Unlike the profile extraction, this path accepts only an array; a single object gives no
        // servers.
        if (!unwrapped || !unwrapped->is_array())
            return {};

        QList<SubscriptionServer> servers;
        for (const auto &element : *unwrapped) {
            if (!element.is_object())
                continue;
            // Elements with a non-empty outbounds array are left to the profile extraction. An
            // empty array does not exclude the element, so its link is still looked for.
            if (const Json *outbounds = jsonMember(element, "outbounds");
                outbounds && outbounds->is_array() && !outbounds->empty())
                continue;
            const auto link = _extractSubscriptionLinkFromMap(element);
            if (!link)
                continue;
            const std::optional<QString> description = _readProfileServerDescription(element);
            SubscriptionServer server = _toServer(*link);
            const QString remarks = trimText(profileOptionalText(element, "remarks").value_or(QString()));
            // Remarks replace the name the link gave; without them the link's own name stays.
            if (!remarks.isEmpty())
                server.name = remarks;
            // Assigned even when nothing was found, so a description that came with the link does
            // not survive.
            server.serverDescription = description;
            server.compactTexts();
            servers.append(std::move(server));
        }
        return servers;
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace mirvo
