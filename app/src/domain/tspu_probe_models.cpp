/*
 * Judges from probe measurements whether the path to a proxy node is cut, and words the findings
 * in Russian. An Xray config enters first: one outbound is picked from it and becomes a target for
 * the raw probe, a UDP mark or a reason to skip. Probe answers are read from JSON with defaults
 * for what is missing, and each attempt is then classified. The classes of the first two attempts
 * give the verdict, and the same classifiers choose the wording, so a changed threshold affects
 * both.
 */
#include "domain/tspu_probe_models.h"

#include "core/text_util.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace mirvo {

namespace {

// The pointer leads into the given object and is valid only as long as that object is.
const Json *objectMember(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_object() ? value : nullptr;
}

// A number member as an int (fractions cut), else the default.
int numberOr(const Json &object, const char *key, int fallback)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_number())
        return fallback;
    const std::optional<qint64> whole = jsonWhole(*value);
    return whole ? int(*whole) : fallback;
}

bool trueOnly(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Blank text becomes none, so the descriptions do not print empty brackets or an empty reason.
std::optional<QString> textOrNull(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = trimText(fromStdString(value->get<std::string>()));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One part stands without a number; two become "1) a; 2) b". The part is inserted last, so a
// percent sign in it is not taken for a placeholder.
QString numbered(const QStringList &parts)
{
    if (parts.size() < 2)
        return parts.join(QStringLiteral("; "));
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); ++i)
        out.append(QStringLiteral("%1) %2").arg(i + 1).arg(parts[i]));
    return out.join(QStringLiteral("; "));
}

// Needs at least one attempt, which the caller checks. Full gives ok; broken followed by broken or
// by a failed ping gives ban. A lone broken attempt stays unknown, as does one followed by a full
// download or an HTTP status.
std::optional<TspuVerdict> _udpVerdict(const QList<TspuProxyResult> &attempts)
{
    const TspuUdpAttempt first = classifyTspuUdpAttempt(attempts.first());
    if (first == TspuUdpAttempt::full)
        return TspuVerdict::ok;
    if (first == TspuUdpAttempt::broken && attempts.size() >= 2) {
        const TspuUdpAttempt second = classifyTspuUdpAttempt(attempts[1]);
        if (second == TspuUdpAttempt::full || second == TspuUdpAttempt::httpStatus)
            return TspuVerdict::unknown;
        return TspuVerdict::ban;
    }
    return TspuVerdict::unknown;
}

} // namespace

// A text value trimmed; anything else the empty text.
static QString _str(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_string() ? trimText(fromStdString(value->get<std::string>())) : QString();
}

// Tells a literal address from a host name by shape: four dotted groups of one to three digits.
static bool _isIpv4(const QString &text)
{
    static const QRegularExpression kIpv4(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    return kIpv4.match(trimText(text)).hasMatch();
}

// Only the first five members depend on the target. The 10 steps equal the default that
// TspuRawResult assumes for stepsTotal, and the 5 second connect timeout equals the 5000 ms named
// by describeTspuAttempt, so these should change together.
Json TspuTarget::toRequestJson() const
{
    return Json {{"ip", toStdString(ip)}, {"port", port}, {"sni", toStdString(sni)}, {"host", toStdString(host)},
        {"fingerprint", toStdString(fingerprint)}, {"steps", 10}, {"padBytes", 4000}, {"connectTimeoutSec", 5},
        {"minStepMs", 1500}, {"maxStepMs", 5000}};
}

// An empty answer gets stage "tcp" and is not silent, so it is classified as an error and not as a
// clean path.
TspuRawResult TspuRawResult::fromJson(const Json &a)
{
    TspuRawResult r;
    r.rttMs = numberOr(a, "rttMs", -1);
    r.stepTimeoutMs = numberOr(a, "stepTimeoutMs", 0);
    r.steps = numberOr(a, "steps", 0);
    r.stepsTotal = numberOr(a, "stepsTotal", 10);
    r.sentBytes = numberOr(a, "sentBytes", 0);
    r.recvBytes = numberOr(a, "recvBytes", 0);
    const Json *stage = jsonMember(a, "stage");
    r.stage = stage && stage->is_string() ? fromStdString(stage->get<std::string>()) : QStringLiteral("tcp");
    r.silent = trueOnly(a, "silent");
    r.err = textOrNull(a, "err");
    return r;
}

// A missing ping becomes -1, which classifies as a failed ping. The default expected size, 262144
// bytes, is shown as 256 КБ.
TspuProxyResult TspuProxyResult::fromJson(const Json &a)
{
    TspuProxyResult r;
    r.pingMs = numberOr(a, "pingMs", -1);
    r.pingErr = textOrNull(a, "pingErr");
    r.status = numberOr(a, "status", 0);
    r.bytes = numberOr(a, "bytes", 0);
    r.expected = numberOr(a, "expected", 262144);
    r.downloadMs = numberOr(a, "downloadMs", 0);
    r.stalled = trueOnly(a, "stalled");
    r.stallMs = numberOr(a, "stallMs", 0);
    r.err = textOrNull(a, "err");
    return r;
}

QString tspuEnumText(TspuAttempt value)
{
    // Indexed by the enumerator's number, so the names must stand in the order of the enum and
    // grow with it; the two tables below follow the same rule.
    static const char *const kNames[] = {"clean", "frozen", "silentEarly", "error"};
    return QStringLiteral("TspuAttempt.") + QLatin1String(kNames[int(value)]);
}

QString tspuEnumText(TspuUdpAttempt value)
{
    static const char *const kNames[] = {"pingFailed", "full", "httpStatus", "broken"};
    return QStringLiteral("TspuUdpAttempt.") + QLatin1String(kNames[int(value)]);
}

QString tspuEnumText(TspuVerdict value)
{
    static const char *const kNames[] = {"ok", "ban", "unknown"};
    return QStringLiteral("TspuVerdict.") + QLatin1String(kNames[int(value)]);
}

// A finished probe is clean even if it is also marked silent. Silence with exactly
// kTspuSilentEarlyBytes on the wire is already frozen, because the test is strict.
TspuAttempt classifyTspuAttempt(const TspuRawResult &r)
{
    if (r.stage == QLatin1String("done"))
        return TspuAttempt::clean;
    // Widened before adding, so that two large int counters cannot overflow.
    if (r.silent)
        return qint64(r.sentBytes) + r.recvBytes < kTspuSilentEarlyBytes ? TspuAttempt::silentEarly
                                                                          : TspuAttempt::frozen;
    return TspuAttempt::error;
}

// The order matters, since a failed ping outranks whatever the download reported. Status 200 with
// 100000 of 262144 bytes is broken, as is status 0 with no answer; 403 is an HTTP status.
TspuUdpAttempt classifyTspuUdpAttempt(const TspuProxyResult &r)
{
    if (r.pingMs < 0)
        return TspuUdpAttempt::pingFailed;
    if (r.status == 200 && r.bytes >= r.expected)
        return TspuUdpAttempt::full;
    if (r.status != 0 && r.status != 200)
        return TspuUdpAttempt::httpStatus;
    return TspuUdpAttempt::broken;
}

// Frozen is the one raw result whose verdict depends on a repeat; the others are settled by the
// first attempt.
bool tspuNeedsSecondAttempt(const TspuRawResult &r)
{
    return classifyTspuAttempt(r) == TspuAttempt::frozen;
}

// Broken is the UDP result that a second attempt can turn into a ban.
bool tspuNeedsSecondUdpAttempt(const TspuProxyResult &r)
{
    return classifyTspuUdpAttempt(r) == TspuUdpAttempt::broken;
}

// One decimal is shown only below 10 and only for a fraction: 1536 gives 1.5, 2048 gives 2, and
// 20000 (19.53) gives 20.
QString _kb(qint64 bytes)
{
    const double k = double(bytes) / 1024.0;
    const QString number = (k < 10 && k != std::floor(k)) ? QString::number(k, 'f', 1)
                                                          : QString::number(qint64(std::round(k)));
    return number + QStringLiteral(" КБ");
}

// Whole seconds have no decimal: 5000 gives 5, while 1500 gives 1.5.
QString _sec(qint64 ms)
{
    const QString number = ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
    return number + QStringLiteral(" с");
}

QString describeTspuAttempt(const TspuRawResult &r)
{
    const QString wire = QStringLiteral("%1 по проводу (↑%2 ↓%3)")
                             .arg(_kb(qint64(r.sentBytes) + r.recvBytes), _kb(r.sentBytes), _kb(r.recvBytes));
    QString place;
    if (r.stage == QLatin1String("push")) {
        // The step under way is one past the count of steps: with 3 of 10 the text says 4/10.
        place = QStringLiteral("на шаге %1/%2").arg(r.steps + 1).arg(r.stepsTotal);
    } else {
        static const QList<QPair<QString, QString>> kStageNames = {{"tcp", "TCP"}, {"tls", "TLS"},
            {"alive", QStringLiteral("первом ответе")}, {"push", QStringLiteral("шаге")}};
        // A stage that is not in the table is shown under its own name.
        QString name = r.stage;
        for (const auto &[stage, label] : kStageNames) {
            if (stage == r.stage)
                name = label;
        }
        place = QStringLiteral("на ") + name;
    }
    switch (classifyTspuAttempt(r)) {
    case TspuAttempt::clean:
        return QStringLiteral("путь чист: %1/%2 шагов, %3, RTT %4 мс").arg(r.steps).arg(r.stepsTotal).arg(wire).arg(r.rttMs);
    case TspuAttempt::frozen:
        // During the steps the silence lasted the reported step timeout; in earlier stages the
        // fixed 5 seconds are named instead.
        return QStringLiteral("встало %1 после %2, тишина %3")
            .arg(place, wire, _sec(r.stage == QLatin1String("push") ? r.stepTimeoutMs : 5000));
    case TspuAttempt::silentEarly:
        // The 12 КБ is written out in the text and not derived from kTspuSilentEarlyBytes, so a
        // change of that limit needs a change here.
        return QStringLiteral("тишина %1 после %2 — раньше 12 КБ, узел просто не ответил").arg(place, wire);
    case TspuAttempt::error:
        break;
    }
    // All three texts go in with one arg call, so a percent sequence inside the error text is left
    // as it is.
    return QStringLiteral("ошибка %1 после %2: %3").arg(place, wire, r.err.value_or(QStringLiteral("нет данных")));
}

QString describeTspuUdpAttempt(const TspuProxyResult &r)
{
    const QString ping = QStringLiteral("пинг %1 мс").arg(r.pingMs);
    const QString of = QStringLiteral("из ") + _kb(r.expected);
    switch (classifyTspuUdpAttempt(r)) {
    case TspuUdpAttempt::pingFailed: {
        QString text = QStringLiteral(
            "узел не ответил через свой протокол — мёртв или UDP к нему режется целиком, снаружи не отличить");
        if (r.pingErr)
            text += QStringLiteral(" (%1)").arg(*r.pingErr);
        return text;
    }
    case TspuUdpAttempt::full:
        return QStringLiteral("%1, через узел пришло %2 за %3 мс").arg(ping, _kb(r.bytes)).arg(r.downloadMs);
    case TspuUdpAttempt::httpStatus:
        return QStringLiteral("%1, Cloudflare ответил %2 — проверка не состоялась").arg(ping).arg(r.status);
    case TspuUdpAttempt::broken:
        break;
    }
    // Broken splits into three texts: nothing arrived, the transfer stalled, or it broke off with
    // an error.
    if (r.bytes == 0) {
        QString text = QStringLiteral("%1, файл не начался за %2").arg(ping, _sec(r.downloadMs));
        if (r.err)
            text += QStringLiteral(" (%1)").arg(*r.err);
        return text;
    }
    // With 65536 of 262144 bytes and a stall of 5000 ms this says 64 КБ из 256 КБ and 5 с of
    // silence.
    if (r.stalled)
        return QStringLiteral("%1, встало на %2 %3 (%4 тишины)").arg(ping, _kb(r.bytes), of, _sec(r.stallMs));
    return QStringLiteral("%1, оборвалось на %2 %3: %4")
        .arg(ping, _kb(r.bytes), of, r.err.value_or(QStringLiteral("нет данных")));
}

// None means that nothing was judged: the check was skipped or holds no attempts. UDP attempts
// take precedence over raw ones, and only the first two of a list count.
std::optional<TspuVerdict> TspuCheck::verdict() const
{
    if (skipReason)
        return std::nullopt;
    if (!udp.isEmpty())
        return _udpVerdict(udp);
    if (!raw.isEmpty()) {
        const TspuAttempt first = classifyTspuAttempt(raw.first());
        if (first == TspuAttempt::clean)
            return TspuVerdict::ok;
        // A second attempt that is not clean confirms the ban, whether it froze again or ended in
        // an error. Frozen with no second attempt falls through to unknown.
        if (first == TspuAttempt::frozen && raw.size() >= 2)
            return classifyTspuAttempt(raw[1]) == TspuAttempt::clean ? TspuVerdict::unknown : TspuVerdict::ban;
        return TspuVerdict::unknown;
    }
    return std::nullopt;
}

// Follows the precedence of verdict(), but lists all attempts, not just two. Without attempts the
// text is empty.
QString TspuCheck::describe() const
{
    if (skipReason)
        return QStringLiteral("не проверяли: ") + *skipReason;
    QStringList parts;
    if (!udp.isEmpty()) {
        for (const TspuProxyResult &r : udp)
            parts.append(describeTspuUdpAttempt(r));
        return QStringLiteral("UDP: ") + numbered(parts);
    }
    for (const TspuRawResult &r : raw)
        parts.append(describeTspuAttempt(r));
    return numbered(parts);
}

std::optional<Json> tspuProxyOutbound(const Json &config)
{
    const Json *outbounds = jsonMember(config, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return std::nullopt;
    // The whole list is searched for the tag first, so a tagged outbound wins over an untagged one
    // listed before it.
    for (const Json &outbound : *outbounds) {
        if (outbound.is_object() && _str(outbound, "tag") == QLatin1String("proxy"))
            return outbound;
    }
    // These protocols do not lead to a remote node. An outbound without a protocol is not in the
    // list and is accepted.
    static const QStringList kLocal = {"freedom", "blackhole", "dns", "loopback"};
    for (const Json &outbound : *outbounds) {
        if (outbound.is_object() && !kLocal.contains(_str(outbound, "protocol")))
            return outbound;
    }
    return std::nullopt;
}

// The checks run in a fixed order and the first that applies decides. A UDP protocol is recognised
// before the address is read, so such a node is not skipped for lacking one.
TspuTargetOrSkip tspuTargetFromOutbound(const Json &outbound, const std::optional<QString> &pinnedIpv4)
{
    static const QStringList kUdpProtocols = {"hysteria", "hysteria2", "tuic", "wireguard"};
    if (kUdpProtocols.contains(_str(outbound, "protocol")))
        return TspuTargetOrSkip::ofUdp();

    // Stands in for missing sections so that the references below have something to bind to; it is
    // static and outlives them.
    static const Json kEmpty = Json::object();
    const Json *settingsPtr = objectMember(outbound, "settings");
    const Json &settings = settingsPtr ? *settingsPtr : kEmpty;
    // Without a usable vnext or servers list, address and port are read from the settings
    // themselves. Only the first entry of a list is looked at.
    const Json *server = &settings;
    for (const char *key : {"vnext", "servers"}) {
        const Json *list = jsonMember(settings, key);
        if (list && list->is_array() && !list->empty() && (*list)[0].is_object()) {
            server = &(*list)[0];
            break;
        }
    }
    const QString address = _str(*server, "address");
    const int port = numberOr(*server, "port", 0);
    // A missing or non-numeric port has become 0 and is refused here too.
    if (address.isEmpty() || port < 1)
        return TspuTargetOrSkip::skip(QStringLiteral("нет адреса или порта узла"));

    const Json *streamPtr = objectMember(outbound, "streamSettings");
    const Json &stream = streamPtr ? *streamPtr : kEmpty;
    // A stream without a network is treated as tcp.
    QString network = _str(stream, "network");
    if (network.isEmpty())
        network = QStringLiteral("tcp");
    // These transports run over UDP whatever the protocol, so the raw probe does not apply.
    if (QStringList {"kcp", "mkcp", "quic"}.contains(network))
        return TspuTargetOrSkip::ofUdp();

    const QString security = _str(stream, "security");
    if (security != QLatin1String("tls") && security != QLatin1String("reality"))
        return TspuTargetOrSkip::skip(QStringLiteral("узел без TLS — проверять нечем"));
    const Json *tlsPtr = objectMember(stream, security == QLatin1String("reality") ? "realitySettings" : "tlsSettings");
    const Json &tls = tlsPtr ? *tlsPtr : kEmpty;

    QString sni = _str(tls, "serverName");
    // A host name can serve as SNI in place of a missing one, but an IPv4 address cannot.
    if (sni.isEmpty()) {
        if (_isIpv4(address))
            return TspuTargetOrSkip::skip(QStringLiteral("у узла нет SNI"));
        sni = address;
    }

    QString hostHeader;
    static const QList<QPair<QString, const char *>> kHostSettings = {{"xhttp", "xhttpSettings"},
        {"splithttp", "splithttpSettings"}, {"ws", "wsSettings"}, {"httpupgrade", "httpupgradeSettings"}};
    // Only the settings of the transport in use are read; leftovers of another transport have no
    // effect.
    for (const auto &[name, key] : kHostSettings) {
        if (name != network)
            continue;
        if (const Json *transport = objectMember(stream, key)) {
            hostHeader = _str(*transport, "host");
            // The transport's own host goes before its headers. If "Host" is present there, "host"
            // is not read.
            if (hostHeader.isEmpty()) {
                if (const Json *headers = objectMember(*transport, "headers"))
                    hostHeader = jsonMember(*headers, "Host") ? _str(*headers, "Host") : _str(*headers, "host");
            }
        }
    }

    // The pinned address wins even over a literal one. Names are not resolved here, so a host name
    // without a pinned address is skipped.
    QString ip;
    if (pinnedIpv4 && !trimText(*pinnedIpv4).isEmpty())
        ip = trimText(*pinnedIpv4);
    else if (_isIpv4(address))
        ip = address;
    else
        return TspuTargetOrSkip::skip(QStringLiteral("адрес узла не разрешился"));

    // The values are matched to the target's members by position: address, port, SNI, host,
    // fingerprint. Without a host header the SNI is used for the host as well.
    return TspuTargetOrSkip::ofTarget(
        {ip, port, sni, hostHeader.isEmpty() ? sni : hostHeader, _str(tls, "fingerprint")});
}

} // namespace mirvo
