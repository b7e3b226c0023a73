/*
 * Describes the servers a speed test measures against and interprets what they answer. A source is
 * a set of URL texts, in which "{r}" marks the place for a number, plus the format in which its
 * server reports the caller's address. Cloudflare and LibreSpeed have fixed paths on a host the
 * settings may replace. Yandex starts with the address of its probe list, and the fetched list is
 * then parsed into a source with the real URLs. Address texts pass one strict literal check, on
 * which the tunnel decision relies too.
 */
#include "features/v41/speedtest41_controller/speedtest41_source.h"

#include "core/json.h"
#include "data/settings_store.h"

#include <QHostAddress>
#include <QUrlQuery>

#include <arpa/inet.h>

#include <exception>

namespace mirvo {

namespace {

const QString kCloudflareHost = QStringLiteral("speed.cloudflare.com");
const QString kLibrespeedHost = QStringLiteral("librespeed.org");
const QString kYandexHost = QStringLiteral("yandex.ru");
const QString kYandexIpHost = QStringLiteral("ipv4-internet.yandex.net");

QString hostSetting(const char *key, const QString &fallback)
{
    try {
        const QString host = SettingsStore::instance().getString(QLatin1String(key)).value_or(QString()).trimmed();
        if (!host.isEmpty())
            return host;
    } catch (const std::exception &) {
    }
    return fallback;
}

// An address literal exactly as the system's parser takes it: "1.2.3" or "01.2.3.4" are not.
std::optional<QHostAddress> ipLiteral(const QString &text)
{
    // toLatin1 replaces characters it cannot hold, so comparing the round trip with the input
    // rejects texts that were altered on the way.
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || QString::fromLatin1(bytes) != text)
        return std::nullopt;
    // Sixteen bytes fit an IPv6 address; the IPv4 form fills only the first four.
    quint8 buffer[16];
    if (::inet_pton(AF_INET, bytes.constData(), buffer) == 1)
        return QHostAddress(text);
    if (::inet_pton(AF_INET6, bytes.constData(), buffer) == 1)
        return QHostAddress(buffer);
    return std::nullopt;
}

bool isPrivateIpv4(const QHostAddress &address)
{
    for (const auto &[network, prefix] : {std::pair {"0.0.0.0", 8}, std::pair {"10.0.0.0", 8}, std::pair {"100.64.0.0", 10},
             std::pair {"172.16.0.0", 12}, std::pair {"192.168.0.0", 16}})
        if (address.isInSubnet(QHostAddress(QLatin1String(network)), prefix))
            return true;
    return false;
}

// Compares parsed addresses, so two spellings of one IPv6 address are equal. A missing address
// equals nothing, and an IPv4 address does not match its IPv6-mapped form.
bool sameAddress(const QHostAddress &a, const std::optional<QHostAddress> &b)
{
    return b && a.protocol() == b->protocol() && a.isEqual(*b, QHostAddress::StrictConversion);
}

std::optional<QString> literalOrNothing(const QString &text)
{
    return ipLiteral(text) ? std::optional<QString>(text) : std::nullopt;
}

// The https URLs of a probe-list section, in order.
QList<QUrl> probeUrls(const Json &root, const char *section)
{
    QList<QUrl> urls;
    const Json *probes = jsonMember(root, section) ? jsonMember(*jsonMember(root, section), "probes") : nullptr;
    if (!probes || !probes->is_array())
        return urls;
    for (const Json &probe : *probes) {
        const Json *url = jsonMember(probe, "url");
        if (!url || !url->is_string())
            continue;
        // Strict mode makes a malformed URL invalid instead of repairing it, so it is skipped like
        // a probe with another scheme.
        const QUrl parsed(fromStdString(url->get_ref<const std::string &>()), QUrl::StrictMode);
        if (parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            urls.append(parsed);
    }
    return urls;
}

// Keeps the download's host and the path before "/probes/": "/x/probes/1/50mb" becomes
// "/x/upload-ws". The caller passes only paths that contain "/probes/"; without it indexOf gives
// -1 and left would keep the whole path.
QString uploadSocketUrl(const QUrl &download, const QString &mid)
{
    QUrl socket;
    socket.setScheme(QStringLiteral("wss"));
    socket.setHost(download.host());
    const QString path = download.path();
    socket.setPath(path.left(path.indexOf(QLatin1String("/probes/"))) + QStringLiteral("/upload-ws"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mid"), mid);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("upload"));
    query.addQueryItem(QStringLiteral("duration"), QStringLiteral("10"));
    socket.setQuery(query);
    return socket.toString(QUrl::FullyEncoded);
}

} // namespace

QUrl Speedtest41Source::uri(const QString &urlTemplate, qint64 number)
{
    // replace changes the text in place, hence the copy. A template without "{r}" comes out with
    // its text unchanged.
    QString text = urlTemplate;
    return QUrl(text.replace(QLatin1String("{r}"), QString::number(number)));
}

std::optional<QString> Speedtest41Source::parseIp(const QString &body) const
{
    switch (ipFormat) {
    case Speedtest41IpFormat::cloudflareTrace:
        for (const QString &line : body.split(u'\n')) {
            // The first "ip=" line decides: if its value is no address literal the answer is
            // nothing, and later lines are not tried.
            if (line.startsWith(QLatin1String("ip=")))
                return literalOrNothing(line.mid(3).trimmed());
        }
        return std::nullopt;
    case Speedtest41IpFormat::librespeedJson: {
        const std::optional<Json> decoded = parseJson(body);
        if (!decoded || !decoded->is_object())
            return std::nullopt;
        const QString processed = jsonMemberText(*decoded, "processedString").trimmed();
        qsizetype end = 0;
        while (end < processed.size() && !processed.at(end).isSpace())
            ++end;
        return literalOrNothing(processed.left(end));
    }
    case Speedtest41IpFormat::yandexJson:
        return speedtest41ParseEchoIp(body);
    }
    return std::nullopt;
}

// Ping and download use the same endpoint and differ in the bytes asked for, 0 against 25,000,000.
// The number put in for "{r}" keeps the URLs of separate requests distinct.
Speedtest41Source speedtest41CloudflareSource()
{
    const QString host = hostSetting(kSpeedtest41CloudflareHostKey, kCloudflareHost);
    const QString origin = QStringLiteral("https://") + host;
    return Speedtest41Source {
        .host = host,
        .label = QStringLiteral("Cloudflare"),
        .ipUrl = origin + QStringLiteral("/cdn-cgi/trace"),
        .pingUrl = origin + QStringLiteral("/__down?bytes=0&r={r}"),
        .downUrl = origin + QStringLiteral("/__down?bytes=25000000&r={r}"),
        .upUrl = origin + QStringLiteral("/__up?r={r}"),
        .ipFormat = Speedtest41IpFormat::cloudflareTrace,
    };
}

// Ping and upload share one endpoint here; only the download has its own.
Speedtest41Source speedtest41LibrespeedSource()
{
    const QString host = hostSetting(kSpeedtest41LibrespeedHostKey, kLibrespeedHost);
    const QString origin = QStringLiteral("https://") + host;
    return Speedtest41Source {
        .host = host,
        .label = QStringLiteral("LibreSpeed"),
        .ipUrl = origin + QStringLiteral("/backend/getIP.php"),
        .pingUrl = origin + QStringLiteral("/backend/empty.php?r={r}"),
        .downUrl = origin + QStringLiteral("/backend/garbage.php?ckSize=25&r={r}"),
        .upUrl = origin + QStringLiteral("/backend/empty.php?r={r}"),
        .ipFormat = Speedtest41IpFormat::librespeedJson,
    };
}

// For Yandex, pingUrl and downUrl both hold the probe list's address and no upload URL is set. The
// URLs to measure with come from speedtest41ParseYandexProbes.
Speedtest41Source speedtest41CoreSource(Speedtest41SourceKind kind)
{
    if (kind == Speedtest41SourceKind::cloudflare)
        return speedtest41CloudflareSource();
    const QString host = hostSetting(kSpeedtest41YandexHostKey, kYandexHost);
    const QString probes = QStringLiteral("https://") + host + QStringLiteral("/internet/api/v0/get-probes");
    return Speedtest41Source {
        .host = host,
        .label = QStringLiteral("Яндекс"),
        .ipUrl = speedtest41YandexIpUrl(),
        .pingUrl = probes,
        .downUrl = probes,
        .ipFormat = Speedtest41IpFormat::yandexJson,
    };
}

QString speedtest41YandexIpUrl()
{
    return QStringLiteral("https://") + hostSetting(kSpeedtest41YandexIpHostKey, kYandexIpHost) + QStringLiteral("/api/v0/ip");
}

// The time in "nocache" makes the URL differ between requests, so a cached list does not answer in
// place of a fresh one.
QString speedtest41YandexProbesUrl(qint64 ms)
{
    return QStringLiteral("https://") + hostSetting(kSpeedtest41YandexHostKey, kYandexHost)
        + QStringLiteral("/internet/api/v0/get-probes?nocache=") + QString::number(ms) + QStringLiteral("&from=internet");
}

// Needs at least one https ping URL and one https download whose path ends in "/50mb"; otherwise
// there is no source. Uploads are optional: without a "mid" text the source is still returned,
// with upWsUrls empty.
std::optional<Speedtest41Source> speedtest41ParseYandexProbes(const QString &text)
{
    const std::optional<Json> root = parseJsonObject(text);
    if (!root)
        return std::nullopt;
    const QList<QUrl> pings = probeUrls(*root, "latency");
    QList<QUrl> downloads;
    for (const QUrl &url : probeUrls(*root, "download"))
        if (url.path().endsWith(QLatin1String("/50mb")))
            downloads.append(url);
    if (pings.isEmpty() || downloads.isEmpty())
        return std::nullopt;

    Speedtest41Source source {
        .host = downloads.first().host(),
        .label = QStringLiteral("Яндекс"),
        .ipUrl = speedtest41YandexIpUrl(),
        .pingUrl = pings.first().toString(QUrl::FullyEncoded),
        .downUrl = downloads.first().toString(QUrl::FullyEncoded),
        .ipFormat = Speedtest41IpFormat::yandexJson,
    };
    // downUrls holds all the matching downloads, including the first, which is also downUrl.
    for (const QUrl &url : downloads)
        source.downUrls.append(url.toString(QUrl::FullyEncoded));
    const Json *mid = jsonMember(*root, "mid");
    if (mid && mid->is_string() && !mid->get_ref<const std::string &>().empty()) {
        for (const QUrl &url : downloads)
            if (url.path().contains(QLatin1String("/probes/")))
                source.upWsUrls.append(uploadSocketUrl(url, fromStdString(mid->get_ref<const std::string &>())));
    }
    return source;
}

// Accepts a bare JSON string or an object with an "ip" member; any other JSON leaves the candidate
// empty, which ipLiteral refuses.
std::optional<QString> speedtest41ParseEchoIp(const QString &text)
{
    const std::optional<Json> decoded = parseJson(text.trimmed());
    if (!decoded)
        return std::nullopt;
    QString candidate;
    if (decoded->is_string())
        candidate = fromStdString(decoded->get_ref<const std::string &>());
    else if (decoded->is_object())
        candidate = jsonMemberText(*decoded, "ip");
    candidate = candidate.trimmed();
    const std::optional<QHostAddress> address = ipLiteral(candidate);
    // Loopback, link-local, multicast and private IPv4 addresses are refused because they cannot
    // be the address a public server sees, so they would tell nothing about the route.
    if (!address || address->isLoopback() || address->isLinkLocal() || address->isMulticast())
        return std::nullopt;
    if (address->protocol() == QAbstractSocket::IPv4Protocol && isPrivateIpv4(*address))
        return std::nullopt;
    return candidate;
}

// Gives true when the echo equals the tunnel's exit or one of the node's addresses, and false only
// when a known exit of the same family differs. Anything else stays undecided: an IPv6 echo
// against an IPv4 exit proves nothing, as one tunnel can have an exit in each family.
std::optional<bool> speedtest41EchoViaTunnel(
    const QString &echo, const std::optional<QString> &tunnelExitIp, const QStringList &nodeAddresses)
{
    const std::optional<QHostAddress> address = ipLiteral(echo);
    if (!address)
        return std::nullopt;
    const std::optional<QHostAddress> exit = tunnelExitIp ? ipLiteral(*tunnelExitIp) : std::nullopt;
    if (sameAddress(*address, exit))
        return true;
    // Checked before the answer can become false, since traffic may leave by a node address other
    // than the known exit.
    for (const QString &node : nodeAddresses)
        if (sameAddress(*address, ipLiteral(node)))
            return true;
    if (exit && exit->protocol() == address->protocol())
        return false;
    return std::nullopt;
}

// Puts only the address family into the log text, not the address. A missing address and an
// unreadable one give the same word.
QString speedtest41FamilyLog(const std::optional<QString> &address)
{
    const std::optional<QHostAddress> parsed = address ? ipLiteral(*address) : std::nullopt;
    if (!parsed)
        return QStringLiteral("неизвестен");
    return parsed->protocol() == QAbstractSocket::IPv4Protocol ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
}

} // namespace mirvo
