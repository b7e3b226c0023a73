// Automatic mode: a pool of nodes behind a balancer whose observatory lets the core pick the
// node, the 4.1 profile with a regular and a mobile pool, and the fallback tag step of the
// tunnel start.

#include "native/xray_config_builder.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/xray_names.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

const QString kEmptyPool = QStringLiteral("auto mode: пустой пул узлов");
const QString kNoBalancers = QStringLiteral("auto 4.1: в профиле нет routing.balancers");
const QString kEmptyRegularPool = QStringLiteral("auto 4.1: пустой обычный пул");
const QString kEmptyMobilePool = QStringLiteral("мобильный пул пуст");

// Mobile tags carry this prefix because the mobile balancer and the observatory select nodes by
// it. It does not begin with "proxy", so the regular selector never picks up a mobile node.
constexpr const char *kRegBalancer = "REG";
constexpr const char *kLteBalancer = "LTE";
constexpr const char *kLtePrefix = "lte-";

QString positionalTag(int n)
{
    // Each of these tags begins with "proxy", the prefix that the pool's selector and observatory
    // match on.
    return n == 1 ? QStringLiteral("proxy") : QStringLiteral("proxy-%1").arg(n);
}

// The raws that count as nodes (trimmed, not blank, JSON objects) with their 1-based position.
template<typename Visit> void forEachNodeRaw(const QStringList &raws, Visit visit)
{
    // The position grows only for accepted raws: a blank, a share link, node A and node B give A
    // position 1 and B position 2. Tags are rebuilt from this position in several places, so a
    // change to the filter must be made in autoModeOutboundTags as well.
    int n = 0;
    for (const QString &given : raws) {
        const QString raw = trimText(given);
        if (raw.isEmpty())
            continue;
        auto node = parseJsonObject(raw);
        if (!node)
            continue;
        visit(raw, std::move(*node), ++n);
    }
}

Json balancerRule(const QString &balancerTag)
{
    return Json {{"type", "field"}, {"balancerTag", toStdString(balancerTag)}, {"network", "tcp,udp"}};
}

std::optional<QString> hostPortKeyOf(const Json &outbound, const ServerEndpointReaders &endpoints)
{
    // Without a reader no outbound has a key, and the lookups by address and by latency find
    // nothing.
    if (!endpoints.outboundEndpoint)
        return std::nullopt;
    try {
        const ServerEndpoint endpoint = endpoints.outboundEndpoint(outbound);
        return auto41HostPortKey(endpoint.host, endpoint.port);
    } catch (...) {
        // An outbound whose endpoint cannot be read has no key.
        return std::nullopt;
    }
}

Json stickyWith(const std::optional<QString> &start)
{
    // With no known start the result is an empty object, so the member it fills is still present.
    Json sticky = Json::object();
    if (start)
        sticky["initial"] = toStdString(*start);
    return sticky;
}

} // namespace

namespace {
std::optional<QString> g_autoModeCheckUrlOverride;
} // namespace

QString XrayConfigBuilder::autoModeCheckUrl()
{
    return g_autoModeCheckUrlOverride.value_or(QStringLiteral(MIRVO_AUTO_MODE_CHECK_URL));
}

void XrayConfigBuilder::setAutoModeCheckUrlForTests(std::optional<QString> url)
{
    g_autoModeCheckUrlOverride = std::move(url);
}

Json XrayConfigBuilder::_deepJsonMap(const Json &value)
{
    // The check comes before the copy, so callers can index the result by key without testing its
    // kind again.
    if (!value.is_object())
        throw TypeError(QStringLiteral("Expected a JSON object."));
    return value;
}

bool XrayConfigBuilder::applyBalancerFallbackTag(Json &config, const QString &fallbackTag)
{
    // These pointers look into the given document, so the loop below builds a separate list and
    // the document is written to only once, at the end.
    const Json *routing = jsonMember(config, "routing");
    const Json *balancers = routing ? jsonMember(*routing, "balancers") : nullptr;
    const Json *outbounds = jsonMember(config, "outbounds");
    if (!balancers || !balancers->is_array() || balancers->empty() || !outbounds || !outbounds->is_array())
        return false;
    // A fallback must name an existing outbound, or the balancer would point at nothing.
    const bool tagExists = std::any_of(outbounds->begin(), outbounds->end(),
        [&](const Json &outbound) { return outbound.is_object() && memberTextOrNull(outbound, "tag") == fallbackTag; });
    if (!tagExists)
        return false;

    Json updated = Json::array();
    bool changed = false;
    for (const Json &balancer : *balancers) {
        Json copy = balancer;
        if (balancer.is_object()) {
            const Json *selector = jsonMember(balancer, "selector");
            // Selector entries are prefixes: "proxy" covers "proxy-3". Empty entries are passed
            // over, because every tag starts with an empty text.
            const bool covers = selector && selector->is_array()
                && std::any_of(selector->begin(), selector->end(), [&](const Json &entry) {
                       const QString prefix = jsonTextForm(entry);
                       return !prefix.isEmpty() && fallbackTag.startsWith(prefix);
                   });
            // A balancer that already has this fallback does not count as changed, so a second run
            // returns false and the text form hands back its input untouched.
            if (covers && jsonMemberText(balancer, "fallbackTag") != fallbackTag) {
                copy["fallbackTag"] = toStdString(fallbackTag);
                changed = true;
            }
        }
        // Entries that are not objects or are not covered are carried over as they are, which
        // keeps the list's length and order.
        updated.push_back(std::move(copy));
    }
    if (changed)
        config["routing"]["balancers"] = std::move(updated);
    return changed;
}

QString XrayConfigBuilder::applyBalancerFallbackTagJson(
    const QString &configJson, const std::optional<QString> &fallbackTag)
{
    const QString tag = fallbackTag ? trimText(*fallbackTag) : QString();
    if (tag.isEmpty())
        return configJson;
    auto config = parseJsonObject(configJson);
    if (!config)
        return configJson;
    // The edit works on a parsed copy, so after an exception the original text is still whole and
    // can be returned.
    try {
        return applyBalancerFallbackTag(*config, tag) ? jsonCompact(*config) : configJson;
    } catch (...) {
        return configJson;
    }
}

Json XrayConfigBuilder::_autoModeObservatory(const std::optional<QString> &observatoryJson)
{
    if (observatoryJson && !trimText(*observatoryJson).isEmpty()) {
        // A given observatory keeps its own members except the subjects, which are replaced so
        // that it watches the tags this pool hands out. Text that is not a JSON object falls
        // through to the default below.
        if (auto parsed = parseJsonObject(*observatoryJson)) {
            (*parsed)["subjectSelector"] = Json::array({"proxy"});
            return std::move(*parsed);
        }
    }
    return Json {{"subjectSelector", Json::array({"proxy"})},
        {"pingConfig",
            {{"destination", toStdString(autoModeCheckUrl())}, {"connectivity", ""}, {"interval", "100s"},
                {"sampling", 3}, {"timeout", "5s"}}}};
}

Json XrayConfigBuilder::_autoModeRoutingMap(const std::optional<QString> &routingJson, const QString &balancerTag)
{
    std::optional<Json> routing;
    if (routingJson && !trimText(*routingJson).isEmpty())
        routing = parseJsonObject(*routingJson);
    // Routing without a list of rules is dropped whole, its other members included. The member
    // test runs first because indexing a missing key would insert it.
    if (!routing || !jsonMember(*routing, "rules") || !(*routing)["rules"].is_array()) {
        return Json {{"domainStrategy", "IPIfNonMatch"}, {"rules", Json::array({balancerRule(balancerTag)})}};
    }
    // Matches the whole tag: "proxy", "Proxy-2", "proxy_3" and "proxy4" are taken for the pool,
    // while "proxy-eu" and "direct" are not.
    static const QRegularExpression proxyTag(
        QRegularExpression::anchoredPattern(QStringLiteral("proxy([-_]?\\d+)?")), QRegularExpression::CaseInsensitiveOption);
    const std::string tag = toStdString(balancerTag);
    bool redirected = false;
    for (Json &rule : (*routing)["rules"]) {
        if (!rule.is_object())
            continue;
        // Any balancer the rule named before is overridden, because the caller replaces the whole
        // list of balancers with one of its own.
        if (rule.contains("balancerTag")) {
            rule["balancerTag"] = tag;
            redirected = true;
        } else if (proxyTag.match(trimText(jsonMemberText(rule, "outboundTag"))).hasMatch()) {
            // The outbound tag goes, so that the balancer alone decides where the rule's traffic
            // ends up.
            rule.erase("outboundTag");
            rule["balancerTag"] = tag;
            redirected = true;
        }
    }
    // Added only when no rule leads to the balancer yet, and at the end, since rules are tried in
    // order and the given ones must keep their say.
    if (!redirected)
        (*routing)["rules"].push_back(balancerRule(balancerTag));
    return std::move(*routing);
}

QList<std::optional<QString>> XrayConfigBuilder::autoModeOutboundTags(const QStringList &nodeRaws)
{
    // The result runs parallel to the input: a blank, node A, a share link and node B give none,
    // "proxy", none and "proxy-2". A skipped raw uses up no number, just as in forEachNodeRaw.
    QList<std::optional<QString>> tags(nodeRaws.size());
    int n = 0;
    for (qsizetype i = 0; i < nodeRaws.size(); ++i) {
        const QString raw = trimText(nodeRaws[i]);
        if (!raw.isEmpty() && parseJsonObject(raw))
            tags[i] = positionalTag(++n);
    }
    return tags;
}

QString XrayConfigBuilder::buildAutoModeProfileContextJson(const std::optional<QString> &dnsJson,
    const std::optional<QString> &observatoryJson, const QStringList &nodeRaws,
    const std::optional<QString> &routingJson, const AutoModeProfileOptions &options)
{
    Json outbounds = Json::array();
    forEachNodeRaw(nodeRaws, [&outbounds](const QString &, Json node, int n) {
        // The node's own tag is overwritten, so the position alone decides the name and no two
        // nodes of a pool share one.
        node["tag"] = toStdString(positionalTag(n));
        node.erase("_profileOrdinal");
        normalizeOutboundForTunnel(node);
        outbounds.push_back(std::move(node));
    });
    // Tested after filtering, so a list holding nothing but share links is refused as well.
    if (outbounds.empty())
        throw ArgumentError(kEmptyPool);

    // The default "proxy" always exists, being the first node's tag; a tag given by the caller is
    // used without being looked up here.
    const QString fallback = options.fallbackTag ? trimText(*options.fallbackTag) : QString();
    Json routing = _autoModeRoutingMap(routingJson, options.balancerTag);
    // Replaces any balancers the given routing brought along. That leaves no rule with a dangling
    // name, because _autoModeRoutingMap has already turned every rule with a balancer tag to this
    // one.
    routing["balancers"] = Json::array({Json {{"tag", toStdString(options.balancerTag)},
        {"selector", Json::array({"proxy"})}, {"strategy", {{"type", "leastLoad"}}},
        {"fallbackTag", toStdString(fallback.isEmpty() ? QStringLiteral("proxy") : fallback)}}});
    Json profile = {{"outbounds", std::move(outbounds)}, {"routing", std::move(routing)}};
    if (dnsJson && !trimText(*dnsJson).isEmpty()) {
        // DNS text that does not parse is left out and the profile is still built.
        if (auto dns = parseJson(*dnsJson))
            profile["dns"] = std::move(*dns);
    }
    profile["burstObservatory"] = _autoModeObservatory(observatoryJson);
    return jsonCompact(profile);
}

QStringList XrayConfigBuilder::_auto41Selectors(const Json &balancer)
{
    const Json *selector = jsonMember(balancer, "selector");
    QStringList selectors;
    // Accepts a list or a single text. Entries are trimmed, and blank ones are dropped because as
    // prefixes they would match every outbound.
    if (selector && selector->is_array()) {
        for (const Json &entry : *selector) {
            if (!entry.is_string())
                continue;
            const QString text = trimText(jsonTextForm(entry));
            if (!text.isEmpty())
                selectors.append(text);
        }
    } else if (selector && selector->is_string()) {
        const QString text = trimText(jsonTextForm(*selector));
        if (!text.isEmpty())
            selectors.append(text);
    }
    return selectors;
}

Json XrayConfigBuilder::_balancerPoolOutboundsFromProfile(const QString &profileJson)
{
    Json nodes = Json::array();
    const auto profile = parseJsonObject(profileJson);
    if (!profile)
        return nodes;
    const Json *outbounds = jsonMember(*profile, "outbounds");
    const Json *routing = jsonMember(*profile, "routing");
    const Json *balancers = routing && routing->is_object() ? jsonMember(*routing, "balancers") : nullptr;
    if (!outbounds || !outbounds->is_array() || !balancers || !balancers->is_array() || balancers->empty())
        return nodes;
    // Selectors of all balancers are pooled, so an outbound is taken once even if several
    // balancers cover it, and the nodes keep the order of "outbounds".
    QStringList selectors;
    for (const Json &balancer : *balancers) {
        const Json *selector = jsonMember(balancer, "selector");
        if (!selector || !selector->is_array())
            continue;
        for (const Json &entry : *selector) {
            if (entry.is_string() && !entry.get<std::string>().empty())
                selectors.append(jsonTextForm(entry));
        }
    }
    if (selectors.isEmpty())
        return nodes;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const Json *tagValue = jsonMember(outbound, "tag");
        if (tagValue && !tagValue->is_null() && !tagValue->is_string())
            throw TypeError(QStringLiteral("An outbound tag is not text."));
        // An absent or null tag becomes an empty text, which no selector matches because empty
        // selectors were left out above.
        const QString tag = tagValue && tagValue->is_string() ? jsonTextForm(*tagValue) : QString();
        const bool selected = std::any_of(
            selectors.begin(), selectors.end(), [&tag](const QString &prefix) { return tag.startsWith(prefix); });
        // A selected outbound that never dials a server, such as a "freedom" one, is no node. The
        // protocol is lowercased first because the lookup is case-sensitive.
        if (selected && !isLocalOnlyProtocol(memberTextOrNull(outbound, "protocol").toLower()))
            nodes.push_back(outbound);
    }
    return nodes;
}

Auto41ParsedPool XrayConfigBuilder::_auto41ParsePool(const Auto41PoolSource &source)
{
    Auto41ParsedPool pool;
    // Both pools are built under the regular balancer's tag; buildAutoModeProfile41 renames the
    // mobile one when it joins them.
    pool.profile = _deepJsonMap(Json::parse(toStdString(buildAutoModeProfileContextJson(
        source.dnsJson, source.observatoryJson, source.nodeRaws, source.routingJson, {.balancerTag = kRegBalancer}))));
    pool.routing = objectCopyOrEmpty(pool.profile, "routing");

    const Json *balancers = jsonMember(pool.routing, "balancers");
    std::optional<Json> balancer;
    if (balancers && balancers->is_array()) {
        for (const Json &candidate : *balancers) {
            // The first balancer with both a tag and a usable selector is taken, and the others
            // are dropped below.
            if (candidate.is_object() && !trimText(jsonMemberText(candidate, "tag")).isEmpty()
                && !_auto41Selectors(candidate).isEmpty()) {
                balancer = candidate;
                break;
            }
        }
    }
    if (!balancer)
        throw ArgumentError(kNoBalancers);
    pool.balancer = *balancer;
    pool.routing["balancers"] = Json::array({pool.balancer});

    // The nodes are read from a profile that holds just the chosen balancer, so its selectors
    // alone decide what belongs to the pool.
    Json withRouting = pool.profile;
    withRouting["routing"] = pool.routing;
    pool.nodeOutbounds = _balancerPoolOutboundsFromProfile(jsonCompact(withRouting));

    Json rules = listCopyOrEmpty(pool.routing, "rules");
    bool anyBalancerRule = false;
    for (Json &rule : rules) {
        if (rule.is_object() && rule.contains("balancerTag")) {
            rule["balancerTag"] = kRegBalancer;
            anyBalancerRule = true;
        }
    }
    if (!anyBalancerRule)
        rules.push_back(balancerRule(kRegBalancer));
    // The edited rules go into pool.routing only; pool.profile still holds the earlier routing, so
    // whoever assembles the final profile must put this one in.
    pool.routing["rules"] = std::move(rules);

    if (const Json *observatory = jsonMember(pool.profile, "burstObservatory"); observatory && observatory->is_object())
        pool.burstObservatory = *observatory;
    return pool;
}

std::optional<QString> XrayConfigBuilder::_auto41TagByHostPort(
    const Json &outbounds, const std::optional<QString> &hostPortKey, const ServerEndpointReaders &endpoints)
{
    // The stored key is trimmed and lowercased before the comparison, and a blank one means that
    // no last working node is known.
    const QString key = hostPortKey ? trimText(*hostPortKey).toLower() : QString();
    if (key.isEmpty() || !outbounds.is_array())
        return std::nullopt;
    for (const Json &outbound : outbounds) {
        // An outbound without a readable endpoint has no key and so never equals the wanted one;
        // among nodes with the same address the first wins.
        if (outbound.is_object() && hostPortKeyOf(outbound, endpoints) == key)
            return memberTextOrNull(outbound, "tag");
    }
    return std::nullopt;
}

std::optional<QString> XrayConfigBuilder::_auto41BestPingTag(
    const Json &outbounds, const Auto41LatencyByKey &latencyMs, const ServerEndpointReaders &endpoints)
{
    if (latencyMs.isEmpty() || !outbounds.is_array())
        return std::nullopt;
    std::optional<QString> best;
    qint64 bestLatency = 0;
    for (const Json &outbound : outbounds) {
        if (!outbound.is_object())
            continue;
        const auto key = hostPortKeyOf(outbound, endpoints);
        if (!key || !latencyMs.contains(*key))
            continue;
        const qint64 latency = latencyMs.value(*key);
        // Negative latencies are not results and are skipped, while zero is accepted. A tie keeps
        // the earlier node: with 80, -1, 40 and 40 the third node is chosen.
        if (latency < 0 || (best && latency >= bestLatency))
            continue;
        best = memberTextOrNull(outbound, "tag");
        bestLatency = latency;
    }
    return best;
}

void XrayConfigBuilder::_auto41TagsByRaw(const Auto41PoolSource &source, const QSet<QString> &tags,
    const std::function<QString(const QString &)> &finalTag, QMap<QString, QString> &result)
{
    // Numbers the raws again exactly as the pool builder did, which is how a raw finds its tag
    // without the pool having to remember it.
    forEachNodeRaw(source.nodeRaws, [&](const QString &raw, const Json &, int n) {
        const QString tag = positionalTag(n);
        if (!tags.contains(tag))
            return;
        const QString mapped = finalTag(tag);
        // The first mapping of a raw stays. That settles duplicates within a pool, and a raw found
        // in both pools keeps its regular tag because the regular pool is mapped first.
        if (!mapped.isEmpty() && !result.contains(raw))
            result.insert(raw, mapped);
    });
}

Auto41Profile XrayConfigBuilder::buildAutoModeProfile41(const Auto41PoolSource &regular,
    const std::optional<QString> &regularLastWorkingKey, const std::optional<Auto41PoolSource> &mobile,
    const std::optional<QString> &mobileLastWorkingKey, const Auto41LatencyByKey &bestLatencyMs,
    const ServerEndpointReaders &endpoints)
{
    Auto41Profile result;
    Auto41ParsedPool reg = _auto41ParsePool(regular);
    if (reg.nodeOutbounds.empty())
        throw ArgumentError(kEmptyRegularPool);
    std::optional<Auto41ParsedPool> lte;
    if (mobile) {
        lte = _auto41ParsePool(*mobile);
        if (lte->nodeOutbounds.empty()) {
            lte.reset();
            result.lteSkipReason = kEmptyMobilePool;
        }
    }

    // Regular balancer: sticky start on the last working node, fallback by preference.
    Json regBalancer = reg.balancer;
    // Read now because regBalancer is moved into the list of balancers before the observatory
    // needs its selectors.
    const QStringList regSelectors = _auto41Selectors(regBalancer);
    const QString regOwnFallback = jsonMemberText(regBalancer, "fallbackTag");
    regBalancer["tag"] = kRegBalancer;
    // Members left from the given profile are cleared, so a spill target appears only when there
    // is a mobile pool to spill to.
    regBalancer.erase("mirvoSpill");
    regBalancer.erase("mirvoSticky");
    QStringList regTags;
    for (const Json &node : reg.nodeOutbounds)
        regTags.append(memberTextOrNull(node, "tag"));
    const auto regStart = _auto41TagByHostPort(reg.nodeOutbounds, regularLastWorkingKey, endpoints);
    QString regFallback;
    // The order is last working node, lowest latency, the balancer's own fallback if it is a node,
    // then the first node. With no last working node and latencies of 120 for "proxy" and 45 for
    // "proxy-2", the fallback is "proxy-2". The last step needs a non-empty pool, which was
    // checked above.
    if (regStart)
        regFallback = *regStart;
    else if (const auto best = _auto41BestPingTag(reg.nodeOutbounds, bestLatencyMs, endpoints))
        regFallback = *best;
    else if (regTags.contains(regOwnFallback))
        regFallback = regOwnFallback;
    else
        regFallback = regTags.first();
    regBalancer["fallbackTag"] = toStdString(regFallback);
    // Only the last working node becomes the sticky start here; a node chosen by latency serves as
    // fallback alone.
    regBalancer["mirvoSticky"] = stickyWith(regStart);

    Json outbounds = listCopyOrEmpty(reg.profile, "outbounds");
    Json balancers = Json::array();
    QStringList lteTags;
    QHash<QString, QString> lteTagByPoolTag;
    Json lteNodes = Json::array();
    if (lte) {
        // Starts with every regular outbound's tag, so a mobile node can never take a name already
        // used in the joined document.
        QSet<QString> used;
        for (const Json &outbound : outbounds)
            used.insert(memberTextOrNull(outbound, "tag"));
        for (const Json &node : lte->nodeOutbounds) {
            const QString poolTag = memberTextOrNull(node, "tag");
            QString tag = poolTag.startsWith(QLatin1String(kLtePrefix)) ? poolTag : QLatin1String(kLtePrefix) + poolTag;
            // "proxy-2" becomes "lte-proxy-2"; were that taken, "lte-proxy-2-2" would be tried,
            // then "lte-proxy-2-3", until a free name is found.
            for (int counter = 2; used.contains(tag); ++counter)
                tag = QLatin1String(kLtePrefix) + poolTag + QLatin1Char('-') + QString::number(counter);
            used.insert(tag);
            // Remembers the new name under the pool's own tag, which is what the raws are matched
            // by further down.
            if (!lteTagByPoolTag.contains(poolTag))
                lteTagByPoolTag.insert(poolTag, tag);
            Json renamed = node;
            renamed["tag"] = toStdString(tag);
            lteNodes.push_back(std::move(renamed));
            lteTags.append(tag);
        }

        // Searches the renamed nodes, so the tag found is already the final one. Unlike the
        // regular pool, the mobile one also starts on the node with the best latency when the last
        // working node is unknown.
        auto lteStart = _auto41TagByHostPort(lteNodes, mobileLastWorkingKey, endpoints);
        if (!lteStart)
            lteStart = _auto41BestPingTag(lteNodes, bestLatencyMs, endpoints);
        const QString lteOwnFallback = jsonMemberText(lte->balancer, "fallbackTag");
        QString lteFallback = lteTags.first();
        if (lteStart) {
            lteFallback = *lteStart;
        } else {
            // The mobile balancer's own fallback uses the tag from before renaming, so it is
            // looked up among the original nodes and translated by index: "proxy" leads to
            // "lte-proxy". This relies on lteTags having the same order as the pool's nodes.
            for (qsizetype i = 0; i < lteTags.size(); ++i) {
                if (memberTextOrNull(lte->nodeOutbounds[size_t(i)], "tag") == lteOwnFallback) {
                    lteFallback = lteTags[i];
                    break;
                }
            }
        }

        Json lteBalancer = lte->balancer;
        lteBalancer.erase("mirvoSpill");
        lteBalancer.erase("mirvoSticky");
        lteBalancer["tag"] = kLteBalancer;
        // The old selector matched the tags before renaming and would now pick up the regular
        // nodes instead.
        lteBalancer["selector"] = Json::array({kLtePrefix});
        if (!lteBalancer.contains("strategy") || lteBalancer["strategy"].is_null())
            lteBalancer["strategy"] = Json {{"type", "leastLoad"}};
        lteBalancer["fallbackTag"] = toStdString(lteFallback);
        lteBalancer["mirvoSticky"] = stickyWith(lteStart);

        // Has to be set before the regular balancer is moved into the list on the next step.
        regBalancer["mirvoSpill"] = Json {{"balancerTag", kLteBalancer}, {"uplink", Json::array({"cellular"})}};
        balancers.push_back(std::move(regBalancer));
        balancers.push_back(std::move(lteBalancer));
        // Mobile nodes go behind the regular outbounds, so the first outbound, which the core uses
        // when no rule matches, stays a regular one.
        for (const Json &node : lteNodes)
            outbounds.push_back(node);
    } else {
        balancers.push_back(std::move(regBalancer));
    }

    // Rules and all other routing members come from the regular pool; the mobile pool adds its
    // balancer and nodes but none of its rules.
    Json routing = reg.routing;
    routing["balancers"] = std::move(balancers);
    Json profile = reg.profile;
    profile["routing"] = std::move(routing);
    profile["outbounds"] = std::move(outbounds);

    std::optional<QString> observatoryText;
    // The regular pool's observatory settings take precedence over the mobile pool's, since the
    // joined profile has room for one.
    if (reg.burstObservatory)
        observatoryText = jsonCompact(*reg.burstObservatory);
    else if (lte && lte->burstObservatory)
        observatoryText = jsonCompact(*lte->burstObservatory);
    Json observatory = _autoModeObservatory(observatoryText);
    Json subjects = Json::array();
    for (const QString &selector : regSelectors)
        subjects.push_back(toStdString(selector));
    if (lte)
        subjects.push_back(kLtePrefix);
    // Overrides the "proxy" subject that _autoModeObservatory sets, so that both pools are
    // measured: with a mobile pool the list is "proxy" and "lte-".
    observatory["subjectSelector"] = std::move(subjects);
    observatory["mirvoOnDemand"] = true;
    profile["burstObservatory"] = std::move(observatory);
    // Leaves the burst observatory as the only one in the profile.
    profile.erase("observatory");

    const auto mapHostPorts = [&](const Json &nodes) {
        for (const Json &node : nodes) {
            const QString tag = memberTextOrNull(node, "tag");
            // The first node with a tag decides its address; a node whose endpoint cannot be read
            // gets no entry.
            if (result.hostPortByTag.contains(tag))
                continue;
            if (const auto key = hostPortKeyOf(node, endpoints))
                result.hostPortByTag.insert(tag, *key);
        }
    };
    mapHostPorts(reg.nodeOutbounds);
    // Without a mobile pool this list is empty and the call adds nothing.
    mapHostPorts(lteNodes);

    _auto41TagsByRaw(
        regular, QSet<QString>(regTags.begin(), regTags.end()), [](const QString &tag) { return tag; },
        result.tagByRaw);
    if (lte) {
        // Holds the tags from before renaming, because _auto41TagsByRaw works them out anew from
        // the positions. The callback then turns "proxy-2" into the final "lte-proxy-2".
        QSet<QString> poolTags;
        for (const Json &node : lte->nodeOutbounds)
            poolTags.insert(memberTextOrNull(node, "tag"));
        _auto41TagsByRaw(
            *mobile, poolTags, [&](const QString &tag) { return lteTagByPoolTag.value(tag); }, result.tagByRaw);
    }

    result.profileJson = jsonCompact(profile);
    // Taken from the selected nodes rather than from "outbounds", so it is never a local-only
    // outbound.
    result.firstRegOutboundJson = jsonCompact(reg.nodeOutbounds[0]);
    result.regTags = regTags;
    result.lteTags = lteTags;
    return result;
}

} // namespace mirvo
