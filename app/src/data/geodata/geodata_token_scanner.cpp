/*
 * Turns up to three optional JSON texts into one set of geoip and geosite codes. The scan decodes
 * each text and feeds its rules and DNS servers to a single collector, whose token set drops
 * repeats. Routing goes first, then DNS, then the profile context, and this order decides the
 * order of the resulting lists. Codes pass through one normalising step before they are stored, so
 * different spellings of a code meet as one entry. A separate yes-or-no check searches the raw
 * texts without decoding them.
 */
#include "data/geodata/geodata_token_scanner.h"

#include "core/json.h"
#include "core/text_util.h"

#include <QRegularExpression>

#include <algorithm>

namespace mirvo {

namespace {

const QRegularExpression &tokenRe()
{
    static const QRegularExpression re(
        QStringLiteral("^(geoip|geosite):(.+)$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &extRe()
{
    // The file name ends at the first colon after "ext:", so "ext:geoip.dat:ru" gives "geoip.dat"
    // and "ru".
    static const QRegularExpression re(QStringLiteral("^ext:([^:]+):(.+)$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Sorts its own copy, so the caller's list keeps its first-seen order.
QString joinedSorted(QStringList codes)
{
    std::sort(codes.begin(), codes.end());
    return codes.join(QLatin1Char(','));
}

class Collector {
public:
    GeodataTokens tokens;

    void addToken(const QString &value)
    {
        // Both expressions are anchored at the start, so leading blanks would otherwise prevent a
        // match.
        const QString text = trimText(value);
        if (text.isEmpty())
            return;
        const QRegularExpressionMatch ext = extRe().match(text);
        if (ext.hasMatch()) {
            const QString file = ext.captured(1).toLower();
            const QString code = GeodataTokenScanner::normalizeCode(ext.captured(2));
            if (code.isEmpty())
                return;
            // The file name alone decides the kind: "my-geoip.dat" counts as geoip, and a name
            // with neither word adds nothing.
            if (file.contains(QLatin1String("geoip")))
                tokens.addIp(code);
            else if (file.contains(QLatin1String("geosite")))
                tokens.addSite(code);
            return;
        }
        const QRegularExpressionMatch token = tokenRe().match(text);
        if (!token.hasMatch())
            return;
        const QString code = GeodataTokenScanner::normalizeCode(token.captured(2));
        if (code.isEmpty())
            return;
        // The capture keeps the spelling of the input. Without lowering it, "GEOIP:ru" would land
        // among the site codes.
        if (token.captured(1).toLower() == QLatin1String("geoip"))
            tokens.addIp(code);
        else
            tokens.addSite(code);
    }

    // A list gives each element's text form, a text itself; anything else nothing.
    void addValues(const Json *value)
    {
        if (!value)
            return;
        if (value->is_array()) {
            for (const Json &element : *value)
                addToken(jsonTextForm(element));
        } else if (value->is_string()) {
            addToken(jsonTextForm(*value));
        }
    }

    // Accepts null or a value of another type and adds nothing, so callers can pass a member
    // lookup straight in.
    void scanRules(const Json *rules)
    {
        if (!rules || !rules->is_array())
            return;
        for (const Json &rule : *rules) {
            if (!rule.is_object())
                continue;
            // Plain domains and addresses in these lists fail both patterns in addToken and are
            // skipped.
            for (const char *key : {"domain", "domains", "ip"})
                addValues(jsonMember(rule, key));
            // Source codes carry no prefix: they are geoip codes as they stand.
            const Json *source = jsonMember(rule, "sourceGeoip");
            if (!source)
                continue;
            if (source->is_array()) {
                for (const Json &element : *source)
                    addSourceCode(jsonTextForm(element));
            } else if (source->is_string()) {
                addSourceCode(jsonTextForm(*source));
            }
        }
    }

    void scanDns(const Json *dns)
    {
        if (!dns || !dns->is_object())
            return;
        const Json *servers = jsonMember(*dns, "servers");
        if (!servers || !servers->is_array())
            return;
        for (const Json &server : *servers) {
            if (!server.is_object())
                continue;
            for (const char *key : {"domains", "expectIPs", "expectedIPs"})
                addValues(jsonMember(server, key));
        }
    }

private:
    void addSourceCode(const QString &value)
    {
        const QString code = GeodataTokenScanner::normalizeCode(value);
        if (!code.isEmpty())
            tokens.addIp(code);
    }
};

std::optional<Json> decodeObject(const std::optional<QString> &text)
{
    // Blank text counts as absent and never reaches the parser.
    if (!text || trimText(*text).isEmpty())
        return std::nullopt;
    return parseJsonObject(*text);
}

} // namespace

// Goes through the add methods so that repeats collapse: a, b, a becomes a, b. Codes are not
// normalised here.
GeodataTokens::GeodataTokens(QStringList site, QStringList ip)
{
    for (const QString &code : site)
        addSite(code);
    for (const QString &code : ip)
        addIp(code);
}

// The comparison is case-sensitive, so "RU" and "ru" would be two entries unless the caller
// normalises first.
void GeodataTokens::addSite(const QString &code)
{
    if (!m_site.contains(code))
        m_site.append(code);
}

void GeodataTokens::addIp(const QString &code)
{
    if (!m_ip.contains(code))
        m_ip.append(code);
}

// Sorting makes the result independent of the order found: sites b, a and a, b both give
// "site:a,b|ip:", although two such objects compare unequal.
QString GeodataTokens::fingerprint() const
{
    return QStringLiteral("site:") + joinedSorted(m_site) + QStringLiteral("|ip:") + joinedSorted(m_ip);
}

QString GeodataTokens::toString() const
{
    return QStringLiteral("GeodataTokens(site: {%1}, ip: {%2})")
        .arg(m_site.join(QStringLiteral(", ")), m_ip.join(QStringLiteral(", ")));
}

bool xrayConfigReferencesGeodata(const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson)
{
    // The word must open the text or follow a blank, quote, opening bracket or comma, so
    // "mygeoip:ru" does not count.
    const QRegularExpression reference(QStringLiteral(R"((?:^|[\s"\[{(,])(geoip|geosite):)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    for (const auto *text : {&routingJson, &dnsJson, &profileContextJson}) {
        if (!*text)
            continue;
        const QString trimmed = trimText(**text);
        if (!trimmed.isEmpty() && reference.match(trimmed).hasMatch())
            return true;
    }
    return false;
}

GeodataTokens GeodataTokenScanner::scan(const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson)
{
    Collector collector;
    if (const auto routing = decodeObject(routingJson))
        collector.scanRules(jsonMember(*routing, "rules"));
    if (const auto dns = decodeObject(dnsJson))
        collector.scanDns(&*dns);
    if (const auto context = decodeObject(profileContextJson)) {
        const Json *routing = jsonMember(*context, "routing");
        // scanRules checks only the rules list itself, so the object around it has to be checked
        // before its member is looked up.
        if (routing && routing->is_object())
            collector.scanRules(jsonMember(*routing, "rules"));
        collector.scanDns(jsonMember(*context, "dns"));
    }
    return collector.tokens;
}

QString GeodataTokenScanner::normalizeCode(const QString &code)
{
    QString text = trimText(code);
    if (text.startsWith(QLatin1Char('!')))
        text.remove(0, 1);
    // Searching from the second character keeps a text whose only "@" comes first: "@cn" stays
    // whole, while "google@ads" becomes "google".
    if (text.indexOf(QLatin1Char('@'), 1) > 0)
        text.truncate(text.indexOf(QLatin1Char('@')));
    // The second trim removes blanks exposed by the cuts, as in "! ru" or "google @ads". A lone
    // "!" ends up empty, which the collector drops.
    return trimText(text.toLower());
}

} // namespace mirvo
