/*
 * Finds the selected server in the old parse, uses that server to find its counterpart in the new
 * one, and compares the two part by part. Each part is first reduced to a normal form, a rewritten
 * link or compact JSON, so that the comparison itself is plain string equality. The lookups try
 * several identities in a fixed order, and a miss on either side ends the analysis with one marker
 * entry. Nothing is kept between calls, and servers are handed back as copies.
 */
#include "domain/subscription_vpn_refresh_analysis.h"

#include "core/json.h"
#include "core/text_util.h"
#include "domain/server_endpoint.h"
#include "domain/server_lookup.h"
#include "domain/stable_selection_key.h"
#include "native/xray_config_builder.h"

#include <map>

namespace mirvo {

namespace {

// The match is case sensitive, so the scheme must come in lower case. A link of another scheme
// gets no rewriting and is compared by its trimmed text, name included.
bool isComparedLinkScheme(const QString &scheme)
{
    for (const char *known : {"vless", "vmess", "trojan", "ss", "socks"})
        if (scheme == QLatin1String(known))
            return true;
    return false;
}

// Link parameters that change what the tunnel connects with; names in lower case.
bool isKeptLinkParameter(const QString &name)
{
    // A parameter that is not listed is dropped from the normal form, so a change in it alone
    // never counts as a change. Adding a name here makes more refreshes ask for a reload.
    for (const char *kept : {"type", "security", "flow", "encryption", "pbk", "fp", "sni", "spx", "headertype", "host",
             "path", "mode", "seed", "alpn", "allowinsecure", "insecure"})
        if (name == QLatin1String(kept))
            return true;
    return false;
}

// A profile without balancer candidates yields a pool of one, the server's own raw, or an empty
// pool when that raw is blank. The profile must be set.
QStringList serverPoolRaws(const SubscriptionServer &server)
{
    if (const auto &candidateRaws = server.profile->balancerCandidateRaws; candidateRaws && !candidateRaws->isEmpty())
        return *candidateRaws;
    const QString raw = trimText(server.raw);
    return raw.isEmpty() ? QStringList() : QStringList {raw};
}

// Two pools of one are left to the outbound comparison. One entry against three is comparable and
// then differs by size.
bool poolComparable(const QStringList &a, const QStringList &b)
{
    return !a.isEmpty() && !b.isEmpty() && (a.size() >= 2 || b.size() >= 2);
}

// Compares position by position, so the same entries in another order count as a different pool.
bool poolVpnEqual(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!_outboundRawVpnReloadEqual(a[i], b[i]))
            return false;
    return true;
}

// The first identity that finds a server wins, and an empty one is skipped. A stable key that
// finds nothing still leaves the raw and then the host id to try.
std::optional<SubscriptionServer> resolveServerBefore(
    const ParsedSubscription &parsed, const QString &stableKey, const QString &raw, std::optional<qint64> hostId)
{
    if (!stableKey.isEmpty())
        if (auto server = findServerByStableKey(parsed, stableKey))
            return server;
    if (!raw.isEmpty())
        if (auto server = _findServer(parsed, raw))
            return server;
    if (hostId)
        return findServerByHostId(parsed, *hostId);
    return std::nullopt;
}

// The flag can be true only together with a found server.
struct ResolvedAfterServer {
    std::optional<SubscriptionServer> server;
    bool hostIdChanged = false;
};

ResolvedAfterServer resolveServerAfter(const ParsedSubscription &parsed, const SubscriptionServer &before,
    const QString &raw, std::optional<qint64> hostId)
{
    std::optional<SubscriptionServer> found;
    // The key comes from the server found in the old parse, not from the selection, so this step
    // works even when the selection carried no key.
    if (const QString key = trimText(before.stableSelectionKey); !key.isEmpty())
        found = findServerByStableKey(parsed, key);
    if (!found && !raw.isEmpty())
        found = _findServer(parsed, raw);
    // The fingerprint needs a whole server to compare with, which is why the old server must be
    // resolved first.
    if (!found)
        found = findServerByFingerprint(parsed, before);
    if (!found && hostId)
        found = findServerByHostId(parsed, *hostId);
    ResolvedAfterServer resolved;
    // A host id missing on either side is not a change. This must run before the next line moves
    // the server out.
    resolved.hostIdChanged = found && hostId && found->mirvoHostId && *found->mirvoHostId != *hostId;
    resolved.server = std::move(found);
    return resolved;
}

} // namespace

// Tries the exact trimmed raw, then the stable key inferred from it, then host and port. The first
// server in parse order wins at the exact step.
std::optional<SubscriptionServer> _findServer(const ParsedSubscription &parsed, const QString &raw)
{
    const QString wanted = trimText(raw);
    if (wanted.isEmpty())
        return std::nullopt;
    for (const auto &server : parsed.servers)
        if (trimText(server.raw) == wanted)
            return server;

    if (const QString key = inferStableSelectionKeyFromRaw(wanted); !key.isEmpty())
        if (auto server = findServerByStableKey(parsed, key))
            return server;

    // Hosts are compared without case, and a missing port counts as 443 on both sides, so a raw
    // without a port matches a server that states 443.
    const EndpointHint hint = endpointHintFromConnectionRaw(wanted);
    if (!hint.host || hint.host->isEmpty())
        return std::nullopt;
    const QString host = hint.host->toLower();
    const qint64 port = hint.port.value_or(443);
    // The pointers refer into the parse and serve only within this call; the result is a copy.
    QList<const SubscriptionServer *> candidates;
    for (const auto &server : parsed.servers)
        if (server.host.toLower() == host && server.port.value_or(443) == port)
            candidates.append(&server);
    if (candidates.isEmpty())
        return std::nullopt;
    // Servers sharing an endpoint are narrowed by outbound signature. If the raw has no signature
    // or none agrees, the list stays whole and its first entry is taken.
    if (candidates.size() > 1) {
        if (const auto signature = outboundCompareSignature(wanted)) {
            QList<const SubscriptionServer *> same;
            for (const SubscriptionServer *candidate : candidates)
                if (outboundCompareSignature(candidate->raw) == signature)
                    same.append(candidate);
            if (!same.isEmpty())
                candidates = same;
        }
    }
    return *candidates.first();
}

// Gives none for text that is not a link of a compared scheme, which callers also use to tell
// links from JSON. The address part keeps its case.
std::optional<QString> _normalizeShareLinkOutboundReload(const QString &raw)
{
    const QString text = trimText(raw);
    const qsizetype separator = text.indexOf(QStringLiteral("://"));
    // Covers both a missing separator (-1) and an empty scheme (0).
    if (separator < 1)
        return std::nullopt;
    const QString scheme = text.left(separator).toLower();
    if (!isComparedLinkScheme(scheme))
        return std::nullopt;

    // The fragment is cut before the query is looked for, so a question mark inside the server's
    // name cannot start a query.
    QString rest = trimText(QStringView(text).mid(separator + 3));
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = trimText(QStringView(rest).left(hash));
    const qsizetype question = rest.indexOf(u'?');
    const QString address = question >= 0 ? rest.left(question) : rest;
    const QString query = question >= 0 ? rest.mid(question + 1) : QString();

    // The query "type=tcp&SNI=a&x=1" becomes "sni=a&type=tcp". A repeated name keeps its last
    // value, and a name without "=" equals one with an empty value.
    std::map<QString, QString> kept; // sorted by name
    for (const QString &item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        const QString name = (eq >= 0 ? item.left(eq) : item).toLower();
        if (isKeptLinkParameter(name))
            kept[name] = eq >= 0 ? item.mid(eq + 1) : QString();
    }
    QString form = scheme + QStringLiteral("://") + address;
    if (!kept.empty()) {
        QStringList items;
        for (const auto &[name, value] : kept)
            items.append(name + u'=' + value);
        form += u'?' + items.join(u'&');
    }
    return form;
}

// Text that is neither a compared link nor a JSON object comes back trimmed but otherwise
// unchanged.
QString _normalizeOutboundReloadRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return {};
    if (auto link = _normalizeShareLinkOutboundReload(text))
        return *link;
    auto outbound = parseJsonObject(text);
    if (!outbound)
        return text;
    // Both calls edit the parsed copy in place, so differences they level out do not count as a
    // change.
    XrayConfigBuilder::normalizeOutboundForTunnel(*outbound);
    XrayConfigBuilder::stripVisionUdp443InOutbound(*outbound);
    outbound->erase("mux");
    for (const char *cosmetic : {"tag", "_profileOrdinal", "_mirvoHostId", "remark", "metadata", "email"})
        outbound->erase(cosmetic);
    // Only the short id is removed here; the other REALITY members stay in the comparison.
    if (auto stream = outbound->find("streamSettings"); stream != outbound->end() && stream->is_object()) {
        if (auto reality = stream->find("realitySettings"); reality != stream->end() && reality->is_object())
            reality->erase("shortId");
    }
    return jsonCompact(_jsonCanonicalizeSortedKeys(*outbound));
}

bool _outboundRawVpnReloadEqual(const QString &a, const QString &b)
{
    if (_normalizeOutboundReloadRaw(a) == _normalizeOutboundReloadRaw(b))
        return true;
    const bool aIsLink = _normalizeShareLinkOutboundReload(a).has_value();
    const bool bIsLink = _normalizeShareLinkOutboundReload(b).has_value();
    // Two links, or two non-links, were already compared in the same form, so their difference
    // stands. Only a link against a non-link goes on to the stable key.
    if (aIsLink == bIsLink)
        return false;
    // An empty key must not match, or two raws without a key would pass as equal.
    const QString key = inferStableSelectionKeyFromRaw(a);
    return !key.isEmpty() && key == inferStableSelectionKeyFromRaw(b);
}

// Absent and blank text both give the empty string, and text that does not parse is compared as it
// stands, trimmed.
QString _canonicalJsonString(const std::optional<QString> &text)
{
    const QString trimmed = text ? trimText(*text) : QString();
    if (trimmed.isEmpty())
        return {};
    const auto value = parseJson(trimmed);
    if (!value)
        return trimmed;
    return jsonCompact(_jsonCanonicalizeSortedKeys(*value));
}

// Null members count as absent, and a context with none of these sections gives the same result as
// no context at all.
std::optional<QString> _profileExtrasRaw(const std::optional<QString> &profileContextJson)
{
    if (!profileContextJson || trimText(*profileContextJson).isEmpty())
        return std::nullopt;
    const auto context = parseJsonObject(*profileContextJson);
    if (!context)
        return std::nullopt;
    Json extras = Json::object();
    for (const char *key : {"fakedns", "reverse", "metrics", "burstObservatory", "observatory", "transport"}) {
        const Json *value = jsonMember(*context, key);
        if (value && !value->is_null())
            extras[key] = *value;
    }
    if (extras.empty())
        return std::nullopt;
    return jsonCompact(_jsonCanonicalizeSortedKeys(extras));
}

// Uses the same lookup as the analysis, so a match by key or endpoint is enough and the raw need
// not occur literally.
bool subscriptionEntryAffectsSelectedServer(const ParsedSubscription &parsed, const std::optional<QString> &selectedRaw)
{
    const QString raw = selectedRaw ? trimText(*selectedRaw) : QString();
    return !raw.isEmpty() && _findServer(parsed, raw).has_value();
}

// The new parse comes before the old one; both have the same type, so swapped arguments would
// still compile.
SubscriptionVpnRefreshAnalysis analyzeSubscriptionVpnConfigChange(const ParsedSubscription &newParsed,
    const ParsedSubscription &oldParsed, std::optional<qint64> selectedHostId,
    const std::optional<QString> &selectedRaw, const std::optional<QString> &selectedStableKey)
{
    const QString raw = selectedRaw ? trimText(*selectedRaw) : QString();
    std::optional<qint64> hostId = selectedHostId;
    // The old parse is asked first; the new one serves only when the old has no such server or no
    // host id for it.
    if (!hostId && !raw.isEmpty()) {
        if (const auto old = _findServer(oldParsed, raw); old && old->mirvoHostId)
            hostId = old->mirvoHostId;
        else if (const auto fresh = _findServer(newParsed, raw); fresh && fresh->mirvoHostId)
            hostId = fresh->mirvoHostId;
    }

    const QString stableKey = selectedStableKey ? trimText(*selectedStableKey) : QString();
    const auto before = resolveServerBefore(oldParsed, stableKey, raw, hostId);
    if (!before)
        return {.changedFields = {QStringLiteral("server-missing-before")}};
    const ResolvedAfterServer resolved = resolveServerAfter(newParsed, *before, raw, hostId);
    if (!resolved.server)
        return {.changedFields = {QStringLiteral("server-missing-after")}};
    const SubscriptionServer &after = *resolved.server;

    QStringList changed;
    if (!_outboundRawVpnReloadEqual(before->raw, after.raw))
        changed.append(QStringLiteral("outbound"));
    const QStringList poolBefore = serverPoolRaws(*before);
    const QStringList poolAfter = serverPoolRaws(after);
    // A server that goes from a single raw to a pool of two is reported here even if its own
    // outbound stayed the same.
    if (poolComparable(poolBefore, poolAfter) && !poolVpnEqual(poolBefore, poolAfter))
        changed.append(QStringLiteral("pool"));
    if (_profileExtrasRaw(before->profile->profileContextJson) != _profileExtrasRaw(after.profile->profileContextJson))
        changed.append(QStringLiteral("profile"));
    if (_canonicalJsonString(before->profile->routingJson) != _canonicalJsonString(after.profile->routingJson))
        changed.append(QStringLiteral("routing"));
    if (_canonicalJsonString(before->profile->dnsJson) != _canonicalJsonString(after.profile->dnsJson))
        changed.append(QStringLiteral("dns"));
    // A changed host id alone leaves the list empty, so it sets the replaced flag without asking
    // for a reload.
    return {.changedFields = changed, .slotServerReplaced = resolved.hostIdChanged, .matchedRaw = after.raw};
}

} // namespace mirvo
