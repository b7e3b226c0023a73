/*
 * Writes a hysteria outbound back as a link: it checks the protocol, requires auth and address,
 * gathers the optional query pairs and then joins everything. Pairs are collected as plain text
 * and encoded once at the end. Server name, fingerprint and the insecure flag are left out where
 * the import would fill in the same value by default.
 */
#include "native/xray/hysteria2_share_link.h"

#include "core/text_util.h"
#include "native/xray/share_link_encoding.h"
#include "native/xray/share_link_text.h"

#include <QList>
#include <QPair>

namespace mirvo {

namespace {

// finalmask.quicParams.udpHop.ports, when every step is an object.
QString hopPorts(const Json &stream)
{
    // Each round checks the current step before going one level down; a gap anywhere gives empty
    // text, and the link then carries the single port.
    const Json *step = jsonMember(stream, "finalmask");
    for (const char *key : {"quicParams", "udpHop"}) {
        if (!step || !step->is_object())
            return {};
        step = jsonMember(*step, key);
    }
    if (!step || !step->is_object())
        return {};
    return exportText(*step, "ports");
}

} // namespace

std::optional<QString> Hysteria2ShareLink::fromProxyOutbound(const Json &outbound, const QString &remark)
{
    if (!outbound.is_object())
        return std::nullopt;
    const QString protocol = exportText(outbound, "protocol").toLower();
    if (protocol != u"hysteria" && protocol != u"hysteria2")
        return std::nullopt;

    // Missing sections read as empty objects, so the lookups below need no presence checks of
    // their own.
    const Json &settings = objectMemberOrEmpty(outbound, "settings");
    const Json &stream = objectMemberOrEmpty(outbound, "streamSettings");
    const Json &hysteria = objectMemberOrEmpty(stream, "hysteriaSettings");
    const Json &tls = objectMemberOrEmpty(stream, "tlsSettings");

    // The first non-empty text wins, beginning with the place where the import stores it.
    QString auth = exportText(hysteria, "auth");
    if (auth.isEmpty())
        auth = exportText(settings, "auth");
    if (auth.isEmpty())
        auth = exportText(settings, "password");
    if (auth.isEmpty())
        return std::nullopt;

    QString address = exportText(settings, "address");
    if (address.isEmpty())
        address = exportText(settings, "server");
    if (address.isEmpty())
        return std::nullopt;
    const qint64 port = exportInteger(jsonMember(settings, "port")).value_or(443);
    const QString hop = hopPorts(stream);

    QList<QPair<QString, QString>> query;
    const QString serverName = exportText(tls, "serverName");
    // The import falls back to the host for the server name, so an equal one would be redundant.
    if (!serverName.isEmpty() && serverName != address)
        query.append({QStringLiteral("sni"), serverName});
    if (exportFlag(jsonMember(tls, "allowInsecure")))
        query.append({QStringLiteral("insecure"), QStringLiteral("1")});
    // "chrome" in any letter case is the import's default and is not written.
    const QString fingerprint = exportText(tls, "fingerprint");
    if (!fingerprint.isEmpty() && fingerprint.compare(u"chrome", Qt::CaseInsensitive) != 0)
        query.append({QStringLiteral("fp"), fingerprint});
    // Colons are dropped as in the import, so a pin keeps its form on a round trip.
    const QString pin = exportText(tls, "pinnedPeerCertSha256").remove(u':');
    if (!pin.isEmpty())
        query.append({QStringLiteral("pinSHA256"), pin});
    const QString ech = exportText(tls, "echConfigList");
    if (!ech.isEmpty())
        query.append({QStringLiteral("ech"), ech});
    const Json &finalmask = objectMemberOrEmpty(stream, "finalmask");
    const Json *udp = jsonMember(finalmask, "udp");
    // Only the first UDP mask is looked at, and only if it is salamander; others do not appear in
    // the link.
    if (udp && udp->is_array() && !udp->empty() && udp->front().is_object()
        && exportText(udp->front(), "type").compare(u"salamander", Qt::CaseInsensitive) == 0) {
        const Json &obfs = objectMemberOrEmpty(udp->front(), "settings");
        // Any packet size marks gecko. The size itself is not written; the import sets its own
        // fixed one.
        query.append({QStringLiteral("obfs"),
            exportText(obfs, "packetSize").isEmpty() ? QStringLiteral("salamander") : QStringLiteral("gecko")});
        const QString password = exportText(obfs, "password");
        if (!password.isEmpty())
            query.append({QStringLiteral("obfs-password"), password});
    }

    QString link = QStringLiteral("hysteria2://") + encodeUriComponent(auth) + u'@';
    // A colon means an IPv6 literal, which needs brackets to keep its colons apart from the port:
    // "2001:db8::1" becomes "[2001:db8::1]".
    link += address.contains(u':') ? u'[' + address + u']' : encodeShareRegName(address);
    // A hop list takes the place of the port. From "443,5000-6000" the import reads 443 as the
    // port again.
    link += u':' + (hop.isEmpty() ? QString::number(port) : hop);
    if (!query.isEmpty()) {
        QStringList pairs;
        for (const auto &[key, value] : query)
            pairs << encodeShareQueryComponent(key) + u'=' + encodeShareQueryComponent(value);
        link += u'?' + pairs.join(u'&');
    }
    const QString fragment = trimText(remark);
    if (!fragment.isEmpty())
        link += u'#' + encodeUriComponent(fragment);
    return link;
}

} // namespace mirvo
