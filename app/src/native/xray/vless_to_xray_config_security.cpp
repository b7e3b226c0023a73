#include "native/xray/vless_to_xray_config.h"

#include "core/text_util.h"
#include "native/xray/share_link_text.h"
#include "native/xray_config_builder.h"

namespace mirvo {

namespace {

QString serverNameOf(const ShareQueryMap &query, const QStringList &keys, const QString &serverAddress)
{
    return XrayConfigBuilder::_firstQuery(query, keys).value_or(serverAddress);
}

QString fingerprintOf(const ShareQueryMap &query)
{
    const QString fp = query.value(QStringLiteral("fp"));
    return fp.isEmpty() ? QStringLiteral("chrome") : fp;
}

bool allowInsecureOf(const ShareQueryMap &query)
{
    const QString value = query.value(QStringLiteral("allowinsecure"));
    return value == u"1" || value.toLower() == u"true";
}

Json tlsBase(const ShareQueryMap &query, const QString &serverAddress)
{
    Json tls = Json::object();
    tls["serverName"] = toStdString(serverNameOf(
        query, {QStringLiteral("sni"), QStringLiteral("servername"), QStringLiteral("peer")}, serverAddress));
    tls["fingerprint"] = toStdString(fingerprintOf(query));
    tls["allowInsecure"] = allowInsecureOf(query);
    return tls;
}

// The first short id of a comma list, as the core accepts exactly one.
QString canonicalShortId(const QString &text)
{
    QString shortId = trimText(text).toLower();
    const qsizetype comma = shortId.indexOf(u',');
    if (comma >= 0)
        shortId = trimText(QStringView(shortId).left(comma)).toLower();
    return shortId;
}

} // namespace

Json VlessToXrayConfig::buildTlsSettings(const ShareQueryMap &query, const QString &serverAddress)
{
    Json tls = tlsBase(query, serverAddress);
    const QString alpn = query.value(QStringLiteral("alpn"));
    if (!trimText(alpn).isEmpty())
        tls["alpn"] = jsonStringList(splitCommaList(alpn));
    return tls;
}

Json VlessToXrayConfig::_trojanTlsSettings(const ShareQueryMap &query, const QString &serverAddress)
{
    return tlsBase(query, serverAddress);
}

Json VlessToXrayConfig::buildRealitySettings(
    const ShareQueryMap &query, const QString &serverAddress, ShareLinkFlavour flavour)
{
    const auto publicKey = XrayConfigBuilder::_firstQuery(query, {QStringLiteral("pbk"), QStringLiteral("publickey")});
    if (!publicKey)
        throwShareLinkRefusal(flavour, QStringLiteral("reality: pbk required"));
    const QString shortId
        = XrayConfigBuilder::_firstQuery(query, {QStringLiteral("sid"), QStringLiteral("shortid")}).value_or(QString());
    const bool tunnel = flavour == ShareLinkFlavour::Tunnel;

    Json reality = Json::object();
    reality["show"] = false;
    reality["serverName"] = toStdString(serverNameOf(query,
        {QStringLiteral("sni"), QStringLiteral("servername"), QStringLiteral("peer"), QStringLiteral("host")},
        serverAddress));
    reality["fingerprint"] = toStdString(fingerprintOf(query));
    reality["publicKey"] = toStdString(tunnel ? withoutWhitespace(*publicKey) : *publicKey);
    reality["shortId"] = toStdString(tunnel ? canonicalShortId(shortId) : shortId);
    const QString spiderX = query.value(QStringLiteral("spx"));
    reality["spiderX"] = toStdString(spiderX.isEmpty() ? QStringLiteral("/") : spiderX);
    const QString dest = trimmedQueryValue(query, QStringLiteral("dest"));
    if (!dest.isEmpty())
        reality["dest"] = toStdString(dest);
    return reality;
}

void VlessToXrayConfig::normalizeRealityInOutbound(Json &outbound)
{
    if (!outbound.is_object())
        return;
    auto stream = outbound.find("streamSettings");
    if (stream == outbound.end() || !stream->is_object())
        return;
    if (jsonMemberText(*stream, "security").toLower() != u"reality")
        return;
    auto settingsIt = stream->find("realitySettings");
    if (settingsIt == stream->end() || !settingsIt->is_object())
        return;
    Json &reality = *settingsIt;

    QString serverName = trimText(jsonMemberText(reality, "serverName"));
    if (serverName.isEmpty()) {
        const Json *names = jsonMember(reality, "serverNames");
        if (names && names->is_array() && !names->empty() && !names->front().is_null())
            serverName = trimText(jsonTextForm(names->front()));
    }
    if (!serverName.isEmpty())
        reality["serverName"] = toStdString(serverName);
    reality.erase("serverNames");

    const QString publicKey = withoutWhitespace(trimText(jsonMemberText(reality, "publicKey")));
    if (!publicKey.isEmpty())
        reality["publicKey"] = toStdString(publicKey);

    reality["shortId"] = toStdString(canonicalShortId(jsonMemberText(reality, "shortId")));

    for (const char *key : {"fingerprint", "spiderX", "dest"}) {
        const QString value = trimText(jsonMemberText(reality, key));
        if (!value.isEmpty())
            reality[key] = toStdString(value);
    }
}

} // namespace mirvo
