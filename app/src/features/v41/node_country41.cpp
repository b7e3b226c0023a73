/*
 * Turns a profile's JSON into a list of nodes, and free text about a node into a country code.
 * Outbounds that lack a tag, a place or an address are skipped one by one, while a port of the
 * wrong type empties the whole list. Text is tried in a fixed order: a flag symbol pair, what
 * CountryFlag reads, a country name, then two leading letters. Apart from patterns built once, no
 * state is kept between calls.
 */
#include "features/v41/node_country41.h"

#include "core/json.h"
#include "ui/country_flag.h"
#include "utils/country_names.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

const QRegularExpression &nodeFlagPair()
{
    static const QRegularExpression pattern(QStringLiteral("[\\x{1F1E6}-\\x{1F1FF}]{2}"));
    return pattern;
}

// Two letters can look like a code without being one, so a candidate that CountryNames does not
// know becomes nothing.
std::optional<QString> nodeKnownOnly(const std::optional<QString> &code)
{
    return code && CountryNames::isKnown(code) ? code : std::nullopt;
}

} // namespace

QList<Auto41Node> auto41NodesFromProfileJson(const std::optional<QString> &profileJson)
{
    if (!profileJson || profileJson->trimmed().isEmpty())
        return {};
    const std::optional<Json> root = parseJsonObject(profileJson->trimmed());
    const Json *outbounds = root ? jsonMember(*root, "outbounds") : nullptr;
    if (!outbounds || !outbounds->is_array())
        return {};
    QList<Auto41Node> nodes;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const Json *tagValue = jsonMember(outbound, "tag");
        const QString tag = (tagValue && !tagValue->is_null() ? jsonTextForm(*tagValue) : QString()).trimmed();
        const Json *settings = jsonMember(outbound, "settings");
        const Json *place = nullptr;
        if (settings && settings->is_object()) {
            const auto firstObject = [settings](const char *key) -> const Json * {
                const Json *list = jsonMember(*settings, key);
                return list && list->is_array() && !list->empty() && (*list)[0].is_object() ? &(*list)[0] : nullptr;
            };
            place = firstObject("vnext");
            // Without a vnext object, the servers list is read just when settings has no address
            // member. An address directly in settings makes settings itself the place, even if a
            // servers list is there too.
            if (!place && !jsonMember(*settings, "address"))
                place = firstObject("servers");
            if (!place)
                place = settings;
        }
        const Json *port = place ? jsonMember(*place, "port") : nullptr;
        // This comes before the tag check, so a text port such as "443" empties the list even in
        // an outbound without a tag.
        if (port && !port->is_null() && !port->is_number())
            return {}; // a malformed profile lists nothing rather than a guess
        if (tag.isEmpty() || !place)
            continue;
        const Json *address = jsonMember(*place, "address");
        const QString host = (address && !address->is_null() ? jsonTextForm(*address) : QString()).trimmed();
        if (host.isEmpty() || !port || !port->is_number())
            continue;
        std::optional<QString> label;
        for (const char *key : {"remark", "remarks", "name", "ps", "description"}) {
            const Json *value = jsonMember(outbound, key);
            if (value && value->is_string() && !fromStdString(value->get<std::string>()).trimmed().isEmpty()) {
                label = fromStdString(value->get<std::string>()).trimmed();
                break;
            }
        }
        nodes.append({tag, host, jsonWhole(*port).value_or(0), label});
    }
    return nodes;
}

std::optional<QString> auto41IsoFromNodeText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (const QRegularExpressionMatch pair = nodeFlagPair().match(trimmed); pair.hasMatch()) {
        // The pair is four UTF-16 units, so it is read as code points: U+1F1E9 and U+1F1EA lie 3
        // and 4 after U+1F1E6 and give "DE".
        const QList<uint> points = pair.captured().toUcs4();
        QString code;
        for (const uint point : points)
            code.append(QChar(char16_t(point - 0x1F1E6 + 'A')));
        // An unknown pair does not end the search; the later steps still read the whole text.
        if (std::optional<QString> known = nodeKnownOnly(code))
            return known;
    }
    if (std::optional<QString> code = nodeKnownOnly(CountryFlag::isoFromText(trimmed)))
        return code;
    if (std::optional<QString> code = CountryNames::isoFromName(trimmed))
        return code;
    // The pair a node's name starts with ("de-frankfurt-2", "fi1"), unless it is joined to a
    // number of three digits or more ("SS-2022", "ws443"): a version or a port, not a country.
    static const QRegularExpression leading(QStringLiteral("^[^A-Za-z]*([A-Za-z]{2})(?![A-Za-z])(?!-?\\d{3})"));
    // The two letters must be the first ASCII letters in the text and end there: "12 nl" offers
    // "NL", while "node" fails because a third letter follows.
    if (const QRegularExpressionMatch match = leading.match(trimmed); match.hasMatch())
        return nodeKnownOnly(match.captured(1).toUpper());
    return std::nullopt;
}

} // namespace mirvo
