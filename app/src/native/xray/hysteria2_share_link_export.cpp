#include "native/xray/hysteria2_share_link.h"

#include "core/text_util.h"
#include "native/xray/share_link_encoding.h"

#include <QList>
#include <QPair>

namespace mirvo {

namespace {

QString _str(const Json *value)
{
    if (!value || value->is_null())
        return {};
    return trimText(jsonTextForm(*value));
}

QString _str(const Json &object, const char *key)
{
    return _str(jsonMember(object, key));
}

const Json &_map(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    const Json *member = jsonMember(object, key);
    return member && member->is_object() ? *member : empty;
}

std::optional<qint64> _int(const Json *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto whole = jsonInteger(*value))
        return whole;
    return parseDecimalInteger(jsonTextForm(*value));
}

bool isTrue(const Json *value)
{
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    const QString text = _str(value);
    return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1";
}

// finalmask.quicParams.udpHop.ports, when every step is an object.
QString hopPorts(const Json &stream)
{
    const Json *step = jsonMember(stream, "finalmask");
    for (const char *key : {"quicParams", "udpHop"}) {
        if (!step || !step->is_object())
            return {};
        step = jsonMember(*step, key);
    }
    if (!step || !step->is_object())
        return {};
    return _str(*step, "ports");
}

} // namespace

std::optional<QString> Hysteria2ShareLink::fromProxyOutbound(const Json &outbound, const QString &remark)
{
    if (!outbound.is_object())
        return std::nullopt;
    const QString protocol = _str(outbound, "protocol").toLower();
    if (protocol != u"hysteria" && protocol != u"hysteria2")
        return std::nullopt;

    const Json &settings = _map(outbound, "settings");
    const Json &stream = _map(outbound, "streamSettings");
    const Json &hysteria = _map(stream, "hysteriaSettings");
    const Json &tls = _map(stream, "tlsSettings");

    QString auth = _str(hysteria, "auth");
    if (auth.isEmpty())
        auth = _str(settings, "auth");
    if (auth.isEmpty())
        auth = _str(settings, "password");
    if (auth.isEmpty())
        return std::nullopt;

    QString address = _str(settings, "address");
    if (address.isEmpty())
        address = _str(settings, "server");
    if (address.isEmpty())
        return std::nullopt;
    const qint64 port = _int(jsonMember(settings, "port")).value_or(443);
    const QString hop = hopPorts(stream);

    QList<QPair<QString, QString>> query;
    const QString serverName = _str(tls, "serverName");
    if (!serverName.isEmpty() && serverName != address)
        query.append({QStringLiteral("sni"), serverName});
    if (isTrue(jsonMember(tls, "allowInsecure")))
        query.append({QStringLiteral("insecure"), QStringLiteral("1")});
    const QString fingerprint = _str(tls, "fingerprint");
    if (!fingerprint.isEmpty() && fingerprint.compare(u"chrome", Qt::CaseInsensitive) != 0)
        query.append({QStringLiteral("fp"), fingerprint});
    const QString pin = _str(tls, "pinnedPeerCertSha256").remove(u':');
    if (!pin.isEmpty())
        query.append({QStringLiteral("pinSHA256"), pin});
    const QString ech = _str(tls, "echConfigList");
    if (!ech.isEmpty())
        query.append({QStringLiteral("ech"), ech});
    const Json &finalmask = _map(stream, "finalmask");
    const Json *udp = jsonMember(finalmask, "udp");
    if (udp && udp->is_array() && !udp->empty() && udp->front().is_object()
        && _str(udp->front(), "type").compare(u"salamander", Qt::CaseInsensitive) == 0) {
        const Json &obfs = _map(udp->front(), "settings");
        query.append({QStringLiteral("obfs"),
            _str(obfs, "packetSize").isEmpty() ? QStringLiteral("salamander") : QStringLiteral("gecko")});
        const QString password = _str(obfs, "password");
        if (!password.isEmpty())
            query.append({QStringLiteral("obfs-password"), password});
    }

    QString link = QStringLiteral("hysteria2://") + encodeUriComponent(auth) + u'@';
    link += address.contains(u':') ? u'[' + address + u']' : address;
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
