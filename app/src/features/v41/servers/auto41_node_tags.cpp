/*
 * Links the nodes a running core reports to the rows of the server list, and to labels and country
 * codes. fromRunningConfig gives outbounds and rows prints of the same form and pairs equal ones,
 * handing out each collected tag entry once. Later questions about the core's state compare node
 * keys, made of host and port, directly and through the dial pins. Auto41NodeResolver works from a
 * node list instead: it finds a node by tag, then by host and port, and gathers the texts in which
 * a country is looked for. The lookups leave the data from construction unchanged.
 */
#include "features/v41/servers/auto41_node_tags.h"

#include "core/errors.h"
#include "domain/auto41_profile.h"
#include "domain/server_endpoint.h"
#include "features/v41/node_country41.h"

#include <QRegularExpression>

#include <algorithm>

namespace mirvo {

namespace {

// The key is host and port alone, so two outbounds to one server with different credentials share
// it; auto41OutboundPrint tells them apart.
std::optional<QString> tagsEndpointKey(const Json &outbound)
{
    try {
        const OutboundEndpoint endpoint = extractEndpointForOutbound(outbound);
        return auto41HostPortKey(endpoint.host, endpoint.port);
    } catch (const TypeError &) {
        return std::nullopt; // an address that is not text names no node
    }
}

// Missing and null both become empty text, so a print can be built from an outbound that lacks
// some fields.
QString tagsTextOf(const Json *value)
{
    return value && !value->is_null() ? jsonTextForm(*value) : QString();
}

const Json *tagsFirstObjectOf(const Json *list)
{
    if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object())
        return nullptr;
    return &(*list)[0];
}

QString tagsWithoutBrackets(QString text)
{
    return text.remove(u'[').remove(u']');
}

} // namespace

std::optional<Json> auto41JsonMap(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return parseJsonObject(trimmed);
}

bool auto41IsIpHost(const QString &host)
{
    static const QRegularExpression dottedQuad(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    return host.contains(u':') || dottedQuad.match(host).hasMatch();
}

bool auto41IsIpKey(const QString &key)
{
    // The last colon separates the port, since an IPv6 host has colons of its own:
    // "2001:db8::1:443" leaves "2001:db8::1". A key that starts with its only colon has no host
    // and fails.
    const qsizetype colon = key.lastIndexOf(u':');
    return colon > 0 && auto41IsIpHost(key.left(colon));
}

std::optional<QString> auto41OutboundPrint(const Json &outbound)
{
    const std::optional<QString> key = tagsEndpointKey(outbound);
    if (!key)
        return std::nullopt;
    QString credential;
    if (const Json *settings = jsonMember(outbound, "settings"); settings && settings->is_object()) {
        const Json *vnext = tagsFirstObjectOf(jsonMember(*settings, "vnext"));
        const Json *user = vnext ? tagsFirstObjectOf(jsonMember(*vnext, "users")) : nullptr;
        const Json *server = tagsFirstObjectOf(jsonMember(*settings, "servers"));
        // The choice goes by whether the member exists, not by its value: a user id that is
        // present but null gives an empty credential, and no password is tried after it.
        if (user && jsonMember(*user, "id"))
            credential = tagsTextOf(jsonMember(*user, "id"));
        else if (server && jsonMember(*server, "password"))
            credential = tagsTextOf(jsonMember(*server, "password"));
        else if (jsonMember(*settings, "password"))
            credential = tagsTextOf(jsonMember(*settings, "password"));
        else
            credential = tagsTextOf(jsonMember(*settings, "id"));
    }
    QString tlsName;
    if (const Json *stream = jsonMember(outbound, "streamSettings"); stream && stream->is_object()) {
        // The first section with a non-empty name wins, TLS before Reality. Lower case makes names
        // that differ only in case print the same.
        for (const char *section : {"tlsSettings", "realitySettings"}) {
            const Json *block = jsonMember(*stream, section);
            const QString name = block ? tagsTextOf(jsonMember(*block, "serverName")) : QString();
            if (!name.isEmpty()) {
                tlsName = name.toLower();
                break;
            }
        }
    }
    // Empty parts keep their place between the bars, so a missing credential cannot make the TLS
    // name look like one.
    return QStringList {tagsTextOf(jsonMember(outbound, "protocol")), *key, credential, tlsName}.join(u'|');
}

Auto41NodeTags::Auto41NodeTags(QHash<QString, QString> tagsByRow, Entries nodeKeyByTag, DialPinMap dialPins, QString source)
    : m_tagsByRow(std::move(tagsByRow))
    , m_nodeKeyByTag(std::move(nodeKeyByTag))
    , m_dialPins(std::move(dialPins))
    , m_source(std::move(source))
{
}

// Outbounds are collected first and rows matched second, because equal prints are handed out in
// configuration order. A row that is not a JSON object, or whose print finds no tag left, stays
// without one.
std::optional<Auto41NodeTags> Auto41NodeTags::fromRunningConfig(const QString &configJson, const QList<SubscriptionServer> &rows)
{
    const std::optional<Json> root = auto41JsonMap(configJson);
    const Json *outbounds = root ? jsonMember(*root, "outbounds") : nullptr;
    if (!outbounds || !outbounds->is_array())
        return std::nullopt;
    const DialPinMap pins = dialPinsFromXrayRoot(*root);
    Entries nodeKeys;
    QHash<QString, QStringList> tagsByPrint;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const QString tag = tagsTextOf(jsonMember(outbound, "tag"));
        // Outbounds with other tags are left out of both the node keys and the row matching.
        if (!tag.startsWith(u"proxy") && !tag.startsWith(u"lte-"))
            continue;
        // For a repeated tag the first key stays, which agrees with nodeKeyOf returning the first
        // entry it finds.
        const bool known = std::any_of(nodeKeys.cbegin(), nodeKeys.cend(), [&](const auto &e) { return e.first == tag; });
        if (const std::optional<QString> key = tagsEndpointKey(outbound); key && !known)
            nodeKeys.append({tag, *key});
        if (const std::optional<QString> print = auto41OutboundPrint(outbound))
            tagsByPrint[*print].append(tag);
    }
    QHash<QString, QString> tagsByRow;
    for (const SubscriptionServer &row : rows) {
        const QString raw = row.raw.trimmed();
        // Rows are identified by their trimmed raw text, so a second row with the same text takes
        // no further tag; tagForRow gives both the same one.
        if (raw.isEmpty() || tagsByRow.contains(raw))
            continue;
        // The running configuration may already hold the pinned address. The row gets the same
        // pins before printing, or its host name would yield a different print; if pinning gives
        // nothing, the raw text is used.
        const QString pinned = pinOutboundDialHostJson(raw, pins).value_or(raw);
        const std::optional<Json> outbound = auto41JsonMap(pinned);
        const std::optional<QString> print = outbound ? auto41OutboundPrint(*outbound) : std::nullopt;
        if (!print)
            continue;
        QStringList &left = tagsByPrint[*print];
        // Taking the tag off the list keeps twins apart: if "proxy" and "proxy-2" share a print,
        // the first matching row gets "proxy", the next "proxy-2" and a third none.
        if (!left.isEmpty())
            tagsByRow.insert(raw, left.takeFirst());
    }
    if (tagsByRow.isEmpty())
        return std::nullopt;
    return Auto41NodeTags(std::move(tagsByRow), std::move(nodeKeys), pins, QStringLiteral("running"));
}

std::optional<QString> Auto41NodeTags::tagForRow(const SubscriptionServer &row) const
{
    // A row whose outbound had an empty tag cannot occur here because of the prefix check, so
    // empty text means the row was not matched.
    const QString tag = m_tagsByRow.value(row.raw.trimmed());
    return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
}

std::optional<QString> Auto41NodeTags::nodeKeyOf(const QString &tag) const
{
    for (const auto &[candidate, key] : m_nodeKeyByTag)
        if (candidate == tag)
            return key;
    return std::nullopt;
}

std::optional<QString> Auto41NodeTags::pinnedKey(const std::optional<QString> &key) const
{
    if (!key)
        return std::nullopt;
    const qsizetype colon = key->lastIndexOf(u':');
    if (m_dialPins.isEmpty() || colon <= 0)
        return key;
    const QString host = key->left(colon);
    if (auto41IsIpHost(host) && !host.contains(u':'))
        return key;
    // The first matching pin decides. mid(colon) includes the colon, so the port is carried over
    // as it was.
    for (const auto &[pinHost, address] : m_dialPins)
        if (pinHost.trimmed().toLower() == host)
            return address.trimmed().toLower() + key->mid(colon);
    return key;
}

// The arguments cannot be swapped: the pins and the leniency towards host names apply to rowKey
// alone.
bool Auto41NodeTags::sameNode(const QString &rowKey, const QString &coreKey) const
{
    if (rowKey == coreKey || pinnedKey(rowKey) == coreKey)
        return true;
    // A host name cannot be compared with the address the core reports: it counts as the node.
    return !auto41IsIpKey(rowKey);
}

std::optional<QString> Auto41NodeTags::currentTagOf(const std::optional<Auto41State> &state) const
{
    if (!state || !state->active)
        return std::nullopt;
    const std::optional<QString> coreKey = auto41HostPortKey(state->host, state->port);
    const QString tag = state->tag.trimmed();
    if (!tag.isEmpty()) {
        // A reported tag is accepted if its key agrees with the reported address or there is no
        // address to compare. On a conflict, or for an unknown tag with an address, the search
        // below goes by address.
        if (const std::optional<QString> key = nodeKeyOf(tag)) {
            if (!coreKey || sameNode(*key, *coreKey))
                return tag;
        } else if (!coreKey) {
            return tag;
        }
    }
    if (coreKey) {
        // sameNode would be too lenient here: it accepts any host name key, so the first such node
        // would win whatever the address. This search needs an equal key, directly or through a
        // pin.
        for (const auto &[candidate, key] : m_nodeKeyByTag)
            if (key == *coreKey || pinnedKey(key) == *coreKey)
                return candidate;
    }
    return std::nullopt;
}

// A tag in the state has to equal the wanted one, and the keys can then only object. Without a tag
// the keys must both exist and match strictly, since they are the sole evidence.
bool Auto41NodeTags::coreOnTag(const std::optional<Auto41State> &state, const QString &tag) const
{
    if (!state || !state->active)
        return false;
    const std::optional<QString> tagKey = nodeKeyOf(tag);
    const std::optional<QString> coreKey = auto41HostPortKey(state->host, state->port);
    const QString stateTag = state->tag.trimmed();
    if (!stateTag.isEmpty())
        return stateTag == tag && (!tagKey || !coreKey || sameNode(*tagKey, *coreKey));
    return tagKey && coreKey && (*tagKey == *coreKey || pinnedKey(tagKey) == *coreKey);
}

Auto41NodeResolver::Auto41NodeResolver(
    const DialPinMap &dialPins, QList<Auto41Node> nodes, const QHash<QString, QString> &textsByNodeKey)
    : m_nodes(std::move(nodes))
{
    // Keys are brought to the form that lookups use, without brackets and in lower case; texts
    // whose keys become equal replace one another.
    for (auto it = textsByNodeKey.cbegin(); it != textsByNodeKey.cend(); ++it)
        m_textsByKey.insert(tagsWithoutBrackets(it.key().trimmed().toLower()), it.value());
    // This turns the pins round, from address to host. When several hosts share one address, the
    // last one in the pins is kept.
    for (const auto &[host, address] : dialPins)
        m_hostByPinnedAddress.insert(address.trimmed().toLower(), host.trimmed().toLower());
}

std::optional<QString> Auto41NodeResolver::key(const std::optional<QString> &host, std::optional<qint64> port)
{
    if (!host)
        return std::nullopt;
    return auto41HostPortKey(tagsWithoutBrackets(host->trimmed()), port);
}

std::optional<Auto41Node> Auto41NodeResolver::nodeByTag(const QString &tag) const
{
    const QString wanted = tag.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const Auto41Node &node : m_nodes)
        if (node.tag == wanted)
            return node;
    return std::nullopt;
}

std::optional<Auto41Node> Auto41NodeResolver::nodeByHostPort(const std::optional<QString> &host, std::optional<qint64> port) const
{
    const std::optional<QString> wanted = key(host, port);
    if (!wanted)
        return std::nullopt;
    for (const Auto41Node &node : m_nodes) {
        const QString address = tagsWithoutBrackets(node.address.trimmed());
        if (auto41HostPortKey(address, node.port) == wanted)
            return node;
        const auto pinned = m_hostByPinnedAddress.constFind(node.address.trimmed().toLower());
        if (pinned != m_hostByPinnedAddress.cend() && auto41HostPortKey(tagsWithoutBrackets(*pinned), node.port) == wanted)
            return node;
    }
    return std::nullopt;
}

std::optional<QString> Auto41NodeResolver::textForHostPort(const QString &host, qint64 port) const
{
    if (const std::optional<QString> k = key(host, port); k && m_textsByKey.contains(*k))
        return m_textsByKey.value(*k);
    // No text under the address itself: the same port is tried with the host name that was pinned
    // to it.
    const auto pinned = m_hostByPinnedAddress.constFind(host.trimmed().toLower());
    if (pinned != m_hostByPinnedAddress.cend()) {
        if (const std::optional<QString> k = key(*pinned, port); k && m_textsByKey.contains(*k))
            return m_textsByKey.value(*k);
    }
    return std::nullopt;
}

// The order matters to isoFor, which stops at the first text that gives a country: label, then
// stored text, then address. A node found by tag is used even if host and port point elsewhere.
QStringList Auto41NodeResolver::textsFor(const std::optional<QString> &host, std::optional<qint64> port, const QString &tag) const
{
    QStringList texts;
    std::optional<Auto41Node> node = nodeByTag(tag);
    if (!node)
        node = nodeByHostPort(host, port);
    if (node) {
        if (node->label && !node->label->isEmpty())
            texts.append(*node->label);
        if (const std::optional<QString> text = textForHostPort(node->address, node->port))
            texts.append(*text);
        // Added last so that a host name with a country hint still counts when label and stored
        // text give none.
        texts.append(node->address);
    } else if (host && port) {
        // With no node found, stored text and the pinned host name are all there is to read. If
        // host or port is missing too, the list stays empty.
        if (const std::optional<QString> text = textForHostPort(*host, *port))
            texts.append(*text);
        const auto pinned = m_hostByPinnedAddress.constFind(host->trimmed().toLower());
        if (pinned != m_hostByPinnedAddress.cend())
            texts.append(*pinned);
    }
    return texts;
}

std::optional<QString> Auto41NodeResolver::isoFor(const std::optional<QString> &host, std::optional<qint64> port, const QString &tag) const
{
    for (const QString &text : textsFor(host, port, tag))
        if (std::optional<QString> iso = auto41IsoFromNodeText(text))
            return iso;
    return std::nullopt;
}

} // namespace mirvo
