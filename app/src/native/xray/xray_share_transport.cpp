/*
 * Maps network names from links onto the core's names and builds the matching settings object
 * inside streamSettings. The query form does the real work: it reads "network" first, builds the
 * one member that belongs to it, then adds "finalmask" whatever the network is. The vmess form
 * only translates its members into a query and hands that to the query form, so both kinds of link
 * share the same rules.
 */
#include "native/xray/xray_share_transport.h"

#include "core/text_util.h"
#include "native/xray/share_link_text.h"

namespace mirvo {

QString mapXrayShareNetwork(const QString &name)
{
    const QString n = trimText(name).toLower();
    if (n.isEmpty() || n == u"tcp")
        return QStringLiteral("tcp");
    if (n == u"ws" || n == u"websocket")
        return QStringLiteral("ws");
    if (n == u"grpc" || n == u"gun")
        return QStringLiteral("grpc");
    if (n == u"kcp" || n == u"mkcp")
        return QStringLiteral("kcp");
    if (n == u"hysteria" || n == u"hysteria2" || n == u"hy2")
        return QStringLiteral("hysteria");
    // "raw", "httpupgrade", "xhttp", "splithttp" and anything unknown ("h2", "quic") as they are.
    return n;
}

namespace {

Json _wsSettings(const ShareQueryMap &query, const QString &serverAddress)
{
    const QString path = trimmedQueryValue(query, QStringLiteral("path"));
    const QString host = trimmedQueryValue(query, QStringLiteral("host"));
    Json ws = Json::object();
    ws["path"] = toStdString(path.isEmpty() ? QStringLiteral("/") : path);
    // Without a host in the link the server's own address is sent as the Host header.
    ws["headers"] = {{"Host", toStdString(host.isEmpty() ? serverAddress : host)}};
    return ws;
}

Json _grpcSettings(const ShareQueryMap &query)
{
    Json grpc = Json::object();
    grpc["serviceName"] = toStdString(trimmedQueryValue(query, QStringLiteral("servicename")));
    const QString authority = trimmedQueryValue(query, QStringLiteral("authority"));
    if (!authority.isEmpty())
        grpc["authority"] = toStdString(authority);
    // Compared without regard to case, so "Multi" counts too; for other modes the member is left
    // out rather than written as false.
    if (trimmedQueryValue(query, QStringLiteral("mode")).toLower() == u"multi")
        grpc["multiMode"] = true;
    return grpc;
}

Json httpHeaderSettings(const QString &path, const QString &host)
{
    Json request = Json::object();
    // Path and host become lists here: "/a,/b" gives two paths.
    if (!path.isEmpty())
        request["path"] = jsonStringList(splitCommaList(path));
    if (!host.isEmpty())
        request["headers"] = {{"Host", jsonStringList(splitCommaList(host))}};
    Json header = Json::object();
    header["type"] = "http";
    header["request"] = std::move(request);
    return Json {{"header", std::move(header)}};
}

} // namespace

void applyXrayShareTransportFromQuery(Json &streamSettings, const ShareQueryMap &query, const QString &serverAddress)
{
    // The network decides which member is written, so it must be set before this call; without it
    // nothing is touched, not even "finalmask".
    const QString network = trimText(jsonMemberText(streamSettings, "network")).toLower();
    if (network.isEmpty())
        return;
    const QString path = trimmedQueryValue(query, QStringLiteral("path"));
    const QString host = trimmedQueryValue(query, QStringLiteral("host"));
    const QString headerType = trimmedQueryValue(query, QStringLiteral("headertype"));
    const QString seed = trimmedQueryValue(query, QStringLiteral("seed"));
    const QString mode = trimmedQueryValue(query, QStringLiteral("mode"));

    if (network == u"tcp" || network == u"raw") {
        // Only the plain HTTP disguise has settings; "HTTP" is not the core's spelling.
        if (headerType == u"http")
            streamSettings[network == u"raw" ? "rawSettings" : "tcpSettings"] = httpHeaderSettings(path, host);
    } else if (network == u"kcp") {
        Json kcp = Json::object();
        if (!headerType.isEmpty())
            kcp["header"] = {{"type", toStdString(headerType)}};
        // A link's path stands in for a missing seed, since some links carry the kcp seed there.
        const QString kcpSeed = seed.isEmpty() ? path : seed;
        if (!kcpSeed.isEmpty())
            kcp["seed"] = toStdString(kcpSeed);
        streamSettings["kcpSettings"] = std::move(kcp);
    } else if (network == u"ws") {
        streamSettings["wsSettings"] = _wsSettings(query, serverAddress);
    } else if (network == u"grpc") {
        streamSettings["grpcSettings"] = _grpcSettings(query);
    } else if (network == u"httpupgrade") {
        Json upgrade = Json::object();
        upgrade["path"] = toStdString(path.isEmpty() ? QStringLiteral("/") : path);
        upgrade["host"] = toStdString(host.isEmpty() ? serverAddress : host);
        streamSettings["httpupgradeSettings"] = std::move(upgrade);
    } else if (network == u"xhttp" || network == u"splithttp") {
        Json xhttp = Json::object();
        if (!host.isEmpty())
            xhttp["host"] = toStdString(host);
        xhttp["path"] = toStdString(path.isEmpty() ? QStringLiteral("/") : path);
        if (!mode.isEmpty())
            xhttp["mode"] = toStdString(mode);
        if (auto extra = jsonObjectFromText(trimmedQueryValue(query, QStringLiteral("extra"))))
            xhttp["extra"] = std::move(*extra);
        // The member is named after the spelling in "network", so the two must stay in step.
        streamSettings[network == u"xhttp" ? "xhttpSettings" : "splithttpSettings"] = std::move(xhttp);
    } else if (network == u"hysteria") {
        Json hysteria = Json::object();
        const QString version = trimmedQueryValue(query, QStringLiteral("version"));
        if (!version.isEmpty()) {
            // A version such as "2" is written as a JSON number, and one that is not an integer is
            // kept as text.
            if (const auto number = parseDecimalInteger(version))
                hysteria["version"] = *number;
            else
                hysteria["version"] = toStdString(version);
        }
        // Blanks are trimmed only for the emptiness test; the value itself is written untrimmed,
        // as blanks may be part of it.
        const QString auth = query.value(QStringLiteral("auth"));
        if (!trimText(auth).isEmpty())
            hysteria["auth"] = toStdString(auth);
        streamSettings["hysteriaSettings"] = std::move(hysteria);
    }

    if (auto finalmask = jsonObjectFromText(trimmedQueryValue(query, QStringLiteral("fm"))))
        streamSettings["finalmask"] = std::move(*finalmask);
}

void applyXrayShareTransportFromVmessQr(Json &streamSettings, const Json &vmess, const QString &serverAddress)
{
    ShareQueryMap query;
    // Leaves out blank values and the text "null", so that the defaults of the query form apply to
    // them.
    const auto put = [&](const char *key, const char *member) {
        const QString value = trimText(jsonMemberText(vmess, member));
        if (!value.isEmpty() && value != u"null")
            query.insert(QString::fromLatin1(key), value);
    };
    // One vmess member may feed several keys, as "path" does for path, seed and service name. This
    // does no harm because each network's branch reads just the keys it needs.
    put("path", "path");
    put("host", "host");
    put("headertype", "type");
    put("seed", "path");
    const Json *path = jsonMember(vmess, "path");
    // A present "path" wins even when it is blank, in which case no service name is put;
    // "serviceName" is read only when "path" is absent or null.
    put("servicename", path && !path->is_null() ? "path" : "serviceName");
    put("mode", "type");
    put("authority", "authority");
    applyXrayShareTransportFromQuery(streamSettings, query, serverAddress);
}

} // namespace mirvo
