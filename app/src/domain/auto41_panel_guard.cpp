/*
 * Examines configuration JSON for balancers and probing without the app's own markers, and decides
 * whether a running tunnel needs repair. auto41PanelBalancerViolation collects its findings into
 * one text, and auto41ProxyOutboundCount counts distinct proxies. auto41RunningIsPanelBalancer
 * requires both a finding and more than one proxy, and auto41ShouldRepairRunning adds the state
 * flags. Nothing here sets repairDone: the caller has to, or the answer stays yes while the other
 * inputs hold.
 */
#include "domain/auto41_panel_guard.h"

#include "core/text_util.h"
#include "domain/auto41_profile.h"

#include <QSet>
#include <QStringList>

namespace mirvo {

namespace {

QString trimmedMember(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    // Absent, null and blank members all come out as an empty string, which the callers treat as
    // not given.
    return member && !member->is_null() ? trimText(jsonTextForm(*member)) : QString();
}

} // namespace

std::optional<QString> auto41PanelBalancerViolation(const std::optional<QString> &profileJson)
{
    // No profile means nothing to object to, whereas text that fails to parse is itself a
    // violation.
    if (!profileJson || trimText(*profileJson).isEmpty())
        return std::nullopt;
    const std::optional<Json> parsed = parseJson(*profileJson);
    if (!parsed)
        return QStringLiteral("профиль не разобрать");
    if (!parsed->is_object())
        return QStringLiteral("профиль не объект");
    const Json &root = *parsed;
    QStringList items;
    const Json *routing = jsonMember(root, "routing");
    const Json *balancers = routing && routing->is_object() ? jsonMember(*routing, "balancers") : nullptr;
    if (balancers && balancers->is_array()) {
        for (const Json &balancer : *balancers) {
            if (!balancer.is_object())
                continue;
            const Json *sticky = jsonMember(balancer, "mirvoSticky");
            // Any object will do as the marker, even an empty one; a plain true will not.
            if (sticky && sticky->is_object())
                continue;
            QString tag = trimmedMember(balancer, "tag");
            if (tag.isEmpty())
                tag = QStringLiteral("?");
            const Json *strategyObject = jsonMember(balancer, "strategy");
            QString strategy = strategyObject && strategyObject->is_object() ? trimmedMember(*strategyObject, "type") : QString();
            if (strategy.isEmpty())
                strategy = QStringLiteral("стратегия по умолчанию");
            items.append(QStringLiteral("балансировщик «") + tag + QStringLiteral("» (") + strategy
                + QStringLiteral(") без mirvoSticky"));
        }
    }
    const Json *burst = jsonMember(root, "burstObservatory");
    if (burst && burst->is_object()) {
        const Json *onDemand = jsonMember(*burst, "mirvoOnDemand");
        // Only the boolean true clears the burst observatory; a missing marker counts against it
        // like false.
        if (!onDemand || !onDemand->is_boolean() || !onDemand->get<bool>())
            items.append(QStringLiteral("burstObservatory без mirvoOnDemand"));
    }
    const Json *observatory = jsonMember(root, "observatory");
    // No marker can excuse this section: any value but null is a finding, even an empty object.
    if (observatory && !observatory->is_null())
        items.append(QStringLiteral("observatory (периодические пробы)"));
    if (items.isEmpty())
        return std::nullopt;
    return items.join(QStringLiteral("; "));
}

int auto41ProxyOutboundCount(const Json &root)
{
    const Json *outbounds = jsonMember(root, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return 0;
    // Dialer targets are gathered in a pass of their own, because an outbound may name one that
    // stands later in the list.
    QSet<QString> dialerTargets;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const Json *stream = jsonMember(outbound, "streamSettings");
        const Json *sockopt = stream && stream->is_object() ? jsonMember(*stream, "sockopt") : nullptr;
        const QString dialer = sockopt && sockopt->is_object() ? trimmedMember(*sockopt, "dialerProxy") : QString();
        if (!dialer.isEmpty())
            dialerTargets.insert(dialer);
    }
    // Protocols that do not count as proxies; the spelling must be lower case to match the
    // lower-cased protocol below.
    static const QSet<QString> kLocal = {
        QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"), QStringLiteral("loopback")};
    int count = 0;
    QSet<QString> counted;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const QString protocol = trimmedMember(outbound, "protocol").toLower();
        if (protocol.isEmpty() || kLocal.contains(protocol))
            continue;
        const QString tag = trimmedMember(outbound, "tag");
        // Without a tag an outbound can be neither a dialer target nor a recognisable duplicate,
        // so each one counts.
        if (tag.isEmpty()) {
            ++count;
            continue;
        }
        // With proxies tagged a, b and c, where a dials through c, c is skipped and the count is
        // 2. A lone proxy with its dialer counts as 1 and so is no balancer.
        if (dialerTargets.contains(tag) || counted.contains(tag))
            continue;
        counted.insert(tag);
        ++count;
    }
    return count;
}

bool auto41RunningIsPanelBalancer(const std::optional<QString> &configJson)
{
    if (!configJson || trimText(*configJson).isEmpty())
        return false;
    // Unreadable text gives false here, although auto41PanelBalancerViolation would report it, so
    // a broken configuration does not trigger a repair.
    const std::optional<Json> root = parseJsonObject(*configJson);
    if (!root)
        return false;
    return auto41ProxyOutboundCount(*root) > 1 && auto41PanelBalancerViolation(configJson).has_value();
}

bool auto41ShouldRepairRunning(const Auto41RepairInputs &in)
{
    // The configuration test stands last, so the JSON is parsed only once all flags allow a
    // repair.
    return !in.repairDone && in.autoActive && in.supported && !in.attached && in.connected
        && auto41RunningIsPanelBalancer(in.runningConfigJson);
}

std::optional<QString> auto41LiveNodeKey(const std::optional<Auto41State> &state)
{
    if (!state || !state->isHolding())
        return std::nullopt;
    // A holding state can still yield no key, when its host is blank or "unknown" or its port is
    // not positive.
    return auto41HostPortKey(state->host, state->port);
}

} // namespace mirvo
