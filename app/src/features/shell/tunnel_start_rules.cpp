/*
 * Holds stateless rules for a tunnel start and for the connectivity texts. The fallback tag comes
 * from joining two sources: ping results, keyed by server raw, are first reduced to the best
 * latency per endpoint, and the balancer's candidates are then looked up by that same endpoint
 * key. The remaining functions turn a policy or a probe result into the value to pass on or show.
 */
#include "features/shell/tunnel_start_rules.h"

#include "core/json.h"
#include "core/text_util.h"

#include <QHash>

namespace mirvo {

namespace {

QString endpointKey(const QString &host, qint64 port)
{
    return host + u':' + QString::number(port);
}

// Best latency per "host:port" over every server with a non-negative measurement.
QHash<QString, int> bestLatencyPerEndpoint(const QList<SubscriptionServer> &servers, const PingMsByRaw &pingMsByRaw)
{
    QHash<QString, int> best;
    for (const auto &server : servers) {
        // The trimmed raw is tried first, then the raw as stored. Only a missing or empty entry
        // leads to the second lookup; a negative value under the trimmed key is kept and drops the
        // server just below.
        std::optional<int> ms = pingMsByRaw.value(trimText(server.raw));
        if (!ms)
            ms = pingMsByRaw.value(server.raw);
        if (!ms || *ms < 0)
            continue;
        // A server without a port is keyed as "host:0", so it matches only a candidate whose port
        // is 0.
        const QString key = endpointKey(server.host, server.port.value_or(0));
        const auto it = best.constFind(key);
        if (it == best.cend() || *ms < *it)
            best.insert(key, *ms);
    }
    return best;
}

// The trimmed "tag" of an outbound. Text that is no object, a tag that is not a string, a blank
// tag and a thrown standard exception all give none, so one bad candidate does not end the search.
std::optional<QString> outboundTag(const QString &outboundJson)
{
    try {
        const auto object = parseJsonObject(outboundJson);
        if (!object)
            return std::nullopt;
        const auto it = object->find("tag");
        if (it == object->end() || !it->is_string())
            return std::nullopt;
        const QString tag = trimText(fromStdString(it->get<std::string>()));
        return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> balancerFallbackTagForRaw(
    const QList<SubscriptionServer> &servers, const PingMsByRaw &pingMsByRaw, const QString &raw)
{
    const SubscriptionServer *server = nullptr;
    for (const auto &candidate : servers) {
        if (candidate.raw == raw) {
            server = &candidate;
            break;
        }
    }
    if (!server || !server->profile->balancerCandidates || !server->profile->balancerCandidateRaws)
        return std::nullopt;
    const auto &endpoints = *server->profile->balancerCandidates;
    const auto &outbounds = *server->profile->balancerCandidateRaws;
    if (endpoints.isEmpty() || outbounds.isEmpty())
        return std::nullopt;
    const QHash<QString, int> latency = bestLatencyPerEndpoint(servers, pingMsByRaw);
    if (latency.isEmpty())
        return std::nullopt;

    std::optional<int> bestMs;
    std::optional<QString> bestTag;
    // Endpoint k and outbound k describe the same candidate, so the loop stops at the end of the
    // shorter list.
    for (qsizetype k = 0; k < std::min(endpoints.size(), outbounds.size()); ++k) {
        const auto it = latency.constFind(endpointKey(endpoints[k].host, endpoints[k].port));
        // Only a strictly lower latency replaces the best one, which keeps the earlier candidate
        // on a tie.
        if (it == latency.cend() || (bestMs && *it >= *bestMs))
            continue;
        // The best latency is updated only after a tag is found. With 40 ms untagged, then 60 ms
        // and 60 ms tagged, the first 60 ms candidate wins; setting it earlier would let the
        // untagged one block both.
        const auto tag = outboundTag(outbounds[k]);
        if (!tag)
            continue;
        bestMs = *it;
        bestTag = tag;
    }
    return bestTag;
}

std::optional<QString> muxConfigJsonForStart(XrayMuxPolicy policy, const QString &editorText)
{
    if (policy != XrayMuxPolicy::on)
        return std::nullopt;
    const QString text = trimText(editorText);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString vpnConnectivityErrorText(const QString &code, bool russian)
{
    struct Row {
        const char *code;
        const char *english;
        const char *russian;
    };
    static const Row kRows[] = {
        {"tls", "TLS error", "ошибка TLS"},
        {"timeout", "timeout", "таймаут"},
        {"broken", "connection broken", "обрыв соединения"},
        {"unreachable", "host unreachable", "узел недоступен"},
        {"refused", "connection refused", "отказ в подключении"},
        {"dns", "DNS or hostname error", "ошибка имени узла или DNS"},
        {"host", "bad host address", "неверный адрес узла"},
        {"no_reply", "no reply", "нет ответа"},
        {"cancelled", "check cancelled", "проверка прервана"},
        {"channel", "internal check error", "внутренняя ошибка проверки"},
        {"unsupported", "mode not supported on device", "режим недоступен на устройстве"},
    };
    for (const auto &row : kRows) {
        if (code == QLatin1String(row.code))
            return QString::fromUtf8(russian ? row.russian : row.english);
    }
    // Codes outside the table, "unknown" among them, get this general text.
    return russian ? QStringLiteral("ошибка соединения") : QStringLiteral("connection error");
}

QString vpnConnectivityHuman(const ConnectivityLatencyResult &result, bool russian)
{
    // Zero is a valid latency and shows as "0 ms"; a negative one falls through to the error text.
    if (result.ms && *result.ms >= 0)
        return QString::number(*result.ms) + (russian ? QStringLiteral(" мс") : QStringLiteral(" ms"));
    const QString code = result.error.value_or(QString());
    return vpnConnectivityErrorText(code.isEmpty() ? QStringLiteral("unknown") : code, russian);
}

} // namespace mirvo
