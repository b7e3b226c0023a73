/*
 * Converts finished speed tests to short-keyed JSON and back, and renders them as text. Reading
 * rejects an entry in two ways: an unusable required member gives nothing, while an optional
 * member of the wrong type throws. The list parser absorbs both, so the remaining entries survive.
 * A new field has to be added to both toJson and fromJson, under the same key.
 */
#include "features/v41/speedtest41_controller/speedtest41_result.h"

#include "core/errors.h"
#include "core/iso_time.h"

#include <cmath>

namespace mirvo {

namespace {

// Treats a missing member and an explicit null alike, so readers built on it accept entries
// written either way.
const Json *presentMember(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member && !member->is_null() ? member : nullptr;
}

[[noreturn]] void wrongResultType(const char *key, const char *expected)
{
    throw TypeError(QStringLiteral("speedtest result: \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

std::optional<double> resultNumber(const Json &object, const char *key)
{
    const Json *member = presentMember(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_number())
        wrongResultType(key, "a number");
    return member->get<double>();
}

// Halves round away from zero: 12.5 becomes 13.
std::optional<int> resultRounded(const Json &object, const char *key)
{
    const std::optional<double> number = resultNumber(object, key);
    if (!number)
        return std::nullopt;
    return int(std::llround(*number));
}

// Missing, null and numbers that jsonWhole cannot give as whole all end as 0, the field's own
// default; a member that is no number throws.
int streamsOf(const Json &object, const char *key)
{
    const Json *member = presentMember(object, key);
    if (!member)
        return 0;
    if (!member->is_number())
        wrongResultType(key, "a number");
    return int(jsonWhole(*member).value_or(0));
}

std::optional<QString> resultText(const Json &object, const char *key)
{
    const Json *member = presentMember(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_string())
        wrongResultType(key, "a text");
    return fromStdString(member->get_ref<const std::string &>());
}

// Being no template, this overload wins for texts, which must become std::string before they go
// into the JSON. An empty optional leaves the key out.
void putOptional(Json &out, const char *key, const std::optional<QString> &text)
{
    if (text)
        out[key] = toStdString(*text);
}

template<typename T> void putOptional(Json &out, const char *key, const std::optional<T> &number)
{
    if (number)
        out[key] = *number;
}

// Unlike putOptional, this keeps the key and writes null, so "up" and "ping" are present in each
// stored entry.
template<typename T> Json numberOrNull(const std::optional<T> &number)
{
    return number ? Json(*number) : Json(nullptr);
}

QString orDash(const std::optional<double> &mbps)
{
    return mbps ? speedtest41FormatMbps(*mbps) : QStringLiteral("—");
}

QString orDash(const std::optional<int> &ms)
{
    return ms ? QString::number(*ms) : QStringLiteral("—");
}

} // namespace

QString speedtest41SourceKindName(Speedtest41SourceKind kind)
{
    return kind == Speedtest41SourceKind::yandex ? QStringLiteral("yandex") : QStringLiteral("cloudflare");
}

Json Speedtest41Result::toJson() const
{
    Json out = Json::object();
    out["at"] = toStdString(formatIsoUtc(at.toUTC()));
    out["build"] = toStdString(build);
    out["node"] = toStdString(node);
    out["down"] = down;
    out["up"] = numberOrNull(up);
    out["ping"] = numberOrNull(ping);
    out["ds"] = downStreams;
    out["us"] = upStreams;
    putOptional(out, "country", country);
    putOptional(out, "name", name);
    putOptional(out, "src", source);
    putOptional(out, "dsrc", directSource);
    putOptional(out, "dd", directDown);
    putOptional(out, "du", directUp);
    putOptional(out, "dp", directPing);
    // The tunnel route writes no "tr", exactly like an unset route. It therefore reads back as
    // unset, and such a result does not compare equal to its stored copy.
    if (route == Speedtest41Route::bypass)
        out["tr"] = "bypass";
    else if (route == Speedtest41Route::unknown)
        out["tr"] = "unknown";
    return out;
}

// Members fall into three groups. A bad "at", "down" or "up" makes the whole entry unusable, a bad
// "ping" is merely left empty, and a wrong type in the stream counts or in the optional members
// read after them throws.
std::optional<Speedtest41Result> Speedtest41Result::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *atMember = jsonMember(value, "at");
    // A missing "at" is passed on as the text "null", which is no date, so it takes the same way
    // out as a malformed one.
    const std::optional<QDateTime> at = parseIsoDateTime(atMember ? jsonTextForm(*atMember) : QStringLiteral("null"));
    const Json *down = jsonMember(value, "down");
    const Json *up = presentMember(value, "up");
    // A null "up" was already turned into a missing one by presentMember and passes; a null "down"
    // is no number and rejects the entry.
    if (!at || !down || !down->is_number() || (up && !up->is_number()))
        return std::nullopt;

    Speedtest41Result result;
    result.at = at->toUTC();
    result.build = jsonMemberText(value, "build");
    result.node = jsonMemberText(value, "node");
    result.down = down->get<double>();
    if (up)
        result.up = up->get<double>();
    const Json *ping = jsonMember(value, "ping");
    if (ping && ping->is_number())
        result.ping = int(std::llround(ping->get<double>()));
    result.downStreams = streamsOf(value, "ds");
    result.upStreams = streamsOf(value, "us");
    result.country = resultText(value, "country");
    result.name = resultText(value, "name");
    result.source = resultText(value, "src");
    result.directSource = resultText(value, "dsrc");
    result.directDown = resultNumber(value, "dd");
    result.directUp = resultNumber(value, "du");
    result.directPing = resultRounded(value, "dp");
    const QString route = jsonMemberText(value, "tr");
    if (route == QLatin1String("bypass"))
        result.route = Speedtest41Route::bypass;
    else if (route == QLatin1String("unknown"))
        result.route = Speedtest41Route::unknown;
    return result;
}

// Anything but an array gives an empty list. The try sits inside the loop, so a throw ends one
// entry and not the parsing.
QList<Speedtest41Result> speedtest41ParseHistory(const Json &list)
{
    QList<Speedtest41Result> results;
    if (!list.is_array())
        return results;
    for (const Json &entry : list) {
        try {
            if (std::optional<Speedtest41Result> result = Speedtest41Result::fromJson(entry))
                results.append(std::move(*result));
        } catch (const std::exception &) {
            // One bad entry never costs the others.
        }
    }
    return results;
}

QString speedtest41FormatMbps(double mbps)
{
    // The limit is tested on the unrounded speed: 100.5 gives "101", 93.46 gives "93.5".
    if (mbps >= 100)
        return QString::number(std::llround(mbps));
    return QString::number(mbps, 'f', 1);
}

// The direct part hangs on directDown alone; once it is there, a missing direct upload or ping
// shows as a dash. The direct source is named only after a tunnel source, as in
// "Cloudflare/LibreSpeed".
QString speedtest41BundleLine(const Speedtest41Result &result)
{
    QString line = QStringLiteral("спидтест: узел ") + result.node + QStringLiteral(" ↓ ") + speedtest41FormatMbps(result.down)
        + QStringLiteral(" ↑ ") + orDash(result.up) + QStringLiteral(" пинг ") + orDash(result.ping) + QStringLiteral(" мс");
    if (result.directDown)
        line += QStringLiteral("; напрямую ↓ ") + speedtest41FormatMbps(*result.directDown) + QStringLiteral(" ↑ ")
            + orDash(result.directUp) + QStringLiteral(" пинг ") + orDash(result.directPing) + QStringLiteral(" мс");
    if (result.source) {
        line += QStringLiteral(" источник ") + *result.source;
        if (result.directSource)
            line += u'/' + *result.directSource;
    }
    // `build` holds the version text with its build number, "1.0.0 (100)".
    return line + QStringLiteral(" версия ") + result.build;
}

} // namespace mirvo
