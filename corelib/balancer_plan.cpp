/*
 * Turns the managed balancers of a translated configuration into a plan for the relays and probes,
 * and edits the engine document in place to match. Two passes do the work: the balancers and the
 * observatory are read and checked first, with ConfigError thrown before the routing, inbounds or
 * outbounds are rewritten, and the rewriting follows. Absent values read as empty text, so
 * planBalancers decides which gaps are errors. The order of the second pass matters, because the
 * outbound lookup holds pointers into the very array that the relay outbounds are appended to at
 * the end.
 */
#include "balancer.h"

#include "net_util.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mirvo::corelib {

namespace {

// The prefixes keep generated tags apart from each other: a balancer "auto" is reached through the
// outbound "mirvo-balancer-auto", and a member "de-1" gets the inbound "mirvo-via-de-1".
constexpr const char *kRelayPrefix = "mirvo-balancer-";
constexpr const char *kViaPrefix = "mirvo-via-";

// A tag written as a number still works as text: 5 gives "5". Null gives the empty string, which
// callers take as "not given".
std::string balancerText(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.is_null() ? std::string() : value.dump();
}

std::vector<std::string> selectorsOf(const Json &value)
{
    std::vector<std::string> out;
    // A lone string counts as a list of one, so "de-" and ["de-"] select alike. Null becomes a
    // one-entry list whose entry is dropped below, which leaves no selectors.
    const Json list = value.is_array() ? value : Json::array({value});
    for (const auto &entry : list) {
        const std::string text = entry.is_string() ? entry.get<std::string>() : std::string();
        // An empty selector would be a prefix of every tag and select the whole document.
        if (!text.empty())
            out.push_back(text);
    }
    return out;
}

// Selectors are plain prefixes: "de" matches "de-1" and "demo" but not "my-de". An empty list
// matches nothing.
bool selectorMatches(const std::string &tag, const std::vector<std::string> &selectors)
{
    for (const auto &s : selectors)
        if (tag.rfind(s, 0) == 0)
            return true;
    return false;
}

// Reads the first server of "vnext" or, failing that, "servers". An outbound with neither leaves
// both outputs as they were, so its node keeps an empty host and port 0.
void endpointOf(const Json &outbound, std::string *host, int *port)
{
    const Json settings = outbound.value("settings", Json::object());
    for (const char *list : {"vnext", "servers"}) {
        if (settings.is_object() && settings.contains(list) && settings[list].is_array() && !settings[list].empty()
            && settings[list][0].is_object()) {
            const Json &server = settings[list][0];
            *host = balancerText(server.value("address", Json()));
            *port = server.value("port", Json(0)).is_number_integer() ? server["port"].get<int>() : 0;
            return;
        }
    }
}

} // namespace

long long parseDurationMs(const Json &value)
{
    // A bare number is in seconds: 0.25 gives 250.
    if (value.is_number())
        return value.get<double>() < 0 ? -1 : (long long)std::llround(value.get<double>() * 1000);
    if (!value.is_string())
        return -1;
    const std::string text = value.get<std::string>();
    size_t used = 0;
    double number = 0;
    try {
        number = std::stod(text, &used);
    } catch (...) {
        return -1;
    }
    // What follows the number is the unit: for "1.5s" stod uses 3 characters, leaving "s" and a
    // result of 1500. "2m" gives 120000, and "100" without a unit gives 100000. An unknown unit
    // sets the scale to -1 and is refused below.
    const std::string unit = text.substr(used);
    double scale = unit.empty() || unit == "s" ? 1000 : unit == "ms" ? 1 : unit == "m" ? 60000 : unit == "h" ? 3600000 : -1;
    if (scale < 0 || number < 0)
        return -1;
    return (long long)std::llround(number * scale);
}

BalancerPlan planBalancers(Translation &t)
{
    BalancerPlan plan;
    plan.socksAuth = SocksAuth::random();
    if (t.managedBalancers.empty())
        return plan;
    Json &config = t.config;
    // These point at elements of config["outbounds"]. Appending to that array may move them, so
    // the last use has to come before the relay outbounds are added.
    std::map<std::string, const Json *> outbounds;
    // The map sorts by tag, so the document's order, which the member lists follow, is kept
    // separately.
    std::vector<std::string> outboundOrder;
    for (const auto &o : config["outbounds"]) {
        const std::string tag = balancerText(o.value("tag", Json()));
        if (!tag.empty()) {
            outbounds[tag] = &o;
            outboundOrder.push_back(tag);
        }
    }
    // Gathered before the main loop, so that a balancer may spill to one listed after it.
    std::set<std::string> managedTags;
    for (const auto &b : t.managedBalancers)
        managedTags.insert(balancerText(b["tag"]));

    for (const auto &b : t.managedBalancers) {
        BalancerSpec setup;
        setup.tag = balancerText(b["tag"]);
        const std::string owner = "balancer \"" + setup.tag + "\"";
        std::string type = balancerText(b["strategy"]["type"]);
        // The strategy name is compared without regard to case; whatever is not "leastload" is
        // treated as least ping.
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        setup.leastLoad = type == "leastload";
        const auto selectors = selectorsOf(b.value("selector", Json()));
        for (const auto &tag : outboundOrder)
            if (selectorMatches(tag, selectors))
                setup.members.push_back(tag);
        if (setup.members.empty())
            throw ConfigError(owner + " selects no outbound");
        setup.fallbackTag = balancerText(b.value("fallbackTag", Json()));
        // The fallback is an exact tag, not a prefix. It must exist, since its entry in
        // `outbounds` is dereferenced later for the node's endpoint.
        if (!setup.fallbackTag.empty() && !outbounds.count(setup.fallbackTag))
            throw ConfigError(owner + " falls back to a missing outbound \"" + setup.fallbackTag + "\"");
        if (b.contains("mirvoSticky") && b["mirvoSticky"].is_object()) {
            setup.sticky = true;
            setup.stickyInitial = balancerText(b["mirvoSticky"].value("initial", Json()));
        }
        if (b.contains("mirvoSpill") && b["mirvoSpill"].is_object()) {
            setup.spillTo = balancerText(b["mirvoSpill"].value("balancerTag", Json()));
            if (!setup.spillTo.empty() && (!managedTags.count(setup.spillTo) || setup.spillTo == setup.tag))
                throw ConfigError(owner + " spills to \"" + setup.spillTo + "\", which is not another least-ping or least-load balancer");
            const Json uplinks = b["mirvoSpill"].value("uplink", Json::array());
            for (const auto &u : uplinks.is_array() ? uplinks : Json::array({uplinks}))
                setup.spillUplinks.push_back(balancerText(u));
        }
        setup.relayPort = pickFreeLoopbackPort();
        // Nodes are keyed by tag, so a member shared by two balancers, or serving as a fallback
        // too, gets one loopback inbound.
        for (const auto &tag : setup.members)
            plan.nodes[tag].tag = tag;
        if (!setup.fallbackTag.empty())
            plan.nodes[setup.fallbackTag].tag = setup.fallbackTag;
        plan.balancers.push_back(std::move(setup));
    }

    // The observatory: the document's, or one probing every member every 100 s.
    ObservatorySpec &obs = plan.observatory;
    std::vector<std::string> subjectSelectors;
    const Json &o = t.observatory;
    if (o.is_object()) {
        subjectSelectors = selectorsOf(o.value("subjectSelector", Json()));
        // The burst form nests its settings in "pingConfig" and calls them "destination" and
        // "interval"; the plain form has "probeURL" and "probeInterval" at the top level.
        const Json ping = t.burstObservatory ? o.value("pingConfig", Json::object()) : o;
        if (ping.is_object()) {
            obs.url = balancerText(ping.value(t.burstObservatory ? "destination" : "probeURL", Json()));
            const long long interval = parseDurationMs(ping.value(t.burstObservatory ? "interval" : "probeInterval", Json()));
            // Missing, unreadable or zero values leave the defaults in force. Readable ones are
            // bounded: an interval of "50ms" becomes 200, a timeout of "2m" becomes 60000.
            if (interval > 0)
                obs.intervalMs = int(std::max<long long>(interval, 200));
            const long long timeout = parseDurationMs(ping.value("timeout", Json()));
            if (timeout > 0)
                obs.timeoutMs = int(std::min<long long>(timeout, 60000));
            if (ping.value("sampling", Json()).is_number_integer())
                obs.sampling = std::clamp(ping["sampling"].get<int>(), 1, 100);
        }
        obs.onDemand = o.value("mirvoOnDemand", Json(false)) == Json(true);
    }
    if (!obs.url.empty()) {
        Url parsed;
        if (!parseUrl(obs.url, &parsed))
            throw ConfigError("the observatory's probe URL \"" + obs.url + "\" is not an http or https URL");
    }
    // A tag in several balancers is probed once. The subject selectors can only narrow the
    // members, not add other outbounds.
    std::set<std::string> seen;
    for (const auto &setup : plan.balancers)
        for (const auto &tag : setup.members)
            if ((subjectSelectors.empty() || selectorMatches(tag, subjectSelectors)) && seen.insert(tag).second)
                obs.subjects.push_back(tag);

    // The engine's side: relays instead of the balancers, one loopback inbound per node.
    Json mark;
    // The first mark found stands for the whole document. It stays null when there is none, which
    // later leaves the relay outbounds unmarked.
    for (const auto &outbound : config["outbounds"])
        if (outbound.contains("streamSettings") && outbound["streamSettings"].contains("sockopt")
            && outbound["streamSettings"]["sockopt"].contains("mark")) {
            mark = outbound["streamSettings"]["sockopt"]["mark"];
            break;
        }
    if (mark.is_number_unsigned())
        plan.mark = mark.get<uint32_t>();
    else if (mark.is_number_integer())
        plan.mark = uint32_t(mark.get<int64_t>());
    Json &routing = config["routing"];
    // Balancers that the engine can run itself stay in its document; the key goes away entirely
    // when none are left.
    if (routing.contains("balancers")) {
        Json kept = Json::array();
        for (const auto &b : routing["balancers"])
            if (!managedTags.count(balancerText(b.value("tag", Json()))))
                kept.push_back(b);
        if (kept.empty())
            routing.erase("balancers");
        else
            routing["balancers"] = kept;
    }
    // The engine takes the first rule that matches, so the inbound rules go ahead of the
    // document's own. Otherwise a broader rule could catch traffic meant for one particular member
    // and send it elsewhere.
    Json rules = Json::array();
    for (auto &[tag, node] : plan.nodes) {
        node.viaPort = pickFreeLoopbackPort();
        endpointOf(*outbounds[tag], &node.host, &node.port);
        config["inbounds"].push_back({{"tag", kViaPrefix + tag}, {"listen", "127.0.0.1"}, {"port", node.viaPort},
            {"protocol", "socks"},
            {"settings",
                {{"auth", "password"}, {"accounts", Json::array({{{"user", plan.socksAuth.user}, {"pass", plan.socksAuth.password}}})},
                    {"udp", true}, {"ip", "127.0.0.1"}}}});
        rules.push_back({{"type", "field"}, {"inboundTag", {kViaPrefix + tag}}, {"outboundTag", tag}});
    }
    if (routing.contains("rules")) {
        for (auto rule : routing["rules"]) {
            const std::string balancer = balancerText(rule.value("balancerTag", Json()));
            if (managedTags.count(balancer)) {
                if (plan.mainBalancer.empty())
                    plan.mainBalancer = balancer;
                // The balancer tag is replaced by the relay's outbound tag, while the rule's
                // conditions and its place among the document's rules stay the same.
                rule.erase("balancerTag");
                rule["outboundTag"] = kRelayPrefix + balancer;
            }
            rules.push_back(rule);
        }
    }
    routing["rules"] = rules;
    if (plan.mainBalancer.empty())
        plan.mainBalancer = plan.balancers.front().tag;
    for (const auto &setup : plan.balancers) {
        const Json users = Json::array({{{"user", plan.socksAuth.user}, {"pass", plan.socksAuth.password}}});
        Json relay = {{"tag", kRelayPrefix + setup.tag}, {"protocol", "socks"},
            {"settings",
                {{"servers", Json::array({{{"address", "127.0.0.1"}, {"port", setup.relayPort}, {"users", users}}})}}}};
        if (!mark.is_null())
            relay["streamSettings"]["sockopt"]["mark"] = mark;
        // Appended only now that the `outbounds` pointers are no longer needed. The member lists
        // were also built earlier, so a broad selector cannot pick a relay as a member.
        config["outbounds"].push_back(relay);
    }
    return plan;
}

} // namespace mirvo::corelib
