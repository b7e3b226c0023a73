/*
 * Parses a stored JSON text, rebuilds it as a redacted tree and prints that tree with indentation.
 * The summarize methods all go through run, which shapes the root with _shape and then lets a
 * callback add facts special to that file. _shape calls itself for members and elements and passes
 * the key down, since the key decides whether a value is kept, sanitised or replaced by its kind.
 * Text under "raw" leaves this path for _transportOf, which copies only selected transport
 * settings.
 */
#include "diagnostics/support_dump_summary.h"

#include "core/percent_decoding.h"
#include "diagnostics/log_sanitizer.h"

#include <QSet>

#include <algorithm>

#include <functional>

namespace mirvo {

namespace {

// Applies to lists that contain objects or lists and have no safe key: 200 elements are all
// shaped, 201 are cut to the count and the first element.
constexpr qsizetype kListSampleAbove = 200;

// Keys whose values may be shown, matched exactly, with case, at any depth. Adding a key lets its
// numbers and booleans through unchanged and its strings through after sanitising, so it must not
// name anything that holds a credential.
const QSet<QString> &safeKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("savedAt"),
        QStringLiteral("fetchedAt"),
        QStringLiteral("statusCode"),
        QStringLiteral("bodyLength"),
        QStringLiteral("isOriginal"),
        QStringLiteral("version"),
        QStringLiteral("protocol"),
        QStringLiteral("host"),
        QStringLiteral("port"),
        QStringLiteral("h"),
        QStringLiteral("p"),
        QStringLiteral("name"),
        QStringLiteral("mirvoHostId"),
        QStringLiteral("totalLines"),
        QStringLiteral("updateInterval"),
        QStringLiteral("profileTitle"),
        QStringLiteral("uploadBytes"),
        QStringLiteral("downloadBytes"),
        QStringLiteral("totalBytes"),
        QStringLiteral("expireUnix"),
        QStringLiteral("status"),
        QStringLiteral("trafficLimitStrategy"),
        QStringLiteral("trafficLimitBytes"),
        QStringLiteral("expireAt"),
        QStringLiteral("hwidDeviceLimit"),
        QStringLiteral("createdAt"),
        QStringLiteral("updatedAt"),
        QStringLiteral("usedTrafficBytes"),
        QStringLiteral("lifetimeUsedTrafficBytes"),
        QStringLiteral("tariffDurationDays"),
        QStringLiteral("isLifetimeTariff"),
        QStringLiteral("isTrialSubscription"),
        QStringLiteral("tariffRenewalAvailable"),
        QStringLiteral("trialRetryAvailable"),
        QStringLiteral("isNewcomer"),
        QStringLiteral("extraOptionKinds"),
        QStringLiteral("date"),
        QStringLiteral("content-type"),
        QStringLiteral("content-length"),
        QStringLiteral("ping-type"),
        QStringLiteral("subscription-userinfo"),
        QStringLiteral("profile-update-interval"),
        QStringLiteral("x-hwid-active"),
    };
    return keys;
}

// A value of another type gives an empty string, which the callers treat like an absent one.
QString jsonString(const Json &value)
{
    return value.is_string() ? fromStdString(value.get<std::string>()) : QString();
}

// The member's text when it is a non-empty string.
QString nonEmptyText(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member ? jsonString(*member) : QString();
}

// Empty values are skipped, so an absent setting does not show up as a blank one. A later call
// with the same key overwrites the earlier value.
void putSanitized(Json &out, const char *key, const QString &value)
{
    if (!value.isEmpty())
        out[key] = toStdString(LogSanitizer::sanitize(value));
}

Json transportOfJson(const QString &raw)
{
    Json out = Json::object();
    const std::optional<Json> outbound = parseJsonObject(raw);
    if (!outbound)
        return out;
    putSanitized(out, "tag", nonEmptyText(*outbound, "tag"));
    putSanitized(out, "protocol", nonEmptyText(*outbound, "protocol"));
    if (const Json *stream = jsonMember(*outbound, "streamSettings"); stream && stream->is_object()) {
        putSanitized(out, "network", nonEmptyText(*stream, "network"));
        putSanitized(out, "security", nonEmptyText(*stream, "security"));
        if (const Json *xhttp = jsonMember(*stream, "xhttpSettings"))
            putSanitized(out, "xhttpMode", nonEmptyText(*xhttp, "mode"));
        if (const Json *reality = jsonMember(*stream, "realitySettings")) {
            putSanitized(out, "serverName", nonEmptyText(*reality, "serverName"));
            putSanitized(out, "fingerprint", nonEmptyText(*reality, "fingerprint"));
        }
        // This runs after the reality block, so a non-empty TLS server name replaces the one
        // stored there.
        if (const Json *tls = jsonMember(*stream, "tlsSettings"))
            putSanitized(out, "serverName", nonEmptyText(*tls, "serverName"));
    }
    const Json *settings = jsonMember(*outbound, "settings");
    const Json *vnext = settings ? jsonMember(*settings, "vnext") : nullptr;
    // Only the first user of the first server is looked at. Both emptiness checks are required,
    // because front() on an empty array is undefined.
    if (vnext && vnext->is_array() && !vnext->empty()) {
        const Json *users = jsonMember(vnext->front(), "users");
        if (users && users->is_array() && !users->empty()) {
            putSanitized(out, "flow", nonEmptyText(users->front(), "flow"));
            putSanitized(out, "encryption", nonEmptyText(users->front(), "encryption"));
        }
    }
    return out;
}

// Works by permission: apart from the scheme, only the listed query parameters are copied, so the
// part between the scheme and the question mark is dropped. From "a?type=ws&x=1#n" only the type
// "ws" remains.
Json transportOfLink(const QString &raw)
{
    static const QStringList queryKeys = {
        QStringLiteral("type"),
        QStringLiteral("security"),
        QStringLiteral("flow"),
        QStringLiteral("encryption"),
        QStringLiteral("headerType"),
        QStringLiteral("mode"),
        QStringLiteral("fp"),
        QStringLiteral("alpn"),
        QStringLiteral("sni"),
    };
    Json out = Json::object();
    qsizetype schemeEnd = 0;
    // The test for ASCII is needed because isLetterOrNumber also accepts letters of other scripts.
    // The scheme is recorded only if "://" follows directly.
    while (schemeEnd < raw.size() && raw[schemeEnd].unicode() < 128 && raw[schemeEnd].isLetterOrNumber())
        ++schemeEnd;
    if (schemeEnd > 0 && QStringView(raw).mid(schemeEnd).startsWith(u"://"))
        putSanitized(out, "scheme", raw.left(schemeEnd).toLower());
    const qsizetype question = raw.indexOf(u'?');
    if (question < 0)
        return out;
    const qsizetype hash = raw.indexOf(u'#', question + 1);
    // Without a fragment the length is -1, which makes mid() run to the end; otherwise the query
    // stops before the hash sign.
    const QString query = raw.mid(question + 1, hash < 0 ? -1 : hash - question - 1);
    for (const QString &part : query.split(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        // Skips parts without an equals sign and parts with an empty name, such as "=2".
        if (eq < 1)
            continue;
        const QString name = part.left(eq);
        if (!queryKeys.contains(name))
            continue;
        // Only the first equals sign separates, so "sni=a=b" keeps the value "a=b".
        const QString value = part.mid(eq + 1);
        const QByteArray key = name.toUtf8();
        // If decoding refuses an invalid escape, the undecoded text is used, and it is sanitised
        // either way. The key bytes sit in a local so that the pointer stays valid during the
        // call.
        putSanitized(out, key.constData(), percentDecode(value, false, PercentEscapes::RefuseInvalid).value_or(value));
    }
    return out;
}

using Extra = std::function<void(const Json &parsed, Json &summary)>;

// The callback receives the unredacted document, so it may add only counts, flags or kinds to the
// summary, not text taken from it.
QString run(const QString &text, const Extra &extra)
{
    const std::optional<Json> parsed = parseJson(text);
    // The failure answer is a fixed object that quotes nothing of the input.
    if (!parsed)
        return jsonIndented(Json {{"error", "unparseable"}}, 1);
    Json summary = Json::object();
    summary["note"] = "structure only; raw body and credentials are never exported";
    // The empty key is not in the safe set, so a list at the top level follows the ordinary rules.
    summary["data"] = SupportDumpSummary::_shape(*parsed, QString());
    if (extra)
        extra(*parsed, summary);
    return jsonIndented(summary, 1);
}

} // namespace

bool SupportDumpSummary::isSafeKey(const QString &key)
{
    return safeKeys().contains(key);
}

Json SupportDumpSummary::_transportOf(const QString &raw)
{
    // The trimmed copy only serves to choose the reader: a leading brace means outbound JSON,
    // anything else is treated as a link.
    const QString lead = raw.trimmed();
    return lead.startsWith(u'{') ? transportOfJson(raw) : transportOfLink(raw);
}

Json SupportDumpSummary::_shape(const Json &value, const QString &key)
{
    const bool safe = isSafeKey(key);
    // Comes before all other rules so that a share link is not reduced to its length. A "raw"
    // value of another type falls through to the general rules.
    if (value.is_string() && key == u"raw")
        return _transportOf(jsonString(value));
    if (value.is_object()) {
        Json out = Json::object();
        // Objects are entered whether or not their own key is safe; each member is then judged by
        // its own name, and the names themselves are kept.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = _shape(it.value(), fromStdString(it.key()));
        return out;
    }
    if (value.is_array()) {
        const auto shapeAll = [&] {
            Json out = Json::array();
            // Elements have no key of their own and inherit that of the list, so the strings of a
            // safe list are sanitised and kept.
            for (const Json &element : value)
                out.push_back(_shape(element, key));
            return out;
        };
        if (safe)
            return shapeAll();
        const bool nested = std::any_of(value.begin(), value.end(), [](const Json &e) { return e.is_structured(); });
        // A flat list shows only its size, as in "<list n=3>". An empty one ends here too, with
        // n=0, so front() below has an element to take.
        if (!nested)
            return QStringLiteral("<list n=%1>").arg(value.size()).toStdString();
        if (value.size() > kListSampleAbove)
            return Json {{"count", value.size()}, {"first", _shape(value.front(), key)}};
        return shapeAll();
    }
    if (value.is_string()) {
        const QString text = jsonString(value);
        if (key == u"url" || key == u"subscriptionUrl" || safe)
            return toStdString(LogSanitizer::sanitize(text));
        if (key == u"id")
            return toStdString(LogSanitizer::fingerprint(text));
        // The length counts UTF-16 units, so a character outside the basic plane, such as an
        // emoji, adds two.
        return QStringLiteral("<string len=%1>").arg(text.size()).toStdString();
    }
    if (value.is_number() || value.is_boolean()) {
        if (safe)
            return value;
        return value.is_boolean() ? "<bool>" : "<number>";
    }
    return value; // null, and the binary values the parser never makes
}

QString SupportDumpSummary::summarizeSubscriptionResponse(const QString &text)
{
    return run(text, [](const Json &parsed, Json &summary) {
        const Json *body = jsonMember(parsed, "body");
        // Without a text body none of the three facts below is added. The body itself shows in the
        // shaped data only as its length, since its key is not safe.
        if (!body || !body->is_string())
            return;
        const QString bodyText = jsonString(*body);
        qsizetype start = 0;
        // Leading blanks are skipped so that an indented body is still recognised. Only the first
        // remaining character decides the kind; the body is not parsed.
        while (start < bodyText.size() && bodyText[start].isSpace())
            ++start;
        const QStringView lead = QStringView(bodyText).mid(start);
        summary["bodyOmitted"] = true;
        // Counts the whole body, including the blanks skipped above.
        summary["bodyCharsStored"] = bodyText.size();
        summary["bodyLooksLike"] = lead.startsWith(u'[') ? "json_array"
            : lead.startsWith(u'{')                      ? "json_object"
                                                         : "text";
    });
}

QString SupportDumpSummary::summarizeApiSubscription(const QString &text)
{
    // The empty callback is tested in run, so the result holds just the note and the shaped data.
    return run(text, {});
}

QString SupportDumpSummary::summarizeMultiSubs(const QString &text)
{
    return run(text, [](const Json &parsed, Json &summary) {
        const Json *subscriptions = jsonMember(parsed, "subscriptions");
        // If the list is missing, neither fact is added; an empty list is still reported, with the
        // count 0.
        if (!subscriptions || !subscriptions->is_array())
            return;
        summary["subscriptionCount"] = subscriptions->size();
        summary["sourceBodyOmitted"] = true;
    });
}

} // namespace mirvo
