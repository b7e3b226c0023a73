/*
 * Searches a subscription's servers linearly and returns a copy of the match, or nothing. A stable
 * key must be unique to match, while host id and fingerprint take the first hit. Fingerprints
 * compare address, port and the public key that hostPublicKeyFromRaw digs out of either raw form.
 */
#include "domain/server_lookup.h"

#include "core/json.h"
#include "core/text_util.h"
#include "domain/share_link_uri.h"

namespace mirvo {

namespace {

QString lookupTextWithoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace() && !isTrimmableSpace(c))
            out.append(c);
    return out;
}

} // namespace

std::optional<SubscriptionServer> findServerByStableKey(const ParsedSubscription &parsed, const QString &key)
{
    const QString wanted = trimText(key);
    if (wanted.isEmpty())
        return std::nullopt;
    const SubscriptionServer *found = nullptr;
    for (const auto &server : parsed.servers) {
        if (server.stableSelectionKey != wanted)
            continue;
        // A second holder makes the key ambiguous, so no server is returned rather than a guess.
        if (found)
            return std::nullopt;
        found = &server;
    }
    if (!found)
        return std::nullopt;
    return *found;
}

std::optional<SubscriptionServer> findServerByHostId(const ParsedSubscription &parsed, qint64 id)
{
    for (const auto &server : parsed.servers) {
        // A server whose id is unset equals no number, so it is skipped.
        if (server.mirvoHostId == id)
            return server;
    }
    return std::nullopt;
}

std::optional<SubscriptionServer> findServerByFingerprint(
    const ParsedSubscription &parsed, const SubscriptionServer &fingerprint)
{
    for (const auto &server : parsed.servers) {
        if (hostFingerprintsEqual(server, fingerprint))
            return server;
    }
    return std::nullopt;
}

bool hostFingerprintsEqual(const SubscriptionServer &a, const SubscriptionServer &b)
{
    if (a.host.compare(b.host, Qt::CaseInsensitive) != 0)
        return false;
    // A missing port counts as 443, so a server without one matches the same host stored with 443.
    if (a.port.value_or(443) != b.port.value_or(443))
        return false;
    // Two servers without a key both give the empty text and compare equal here, which leaves host
    // and port to decide.
    return hostPublicKeyFromRaw(a.raw) == hostPublicKeyFromRaw(b.raw);
}

QString hostPublicKeyFromRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return {};
    if (text.contains(QStringLiteral("://"))) {
        const auto uri = ShareLinkUri::parse(text);
        if (!uri)
            return {};
        // Names are tried in this order, and a blank value falls through to the next one.
        for (const char *name : {"pbk", "publickey", "PublicKey"}) {
            const auto value = uri->queryParameter(QString::fromLatin1(name));
            if (value && !trimText(*value).isEmpty())
                return lookupTextWithoutWhitespace(*value);
        }
        return {};
    }
    const auto object = parseJsonObject(text);
    if (!object)
        return {};
    // Each level is checked to be an object before the next lookup, so a member of another type
    // ends in the empty text.
    const Json *stream = jsonMember(*object, "streamSettings");
    const Json *reality = stream && stream->is_object() ? jsonMember(*stream, "realitySettings") : nullptr;
    const Json *key = reality && reality->is_object() ? jsonMember(*reality, "publicKey") : nullptr;
    if (!key || !key->is_string())
        return {};
    const QString value = fromStdString(key->get_ref<const std::string &>());
    if (trimText(value).isEmpty())
        return {};
    return lookupTextWithoutWhitespace(value);
}

} // namespace mirvo
