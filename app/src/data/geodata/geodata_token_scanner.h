#pragma once

// Which geoip and geosite codes a subscription's configuration uses ("geoip:ru",
// "geosite:google", "ext:geoip.dat:ru"), so that the shipped lists can be cut down to them.

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

class GeodataTokens {
public:
    GeodataTokens() = default;
    GeodataTokens(QStringList site, QStringList ip);

    // Normalised codes (lower case, no leading "!", no "@" attribute), each once, in the order
    // first seen.
    const QStringList &site() const { return m_site; }
    const QStringList &ip() const { return m_ip; }

    bool isEmpty() const { return m_site.isEmpty() && m_ip.isEmpty(); }
    // "site:a,b|ip:c,d" with each kind's codes sorted: names the trimmed copies of the lists.
    QString fingerprint() const;
    // "GeodataTokens(site: {a, b}, ip: {c})", for diagnostics.
    QString toString() const;

    void addSite(const QString &code);
    void addIp(const QString &code);

    bool operator==(const GeodataTokens &) const = default;

private:
    QStringList m_site;
    QStringList m_ip;
};

// True when one of the texts names a geoip: or geosite: code (a plain text search, no JSON).
bool xrayConfigReferencesGeodata(const std::optional<QString> &dnsJson,
    const std::optional<QString> &profileContextJson, const std::optional<QString> &routingJson);

class GeodataTokenScanner {
public:
    // Codes from the routing rules, the DNS servers and the profile context's "routing" and
    // "dns"; unreadable texts add nothing.
    static GeodataTokens scan(const std::optional<QString> &dnsJson, const std::optional<QString> &profileContextJson,
        const std::optional<QString> &routingJson);

    // Trimmed, one leading "!" dropped, cut at "@", lower-cased.
    static QString normalizeCode(const QString &code);
};

} // namespace mirvo
