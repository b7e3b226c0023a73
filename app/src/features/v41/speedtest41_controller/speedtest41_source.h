#pragma once

// The public services a speed test measures against, and what the test reads from them: the
// Cloudflare and LibreSpeed sources, the Yandex meter's probe list, the public-address echoes
// and whether an echoed address shows the traffic went through the tunnel. Pure functions over
// texts; the requests themselves are the transport's.

#include "features/v41/speedtest41_controller/speedtest41_result.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace mirvo {

// How to read the answer of a source's address echo.
enum class Speedtest41IpFormat { cloudflareTrace, librespeedJson, yandexJson };

struct Speedtest41Source {
    QString host;
    QString label; // shown to the user, written to logs and results
    QString ipUrl;
    QString pingUrl;
    QString downUrl;
    QStringList downUrls = {}; // taken by the streams in turn instead of downUrl when not empty
    std::optional<QString> upUrl = {}; // HTTP POST
    QStringList upWsUrls = {}; // taken by the streams in turn when there is no upUrl
    Speedtest41IpFormat ipFormat = Speedtest41IpFormat::cloudflareTrace;

    // The template with every "{r}" replaced by the request number.
    static QUrl uri(const QString &urlTemplate, qint64 number);
    bool canUpload() const { return upUrl.has_value() || !upWsUrls.isEmpty(); }
    // The exit address in an answer of ipUrl, read by ipFormat; nothing when there is none.
    std::optional<QString> parseIp(const QString &body) const;

    bool operator==(const Speedtest41Source &) const = default;
};

// The hosts of the services are settings (a host may carry a port, "127.0.0.1:8443"); these
// keys hold them, and an absent or blank value means the service's public host.
inline constexpr auto kSpeedtest41CloudflareHostKey = "speedtest41_cloudflare_host_v1";
inline constexpr auto kSpeedtest41LibrespeedHostKey = "speedtest41_librespeed_host_v1";
inline constexpr auto kSpeedtest41YandexHostKey = "speedtest41_yandex_host_v1";
inline constexpr auto kSpeedtest41YandexIpHostKey = "speedtest41_yandex_ip_host_v1";

// The built-in HTTP sources, in the order a test tries them.
Speedtest41Source speedtest41CloudflareSource();
Speedtest41Source speedtest41LibrespeedSource();

// The description of a core run's source: the label and kind only, the core measures by itself.
Speedtest41Source speedtest41CoreSource(Speedtest41SourceKind kind);

// The Yandex meter's IPv4 echo ("https://<echo host>/api/v0/ip").
QString speedtest41YandexIpUrl();
// The probe list for a wall-clock value in milliseconds.
QString speedtest41YandexProbesUrl(qint64 ms);
// The Yandex source a probe list describes; nothing without https latency probes and "/50mb"
// download probes. Upload goes over WebSocket and needs the list's "mid".
std::optional<Speedtest41Source> speedtest41ParseYandexProbes(const QString &text);

// The public address in an echo answer (a JSON text or an object with "ip"); nothing for
// anything else and for private, loopback, link-local and multicast addresses.
std::optional<QString> speedtest41ParseEchoIp(const QString &text);

// Whether an echoed address shows the traffic left through the node: true when it equals the
// tunnel's exit address or one of the node's addresses, false when it differs from an exit
// address of its family, nothing when this cannot be told.
std::optional<bool> speedtest41EchoViaTunnel(
    const QString &echo, const std::optional<QString> &tunnelExitIp, const QStringList &nodeAddresses);

// "IPv4", "IPv6" or "неизвестен".
QString speedtest41FamilyLog(const std::optional<QString> &address);

} // namespace mirvo
