/*
 * Writes a server, held as a link or as outbound JSON, as a share link. Text that is already a
 * link passes through; JSON is parsed and sent by its protocol to one builder. A builder takes the
 * credentials and the endpoint, and gives no link when either is missing. VLESS and Trojan collect
 * security and transport settings in an OrderedQuery that _shareUri appends, Shadowsocks sends no
 * query, and VMess fills a JSON object from the same transport step. Values equal to a default or
 * to the address are mostly left out to keep links short.
 */
#include "native/xray/share_link_export.h"

#include "core/base64.h"
#include "core/text_util.h"
#include "domain/server_endpoint.h"
#include "native/xray/hysteria2_share_link.h"
#include "native/xray/share_link_encoding.h"
#include "native/xray/share_link_text.h"

#include <QHostAddress>
#include <QList>
#include <QPair>

namespace mirvo {

namespace {

// Query keys in the order they are written.
class OrderedQuery {
public:
    // A key already present keeps its place and takes the new value, so a key appears once in the
    // link however often it is put.
    void put(const QString &key, const QString &value)
    {
        for (auto &entry : m_entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        m_entries.append({key, value});
    }
    bool has(const QString &key) const { return value(key).has_value(); }
    std::optional<QString> value(const QString &key) const
    {
        for (const auto &entry : m_entries)
            if (entry.first == key)
                return entry.second;
        return std::nullopt;
    }
    bool isEmpty() const { return m_entries.isEmpty(); }
    QString encoded() const
    {
        QStringList pairs;
        for (const auto &[key, value] : m_entries)
            pairs << encodeShareQueryComponent(key) + u'=' + encodeShareQueryComponent(value);
        return pairs.join(u'&');
    }

private:
    QList<QPair<QString, QString>> m_entries;
};

// _map: the member when it is an object.
const Json *_map(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member && member->is_object() ? member : nullptr;
}

struct Endpoint {
    QString address;
    qint64 port = 443;
};

std::optional<Endpoint> endpointOf(const Json &outbound)
{
    const OutboundEndpoint found = extractEndpointForOutbound(outbound);
    const QString address = trimText(found.host);
    // The endpoint reader reports "unknown" when it finds no host; written into a link, that would
    // look like a real name.
    if (address.isEmpty() || address == u"unknown")
        return std::nullopt;
    // Only a missing port becomes 443. A port of 0 is kept as it is and later left out by
    // _shareUri.
    return Endpoint {address, found.port.value_or(443)};
}

// _user: the first user of the first vnext entry, or the flat settings object.
const Json *_user(const Json &outbound)
{
    const Json *settings = _map(outbound, "settings");
    if (!settings)
        return nullptr;
    const Json *vnext = jsonMember(*settings, "vnext");
    // The result points into the outbound, so it is valid only while that object lives unchanged.
    // An absent or empty vnext, or an entry without users, falls through to the flat settings.
    if (vnext && vnext->is_array() && !vnext->empty() && vnext->front().is_object()) {
        const Json *users = jsonMember(vnext->front(), "users");
        // A first user that is not an object gives null here, not the flat settings, since the
        // nested form was clearly meant.
        if (users && users->is_array() && !users->empty())
            return users->front().is_object() ? &users->front() : nullptr;
    }
    return settings;
}

// _alpn: a list joined with ",", empty entries dropped; any other value as text.
std::optional<QString> _alpn(const Json *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    // For example ["h2", "", "http/1.1"] gives "h2,http/1.1"; a list with nothing usable counts as
    // absent, so no empty key is written.
    if (value->is_array()) {
        QStringList parts;
        for (const Json &item : *value) {
            const QString text = exportText(&item);
            if (!text.isEmpty())
                parts << text;
        }
        if (parts.isEmpty())
            return std::nullopt;
        return parts.join(u',');
    }
    const QString text = exportText(value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// _headerHost: "Host" (or "host" when "Host" is absent or null); a list gives its first entry.
QString _headerHost(const Json *headers)
{
    if (!headers || !headers->is_object())
        return {};
    const Json *host = jsonMember(*headers, "Host");
    // A null "Host" is treated like an absent one, so the lower-case spelling still gets its turn.
    if (!host || host->is_null())
        host = jsonMember(*headers, "host");
    if (host && host->is_array())
        return host->empty() ? QString() : exportText(&host->front());
    return exportText(host);
}

QString _shareType(const Json &stream)
{
    // Alternative names of a transport are brought to the one used in links, so callers compare
    // against a single spelling. Any other name passes through in lower case, and an absent
    // network gives an empty text.
    const QString network = exportText(stream, "network").toLower();
    if (network == u"websocket")
        return QStringLiteral("ws");
    if (network == u"gun")
        return QStringLiteral("grpc");
    if (network == u"mkcp")
        return QStringLiteral("kcp");
    return network;
}

void _putPathHost(OrderedQuery &query, const QString &path, const QString &host, const QString &address)
{
    // "/" is the usual default path, and a host equal to the address tells the reader nothing new,
    // so neither is written.
    if (!path.isEmpty() && path != u"/")
        query.put(QStringLiteral("path"), path);
    if (!host.isEmpty() && host != address)
        query.put(QStringLiteral("host"), host);
}

// The keys put here are also read back by name in _vmess, so renaming one changes both kinds of
// link.
void _putTransport(OrderedQuery &query, const Json &stream, const QString &address)
{
    const QString type = _shareType(stream);
    // TCP is the default and stays implicit, while "raw" is written out although it shares the TCP
    // branch below.
    if (!type.isEmpty() && type != u"tcp")
        query.put(QStringLiteral("type"), type);

    if (type == u"ws") {
        if (const Json *ws = _map(stream, "wsSettings"))
            _putPathHost(query, exportText(*ws, "path"), _headerHost(jsonMember(*ws, "headers")), address);
    } else if (type == u"grpc") {
        if (const Json *grpc = _map(stream, "grpcSettings")) {
            const QString serviceName = exportText(*grpc, "serviceName");
            if (!serviceName.isEmpty())
                query.put(QStringLiteral("serviceName"), serviceName);
            const QString authority = exportText(*grpc, "authority");
            if (!authority.isEmpty())
                query.put(QStringLiteral("authority"), authority);
            // Only a real boolean true counts; the text "true" or the number 1 leaves the mode
            // out.
            const Json *multi = jsonMember(*grpc, "multiMode");
            if (multi && multi->is_boolean() && multi->get<bool>())
                query.put(QStringLiteral("mode"), QStringLiteral("multi"));
        }
    } else if (type == u"httpupgrade") {
        if (const Json *upgrade = _map(stream, "httpupgradeSettings"))
            _putPathHost(query, exportText(*upgrade, "path"), exportText(*upgrade, "host"), address);
    } else if (type == u"xhttp" || type == u"splithttp") {
        // Either settings name may go with either network name, so both are tried, with
        // "xhttpSettings" first.
        const Json *xhttp = _map(stream, "xhttpSettings");
        if (!xhttp)
            xhttp = _map(stream, "splithttpSettings");
        if (xhttp) {
            _putPathHost(query, exportText(*xhttp, "path"), exportText(*xhttp, "host"), address);
            const QString mode = exportText(*xhttp, "mode");
            if (!mode.isEmpty())
                query.put(QStringLiteral("mode"), mode);
            // An object is packed into one line of JSON and a string is passed on as it stands; an
            // empty value of either kind is dropped.
            const Json *extra = jsonMember(*xhttp, "extra");
            if (extra && extra->is_object() && !extra->empty())
                query.put(QStringLiteral("extra"), jsonCompact(*extra));
            else if (extra && extra->is_string() && !exportText(extra).isEmpty())
                query.put(QStringLiteral("extra"), exportText(extra));
        }
    } else if (type == u"kcp") {
        if (const Json *kcp = _map(stream, "kcpSettings")) {
            const Json *header = _map(*kcp, "header");
            const QString headerType = header ? exportText(*header, "type") : QString();
            if (!headerType.isEmpty())
                query.put(QStringLiteral("headerType"), headerType);
            const QString seed = exportText(*kcp, "seed");
            if (!seed.isEmpty())
                query.put(QStringLiteral("seed"), seed);
        }
    } else if (type.isEmpty() || type == u"tcp" || type == u"raw") {
        // Here too the section may have either name, whatever the network is called.
        const Json *tcp = _map(stream, "tcpSettings");
        if (!tcp)
            tcp = _map(stream, "rawSettings");
        const Json *header = tcp ? _map(*tcp, "header") : nullptr;
        // Plain TCP needs no extra keys; only the HTTP header disguise has a path and host to pass
        // on.
        if (header && exportText(*header, "type").toLower() == u"http") {
            query.put(QStringLiteral("headerType"), QStringLiteral("http"));
            const Json *request = _map(*header, "request");
            const Json *path = request ? jsonMember(*request, "path") : nullptr;
            QString pathText;
            // Several request paths share one key: ["/a", "/b"] becomes "/a,/b". Unlike
            // _putPathHost, a lone "/" is written here.
            if (path && path->is_array()) {
                QStringList parts;
                for (const Json &item : *path) {
                    const QString text = exportText(&item);
                    if (!text.isEmpty())
                        parts << text;
                }
                pathText = parts.join(u',');
            } else {
                pathText = exportText(path);
            }
            if (!pathText.isEmpty())
                query.put(QStringLiteral("path"), pathText);
            const QString host = _headerHost(request ? jsonMember(*request, "headers") : nullptr);
            if (!host.isEmpty() && host != address)
                query.put(QStringLiteral("host"), host);
        }
    }
}

// sni, unless it only repeats the address the link already names.
void putServerName(OrderedQuery &query, const Json &settings, const QString &address)
{
    const QString serverName = exportText(settings, "serverName");
    if (!serverName.isEmpty() && serverName != address)
        query.put(QStringLiteral("sni"), serverName);
}

// fp, unless it is the default fingerprint.
void putFingerprint(OrderedQuery &query, const Json &settings)
{
    const QString fingerprint = exportText(settings, "fingerprint");
    // The comparison ignores case, so "Chrome" is left out as well.
    if (!fingerprint.isEmpty() && fingerprint.compare(u"chrome", Qt::CaseInsensitive) != 0)
        query.put(QStringLiteral("fp"), fingerprint);
}

void _putTls(OrderedQuery &query, const Json &tls, const QString &address)
{
    putServerName(query, tls, address);
    putFingerprint(query, tls);
    if (exportFlag(jsonMember(tls, "allowInsecure")))
        query.put(QStringLiteral("allowInsecure"), QStringLiteral("1"));
    if (const auto alpn = _alpn(jsonMember(tls, "alpn")))
        query.put(QStringLiteral("alpn"), *alpn);
    // Fingerprints are often written with colons between the bytes; "AB:CD" goes into the link as
    // "ABCD".
    const QString pin = exportText(tls, "pinnedPeerCertSha256").remove(u':');
    if (!pin.isEmpty())
        query.put(QStringLiteral("pinSHA256"), pin);
}

void _putReality(OrderedQuery &query, const Json &reality, const QString &address)
{
    putServerName(query, reality, address);
    QString publicKey = exportText(reality, "publicKey");
    // Blanks and line breaks are removed throughout the key, not just at its ends, because a
    // pasted key may be wrapped.
    publicKey.removeIf([](QChar c) { return c.isSpace(); });
    if (!publicKey.isEmpty())
        query.put(QStringLiteral("pbk"), publicKey);
    const QString shortId = exportText(reality, "shortId");
    if (!shortId.isEmpty())
        query.put(QStringLiteral("sid"), shortId);
    putFingerprint(query, reality);
    const QString spiderX = exportText(reality, "spiderX");
    // "/" is treated as the default and left out.
    if (!spiderX.isEmpty() && spiderX != u"/")
        query.put(QStringLiteral("spx"), spiderX);
    const QString dest = exportText(reality, "dest");
    if (!dest.isEmpty())
        query.put(QStringLiteral("dest"), dest);
}

// Shared by the VLESS and Trojan builders. The address is passed down only so that names repeating
// it can be dropped.
void _putSecurityAndTransport(OrderedQuery &query, const Json &outbound, const QString &address)
{
    const Json &stream = objectMemberOrEmpty(outbound, "streamSettings");
    const QString security = exportText(stream, "security").toLower();
    // A security other than "tls" or "reality" is still named in the link, but no settings go with
    // it.
    if (!security.isEmpty() && security != u"none")
        query.put(QStringLiteral("security"), security);
    if (security == u"tls") {
        if (const Json *tls = _map(stream, "tlsSettings"))
            _putTls(query, *tls, address);
    } else if (security == u"reality") {
        if (const Json *reality = _map(stream, "realitySettings"))
            _putReality(query, *reality, address);
    }
    _putTransport(query, stream, address);
    // An empty object would only add a meaningless "{}" to the link.
    const Json *finalmask = _map(stream, "finalmask");
    if (finalmask && !finalmask->empty())
        query.put(QStringLiteral("fm"), jsonCompact(*finalmask));
}

// The host part: a registered name in lower case, an IPv6 literal in brackets.
std::optional<QString> shareHost(const QString &address)
{
    // The port is held separately, so a colon in the address can only belong to an IPv6 literal.
    if (address.contains(u':')) {
        QString literal = address;
        // Brackets already present are taken off first, both for the address check and so that
        // they are not doubled.
        if (literal.startsWith(u'[') && literal.endsWith(u']'))
            literal = literal.mid(1, literal.size() - 2);
        // Text such as "example.com:8080" has a colon but is no IPv6 address; it gives no link at
        // all, because its colon would be read as the start of a port.
        if (QHostAddress(literal).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        // For example "2001:DB8::1" becomes "[2001:db8::1]".
        return u'[' + literal.toLower() + u']';
    }
    // A registered name is written as it is dialled: an internationalised name stays readable
    // (an escaped one would be taken for other letters by clients that do not decode hosts);
    // only ASCII that a host may not hold is escaped, and reads back decoded.
    return encodeShareRegName(address.toLower());
}

// Joins the parts in the fixed order of a URI: user, host, port, query, fragment. Each part is
// escaped by its own rule, so callers pass raw text; text escaped beforehand would be escaped
// twice in the user part and the query.
std::optional<QString> _shareUri(const QString &scheme, const QString &userInfo, const Endpoint &endpoint,
    const OrderedQuery &query, const QString &remark)
{
    const std::optional<QString> host = shareHost(endpoint.address);
    if (!host)
        return std::nullopt;
    QString link = scheme + QStringLiteral("://") + encodeShareUserInfo(userInfo) + u'@' + *host;
    // Port 0 stands for no port, and the colon is left out with it.
    if (endpoint.port != 0)
        link += u':' + QString::number(endpoint.port);
    if (!query.isEmpty())
        link += u'?' + query.encoded();
    const QString fragment = trimText(remark);
    if (!fragment.isEmpty())
        link += u'#' + encodeShareFragment(fragment);
    return link;
}

std::optional<QString> _vless(const Json &outbound, const QString &remark)
{
    const Json *user = _user(outbound);
    QString id = user ? exportText(*user, "id") : QString();
    // The user may come from the nested form without an id, so the flat settings are tried before
    // giving up.
    if (id.isEmpty())
        id = exportText(objectMemberOrEmpty(outbound, "settings"), "id");
    if (id.isEmpty())
        return std::nullopt;
    const auto endpoint = endpointOf(outbound);
    if (!endpoint)
        return std::nullopt;
    OrderedQuery query;
    if (user) {
        const QString encryption = exportText(*user, "encryption");
        // "none" is the usual value for VLESS and is implied when the key is missing.
        if (!encryption.isEmpty() && encryption != u"none")
            query.put(QStringLiteral("encryption"), encryption);
        const QString flow = exportText(*user, "flow");
        if (!flow.isEmpty())
            query.put(QStringLiteral("flow"), flow);
        const QString packetEncoding = exportText(*user, "packetEncoding");
        if (!packetEncoding.isEmpty())
            query.put(QStringLiteral("packetEncoding"), packetEncoding);
    }
    // The user keys are put first, so they lead the query, before security and transport.
    _putSecurityAndTransport(query, outbound, endpoint->address);
    return _shareUri(QStringLiteral("vless"), id, *endpoint, query, remark);
}

std::optional<QString> _trojan(const Json &outbound, const QString &remark)
{
    const Json &settings = objectMemberOrEmpty(outbound, "settings");
    QString password;
    const Json *servers = jsonMember(settings, "servers");
    // Only the first server is exported, since a link can name just one; the flat password below
    // covers settings without a list.
    if (servers && servers->is_array() && !servers->empty())
        password = exportText(servers->front(), "password");
    if (password.isEmpty())
        password = exportText(settings, "password");
    if (password.isEmpty())
        return std::nullopt;
    const auto endpoint = endpointOf(outbound);
    if (!endpoint)
        return std::nullopt;
    OrderedQuery query;
    // This runs before the default is applied, so a security named by the outbound, such as
    // "reality", is kept.
    _putSecurityAndTransport(query, outbound, endpoint->address);
    // Trojan always runs over TLS; a missing security means the default.
    if (!query.has(QStringLiteral("security")))
        query.put(QStringLiteral("security"), QStringLiteral("tls"));
    return _shareUri(QStringLiteral("trojan"), password, *endpoint, query, remark);
}

std::optional<QString> _shadowsocks(const Json &outbound, const QString &remark)
{
    const Json &settings = objectMemberOrEmpty(outbound, "settings");
    // The flat settings serve as the server unless the list begins with an object.
    const Json *server = &settings;
    const Json *servers = jsonMember(settings, "servers");
    if (servers && servers->is_array() && !servers->empty() && servers->front().is_object())
        server = &servers->front();
    QString method = exportText(*server, "method");
    // Some configurations name the method "cipher"; it is used only when "method" gives no text.
    if (method.isEmpty())
        method = exportText(*server, "cipher");
    const QString password = exportText(*server, "password");
    if (method.isEmpty() || password.isEmpty())
        return std::nullopt;
    const auto endpoint = endpointOf(outbound);
    if (!endpoint)
        return std::nullopt;
    // Method and password are encoded together, so a password holding "@" or ":" can't disturb the
    // split of the link. ShadowsocksShareLink recognises this form by its lack of a colon.
    const QString userInfo = base64Encode((method + u':' + password).toUtf8());
    return _shareUri(QStringLiteral("ss"), userInfo, *endpoint, OrderedQuery(), remark);
}

std::optional<QString> _vmess(const Json &outbound, const QString &remark)
{
    // A non-empty id also proves that the user is not null, which the later reads of alterId and
    // security rely on.
    const Json *user = _user(outbound);
    const QString id = user ? exportText(*user, "id") : QString();
    if (id.isEmpty())
        return std::nullopt;
    const auto endpoint = endpointOf(outbound);
    if (!endpoint)
        return std::nullopt;
    const Json &stream = objectMemberOrEmpty(outbound, "streamSettings");
    const QString shareType = _shareType(stream);
    const bool tlsOn = exportText(stream, "security").toLower() == u"tls";
    const Json &tls = objectMemberOrEmpty(stream, "tlsSettings");
    const QString serverName = exportText(tls, "serverName");

    // The transport step writes into a query that is never sent; its values are picked out below
    // by key and stored under the VMess names. This keeps the rules for paths and hosts the same
    // in both formats.
    OrderedQuery scratch;
    _putTransport(scratch, stream, endpoint->address);

    Json vmess = Json::object();
    vmess["v"] = "2";
    vmess["ps"] = toStdString(trimText(remark));
    vmess["add"] = toStdString(endpoint->address);
    // Port and alterId are stored as text, not as JSON numbers; a missing alterId becomes "0".
    vmess["port"] = toStdString(QString::number(endpoint->port));
    vmess["id"] = toStdString(id);
    vmess["aid"] = toStdString(QString::number(exportInteger(jsonMember(*user, "alterId")).value_or(0)));
    const QString security = exportText(*user, "security");
    vmess["scy"] = toStdString(security.isEmpty() ? QStringLiteral("auto") : security);
    vmess["net"] = toStdString(shareType.isEmpty() ? QStringLiteral("tcp") : shareType);
    // The header type comes from the transport step, so it is "none" unless a KCP or TCP header
    // set it.
    vmess["type"] = toStdString(scratch.value(QStringLiteral("headerType")).value_or(QStringLiteral("none")));
    const QString host = scratch.value(QStringLiteral("host")).value_or(QString());
    if (!host.isEmpty())
        vmess["host"] = toStdString(host);
    const QString path = scratch.value(QStringLiteral("path")).value_or(QString());
    if (!path.isEmpty())
        vmess["path"] = toStdString(path);
    // The key is present even without TLS, then with an empty text.
    vmess["tls"] = tlsOn ? "tls" : "";
    // Without a server name the transport host stands in. A host equal to the address was already
    // dropped by the transport step, so then no sni is written.
    const QString sni = serverName.isEmpty() ? host : serverName;
    if (!sni.isEmpty())
        vmess["sni"] = toStdString(sni);
    // Unlike putFingerprint, the default is written too: "chrome" appears here but not in a VLESS
    // link.
    const QString fingerprint = exportText(tls, "fingerprint");
    if (!fingerprint.isEmpty())
        vmess["fp"] = toStdString(fingerprint);
    if (const auto alpn = _alpn(jsonMember(tls, "alpn")))
        vmess["alpn"] = toStdString(*alpn);
    // For gRPC the transport step sets no "path", so the service name stored there below replaces
    // nothing.
    if (const auto authority = scratch.value(QStringLiteral("authority")))
        vmess["authority"] = toStdString(*authority);
    // A gRPC service name travels in "path".
    if (const auto serviceName = scratch.value(QStringLiteral("serviceName")))
        vmess["path"] = toStdString(*serviceName);

    // The whole JSON, remark included, is the body of the link, so nothing in it needs
    // percent-encoding.
    return QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(vmess));
}

} // namespace

std::optional<QString> ShareLinkExport::fromServer(const SubscriptionServer &server)
{
    return fromRaw(server.raw, server.name);
}

std::optional<QString> ShareLinkExport::fromRaw(const QString &raw, const QString &remark)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return std::nullopt;
    // An existing link is returned trimmed but otherwise unchanged, so the remark passed in is not
    // applied to it.
    if (isShareLink(text))
        return text;
    // A cheap check that spares a parse of text that can't be an object.
    if (!text.startsWith(u'{'))
        return std::nullopt;
    // Text that starts with "{" but doesn't parse gives no link, as does an empty text.
    const std::optional<Json> outbound = parseJson(text);
    if (!outbound || !outbound->is_object())
        return std::nullopt;
    return fromOutboundMap(*outbound, remark);
}

bool ShareLinkExport::isShareLink(const QString &text)
{
    const QString lower = trimText(text).toLower();
    for (const char16_t *scheme : {u"vless://", u"vmess://", u"trojan://", u"ss://", u"hysteria2://", u"hy2://"}) {
        if (lower.startsWith(QStringView(scheme)))
            return true;
    }
    return false;
}

std::optional<QString> ShareLinkExport::fromOutboundMap(const Json &outbound, const QString &remark)
{
    if (!outbound.is_object())
        return std::nullopt;
    try {
        // The caller's object is const and may still need its bookkeeping members, so they are
        // removed from a copy. The builders get only this copy, and the pointers they take into it
        // end with the call.
        Json copy = outbound;
        // Bookkeeping of the subscription parser, not part of the server.
        copy.erase("_profileOrdinal");
        copy.erase("_mirvoHostId");
        const QString protocol = exportText(copy, "protocol").toLower();
        if (protocol == u"vless")
            return _vless(copy, remark);
        if (protocol == u"vmess")
            return _vmess(copy, remark);
        if (protocol == u"trojan")
            return _trojan(copy, remark);
        // Several spellings are accepted when reading, while the link is written with the one
        // scheme "ss".
        if (protocol == u"shadowsocks" || protocol == u"shadowsock" || protocol == u"ss")
            return _shadowsocks(copy, remark);
        if (protocol == u"hysteria" || protocol == u"hysteria2")
            return Hysteria2ShareLink::fromProxyOutbound(copy, remark);
    } catch (const std::exception &) {
        // A malformed outbound (an address that is not text) gives no link.
    }
    return std::nullopt;
}

} // namespace mirvo
