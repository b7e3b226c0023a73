/*
 * Turns the core's JSON answers into Auto41State and Auto41RouteResult. Both readers first pass
 * the text through auto41Answer, which lets only a version 1 object through, and then pick members
 * with small helpers that replace a missing or null text with a default. They differ on failure: a
 * state that can't be read is nothing at all, while a route result is still returned, with the
 * unknown verdict. The state's own methods only combine fields already read.
 */
#include "domain/auto41_state.h"

#include "core/json.h"
#include "domain/auto41_profile.h"

#include <array>

namespace mirvo {

namespace {

// A missing, null or unfamiliar notice reads as none, so a notice word added to the core does not
// make the whole state unreadable.
Auto41Notice auto41NoticeFrom(const Json *value)
{
    const QString text = value && !value->is_null() ? jsonTextForm(*value) : QString();
    if (text == u"no_network")
        return Auto41Notice::noNetwork;
    if (text == u"no_working")
        return Auto41Notice::noWorking;
    if (text == u"searching")
        return Auto41Notice::searching;
    if (text == u"lte")
        return Auto41Notice::lte;
    return Auto41Notice::none;
}

Auto41Verdict auto41VerdictFrom(const QString &text)
{
    // The index found here is cast to Auto41Verdict, so the texts must keep the enum's order:
    // u"spilled_lte" at index 5 becomes spilledLte. A new verdict goes at the same place in both,
    // before unknown.
    static const std::array<const char16_t *, 9> kTexts = {u"ok", u"failed", u"switched", u"network_down",
        u"no_working", u"spilled_lte", u"no_alternative", u"target_failed", u"not_in_pool"};
    for (size_t i = 0; i < kTexts.size(); ++i)
        if (text == QStringView(kTexts[i]))
            return Auto41Verdict(i);
    return Auto41Verdict::unknown;
}

// A nested object of the answer; anything else reads as an empty one.
const Json &auto41Nested(const Json &object, const char *key)
{
    // Static because a reference to it is returned. Otherwise the result points into the given
    // object, which must outlive it.
    static const Json kEmpty = Json::object();
    const Json *member = jsonMember(object, key);
    return member && member->is_object() ? *member : kEmpty;
}

QString auto41Text(const Json &object, const char *key, const QString &missing = {})
{
    const Json *member = jsonMember(object, key);
    return member && !member->is_null() ? jsonTextForm(*member) : missing;
}

// Only a JSON true counts; a number or text such as 1 or "true" reads as false.
bool auto41Flag(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member && member->is_boolean() && member->get<bool>();
}

// The whole part of a number member: 0 when missing, nothing when present but not a number.
std::optional<qint64> auto41Number(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    if (!member)
        return 0;
    return jsonWhole(*member);
}

std::optional<Json> auto41Answer(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    std::optional<Json> json = parseJsonObject(*text);
    if (!json)
        return std::nullopt;
    const Json *version = jsonMember(*json, "v");
    const std::optional<qint64> v = version ? jsonWhole(*version) : std::nullopt;
    // An empty optional also differs from 1, so this one test covers a missing, a non-numeric and
    // a foreign version.
    if (v != 1)
        return std::nullopt;
    return json;
}

} // namespace

std::optional<Auto41State> Auto41State::tryParse(const std::optional<QString> &text)
{
    // Must stay alive to the end of the method, as current and lastSwitch refer into it.
    const std::optional<Json> json = auto41Answer(text);
    if (!json)
        return std::nullopt;
    const Json &current = auto41Nested(*json, "current");
    const Json &lastSwitch = auto41Nested(*json, "lastSwitch");
    const std::optional<qint64> port = auto41Number(current, "port");
    const std::optional<qint64> atMs = auto41Number(lastSwitch, "atMs");
    const std::optional<qint64> appleMode = auto41Number(*json, "appleViaVpnMode");
    // Checked before any field is filled, so no half-read state gets out. A missing port passes as
    // 0, while a port holding an object rejects the whole answer.
    if (!port || !atMs || !appleMode)
        return std::nullopt;
    Auto41State s;
    s.active = auto41Flag(*json, "active");
    s.notice = auto41NoticeFrom(jsonMember(*json, "notice"));
    s.uplink = auto41Text(*json, "uplink", QStringLiteral("unknown"));
    s.tier = auto41Text(*json, "tier", QStringLiteral("regular"));
    s.phase = auto41Text(*json, "phase");
    s.spilled = auto41Flag(*json, "spilled");
    s.noWorking = auto41Flag(*json, "noWorking");
    s.searching = auto41Flag(auto41Nested(*json, "sticky"), "searching");
    s.balancer = auto41Text(current, "balancer");
    s.tag = auto41Text(current, "tag");
    s.host = auto41Text(current, "host");
    s.port = *port;
    s.switchAtMs = *atMs;
    s.switchReason = auto41Text(lastSwitch, "reason");
    s.switchFrom = auto41Text(lastSwitch, "from");
    s.switchTo = auto41Text(lastSwitch, "to");
    s.appleViaVpnActive = auto41Flag(*json, "appleViaVpnActive");
    s.appleViaVpnMode = *appleMode;
    return s;
}

bool Auto41State::onLte() const
{
    return tier == u"lte" || spilled;
}

// Anything but the exact text "LTE", an empty balancer included, falls to the regular pool.
QString Auto41State::currentPoolKey() const
{
    return balancer == u"LTE" ? QStringLiteral("LTE") : QStringLiteral("REG");
}

// auto41HostPortKey decides what counts as a usable node, so this test follows its rule rather
// than having one of its own.
bool Auto41State::hasCurrent() const
{
    return auto41HostPortKey(host, port).has_value();
}

bool Auto41State::isHolding() const
{
    return active && phase == u"holding" && !noWorking && hasCurrent();
}

Auto41RouteResult Auto41RouteResult::parse(const std::optional<QString> &text)
{
    const std::optional<Json> json = auto41Answer(text);
    if (!json)
        return {};
    Auto41RouteResult r;
    // The text is kept beside the enum, so a verdict this app does not know can still be shown or
    // logged in the core's words.
    r.verdictText = auto41Text(*json, "verdict");
    r.verdict = auto41VerdictFrom(r.verdictText);
    r.from = auto41Text(*json, "from");
    r.to = auto41Text(*json, "to");
    r.detail = auto41Text(*json, "detail");
    return r;
}

} // namespace mirvo
