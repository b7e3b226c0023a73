/*
 * Rewrites a JSON proxy configuration into one the engine can run, and collects beside it what the
 * caller must carry out or report itself. Inbounds, outbounds, routing and DNS are translated in
 * that order, because rules are checked against the outbound tags gathered just before; resolver
 * inbounds and the statistics API are then added to the finished pieces. A setting is copied or
 * rewritten, left out (mostly with a note in the dropped list), or ends the translation with a
 * ConfigError. A TUN inbound becomes a transparent-proxy listener for the engine and a TunPlan for
 * the capture. The steps share one result, which run() moves out at the end.
 */
#include "config_translator.h"

#include "kernel_net.h"

#include "base/capture_links.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <utility>

namespace mirvo::corelib {

namespace {

// Names of the translator's own outbound-side API tag and API inbound. translateOutbound and
// translateInbound turn away a document that uses them, so the rule that run() puts in front
// cannot point at anything else.
constexpr const char *kApiTag = "mirvo_api";
constexpr const char *kApiInboundTag = "mirvo_api_in";
// The capture's interface always has this program's name and addresses from its own ranges:
// the benchmarking range no network uses, and a private IPv6 range of its own. Whatever a
// document names instead (a virtual machine's tap, another VPN's tun, a neighbour's address on
// the local network) would be taken over, removed or answered for by this machine.
constexpr const char *kTunName = kCaptureInterfaceName;
constexpr const char *kTunRange = kCaptureRange;
constexpr const char *kDefaultTunAddress = kCaptureDefaultAddress;
// The /48 fixes the first six bytes, so a gateway of fdfe:dcba:9876:5::1/64 is kept, while
// fdfe:dcba:9877::1/64 lies outside and is replaced by the default below.
constexpr const char *kTunRange6 = "fdfe:dcba:9876::/48";
constexpr const char *kDefaultTunAddress6 = "fdfe:dcba:9876::1/126";
// The loopback inbounds that ask the TUN's resolver for every query the capture takes.
constexpr const char *kResolverInboundTag = "mirvo-dns";
constexpr const char *kResolverInboundTag6 = "mirvo-dns6";

std::string inQuotes(const std::string &text)
{
    return "\"" + text + "\"";
}

// Gives text for a value of any type, so that a wrong type in a document ends in a failed
// comparison or a readable message rather than in an exception of the JSON library. A string comes
// without its quotes, null as empty text, and the rest as JSON: the number 53 gives 53, a list
// gives its brackets too.
std::string textOf(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text are wherever char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Tells a setting that says something from a default left in the document, so that the latter is
// neither refused nor reported. Null, false, and an empty string, list or object count as unset.
// Every number counts as set, zero included, so a "mark" of 0 is still reported as dropped.
bool nonEmpty(const Json &value)
{
    if (value.is_null())
        return false;
    if (value.is_string())
        return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    if (value.is_boolean())
        return value.get<bool>();
    return true;
}

// An interface address the capture may take from its range: an IPv6 one inside it, an IPv4 one
// that is neither the range's network nor its broadcast address (198.19.255.255 names the whole
// range, and answers for every host in it).
bool usableTunAddress(const IpPrefix &address, const std::string &rangeText);

// Whether the address and all of its prefix lie inside the range.
bool within(const IpPrefix &address, const std::string &rangeText)
{
    IpPrefix range;
    parseIpPrefix(rangeText, &range);
    // A prefix shorter than the range's reaches beyond it even when its address lies inside, so
    // the lengths are compared before the bits.
    if (address.family != range.family || address.length < range.length)
        return false;
    // Whole bytes are compared first, then the bits left over. For a /15 range, whole is 1 and
    // rest is 7: the first byte must be equal and the second is compared under the mask 0xfe. For
    // a /48, rest is 0 and no partial byte is looked at.
    const int whole = range.length / 8;
    const int rest = range.length % 8;
    if (!std::equal(address.bytes, address.bytes + whole, range.bytes))
        return false;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return rest == 0 || (address.bytes[whole] & mask) == (range.bytes[whole] & mask);
}

bool usableTunAddress(const IpPrefix &address, const std::string &rangeText)
{
    if (!within(address, rangeText))
        return false;
    if (address.family != AF_INET)
        return true;
    std::uint32_t host = 0;
    for (int i = 0; i < 4; ++i)
        host = host << 8 | address.bytes[i];
    return captureHostAddress(host);
}

// What this core cannot do, with its owner: a server's own outbound, or the rest of the settings.
[[noreturn]] void refuse(const std::string &what, const std::string &owner)
{
    // The error code hangs on the wording of the owner: translateOutbound starts its owner text
    // with "outbound ", which makes the failure that server's own. Any other owner, such as an
    // inbound or a balancer, counts as the settings around it. Changing that prefix in one place
    // alone would change the code callers receive.
    const bool server = owner.starts_with("outbound ");
    throw ConfigError("unsupported by this core: " + what + " in " + owner,
        server ? CoreErrorCode::UnsupportedByServer : CoreErrorCode::UnsupportedSetting);
}

// What this core cannot do, in the settings around the servers.
[[noreturn]] void refuseSetting(const std::string &what)
{
    throw ConfigError("unsupported by this core: " + what, CoreErrorCode::UnsupportedSetting);
}

// The range as nftables takes it: host bits cleared.
std::string canonicalRange(IpPrefix p)
{
    const int bytes = p.family == AF_INET ? 4 : 16;
    for (int i = 0; i < bytes; ++i) {
        const int kept = std::clamp(p.length - i * 8, 0, 8);
        p.bytes[i] &= uint8_t(0xff00 >> kept);
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(p.family, p.bytes, text, sizeof text);
    return std::string(text) + "/" + std::to_string(p.length);
}

bool covers(const IpPrefix &outer, const IpPrefix &inner)
{
    if (outer.family != inner.family || outer.length > inner.length)
        return false;
    for (int bit = 0; bit < outer.length; ++bit) {
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((outer.bytes[bit / 8] & mask) != (inner.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

// A rule's port condition ("53", 53, "1-1024", "53,443"); an unreadable one holds for nothing.
bool portConditionHolds(const Json &condition, int port)
{
    const std::string text = condition.is_number_integer() ? std::to_string(condition.get<int>()) : textOf(condition);
    size_t at = 0;
    while (at <= text.size()) {
        // When no comma is left, find gives npos and min turns it into the end of the text; the
        // step to end + 1 then ends the loop. In "53,443" the parts are "53" and "443"; in
        // "1-1024" the dash splits one part into low 1 and high 1024.
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, end - at);
        const size_t dash = part.find('-');
        try {
            // std::stoi throws on a part that does not begin with a number. The empty handler
            // below makes such a part hold for nothing, and the parts after it are still read.
            const int low = std::stoi(part.substr(0, dash));
            const int high = dash == std::string::npos ? low : std::stoi(part.substr(dash + 1));
            if (port >= low && port <= high)
                return true;
        } catch (...) {
        }
        at = end + 1;
    }
    return false;
}

// A condition may be one string or a list of strings; both are accepted, and the match is exact.
bool listHolds(const Json &list, const std::string &entry)
{
    if (list.is_string())
        return list.get<std::string>() == entry;
    return list.is_array() && std::find(list.begin(), list.end(), Json(entry)) != list.end();
}

// The ranges to which the engine would send a query from the TUN's inbound (port 53) past the
// tunnel: read as the engine reads the rules, the first that holds decides. Only rules of
// addresses (with inbound, port and network conditions) are read; a rule of names cannot hold
// for a query sent to an address, and one of other conditions is passed over.
std::vector<std::string> directRanges(const Json &routing, const Json &outbounds, const std::string &tunTag)
{
    // The comparison with "freedom" relies on the outbounds having been through translateOutbound,
    // which writes protocol names in lower case.
    std::set<std::string> direct;
    for (const auto &outbound : outbounds)
        if (textOf(outbound.value("protocol", Json())) == "freedom")
            direct.insert(textOf(outbound.value("tag", Json())));
    std::vector<IpPrefix> decided;
    std::vector<std::string> out;
    if (!routing.is_object() || !routing.contains("rules"))
        return out;
    static const std::set<std::string> readable
        = {"type", "ip", "inboundTag", "port", "network", "outboundTag", "balancerTag"};
    for (const auto &rule : routing["rules"]) {
        bool other = false;
        for (const auto &[key, value] : rule.items())
            other = other || !readable.count(key);
        // A rule counts only if it could hold for a DNS query from the TUN. One bound to another
        // inbound tag, or to ports without 53, would never see that query, so it must not settle
        // any range either.
        if (other || (rule.contains("inboundTag") && !listHolds(rule["inboundTag"], tunTag))
            || (rule.contains("port") && !portConditionHolds(rule["port"], 53)))
            continue;
        if (rule.contains("network")) {
            const std::string network = textOf(rule["network"]);
            if (network.find("udp") == std::string::npos && network.find("tcp") == std::string::npos)
                continue;
        }
        if (!rule.contains("ip"))
            break; // every query stops here
        // False for a rule that names a balancer or an outbound of another protocol. Its ranges
        // are still entered as decided below, but not returned.
        const bool toDirect = rule.contains("outboundTag") && direct.count(textOf(rule["outboundTag"]));
        for (const auto &entry : rule["ip"].is_array() ? rule["ip"] : Json::array({rule["ip"]})) {
            IpPrefix range;
            // Entries that do not parse as a range are passed over, as are those lying wholly
            // inside a range already decided.
            if (!parseIpPrefix(textOf(entry), &range)
                || std::any_of(decided.begin(), decided.end(), [&](const IpPrefix &d) { return covers(d, range); }))
                continue;
            decided.push_back(range);
            if (toDirect)
                out.push_back(canonicalRange(range));
        }
    }
    return out;
}

class Translator {
public:
    Translator(const Json &document, const TranslateOptions &options) : doc_(document), opt_(options) { }

    Translation run()
    {
        if (!doc_.is_object())
            throw ConfigError("configuration is not a JSON object");
        Json out = Json::object();
        for (const auto &[key, value] : doc_.items()) {
            if (key == "log") {
                readLog(value);
            } else if (key == "inbounds" || key == "outbounds" || key == "routing" || key == "dns" || key == "api") {
                // handled below in a fixed order
            } else if (key == "policy" || key == "stats" || key == "reverse" || key == "transport") {
                // Handed on unchanged at this point; with an API port set, the statistics step
                // below adds to policy and stats.
                out[key] = value;
            } else if (key == "metrics") {
                readMetrics(value);
            } else if (key == "fakedns") {
                if (nonEmpty(value))
                    refuseSetting("fakedns");
            } else if (key == "observatory" || key == "burstObservatory") {
                // The engine gets neither kind; the section is returned to the caller. If a
                // document has both, burstObservatory wins in whichever order the keys come: it
                // overwrites unconditionally, while a plain observatory is taken only as long as
                // nothing is stored.
                if (value.is_object() && (key == "burstObservatory" || result_.observatory.is_null())) {
                    result_.observatory = value;
                    result_.burstObservatory = key == "burstObservatory";
                }
            } else {
                result_.dropped.push_back(key);
            }
        }
        // The document's own API section is never passed on. With an API port set, the engine gets
        // the one built below, which offers statistics alone and listens on loopback.
        if (doc_.contains("api") && nonEmpty(doc_["api"]))
            result_.dropped.push_back("api");

        Json inbounds = Json::array();
        if (doc_.contains("inbounds")) {
            if (!doc_["inbounds"].is_array())
                throw ConfigError("\"inbounds\" is not a list");
            int i = 0;
            for (const auto &inbound : doc_["inbounds"])
                inbounds.push_back(translateInbound(inbound, i++));
        }
        Json outbounds = Json::array();
        if (doc_.contains("outbounds")) {
            if (!doc_["outbounds"].is_array())
                throw ConfigError("\"outbounds\" is not a list");
            int i = 0;
            for (const auto &outbound : doc_["outbounds"])
                outbounds.push_back(translateOutbound(outbound, i++));
        }
        // Covers both a missing list and an empty one.
        if (outbounds.empty())
            throw ConfigError("configuration has no outbound");

        // Must come after the loop over the outbounds: translateRule looks each outboundTag up in
        // outboundTags_, which that loop fills. Without a routing section the value stays null,
        // and "routing" is then written only if the API step needs a rule.
        Json routing
            = doc_.contains("routing") && !doc_["routing"].is_null() ? translateRouting(doc_["routing"]) : Json();
        if (doc_.contains("dns") && !doc_["dns"].is_null())
            out["dns"] = translateDns(doc_["dns"]);
        // Needs all three: a TUN inbound, a resolver address found in its settings, and a port
        // from the caller. It also needs the translated routing, since it extends the inbound tags
        // of those rules.
        if (result_.tun && !result_.tun->resolver.empty() && opt_.dnsPort > 0)
            addResolverInbounds(inbounds, outbounds, routing);

        // Everything for the statistics API hangs together: an inbound on loopback, the API
        // handler, counters switched on in the policy, and a rule that joins the inbound to the
        // handler.
        if (opt_.apiPort > 0) {
            inbounds.push_back({{"tag", kApiInboundTag}, {"listen", "127.0.0.1"}, {"port", opt_.apiPort},
                {"protocol", "dokodemo-door"}, {"settings", {{"address", "127.0.0.1"}}}});
            out["api"] = {{"tag", kApiTag}, {"services", {"StatsService"}}};
            if (!out.contains("stats"))
                out["stats"] = Json::object();
            // Counting is on so that the outbound totals exist; it changes nothing on the wire.
            Json &system = out["policy"]["system"];
            // Only these two switches are set. A policy copied from the document keeps its other
            // entries, and one that is absent is created by the indexing above.
            system["statsOutboundUplink"] = true;
            system["statsOutboundDownlink"] = true;
            if (routing.is_null())
                routing = Json::object();
            // The API rule has to stand first. The engine takes the first rule that holds, so a
            // rule of the document without an inbound condition would otherwise catch the API's
            // connections and send them to a server.
            Json rules = Json::array();
            rules.push_back({{"type", "field"}, {"inboundTag", {kApiInboundTag}}, {"outboundTag", kApiTag}});
            if (routing.contains("rules"))
                for (const auto &r : routing["rules"])
                    rules.push_back(r);
            routing["rules"] = rules;
        }
        if (result_.tun) {
            // Every outbound gets the capture's mark, with missing streamSettings and sockopt
            // objects created on the way. The mark keeps the engine's own connections off the
            // capture's interface; an outbound without it would have its traffic taken again and
            // fed back to the engine. A mark from the document cannot collide, as translateSockopt
            // has left it out.
            for (auto &outbound : outbounds)
                outbound["streamSettings"]["sockopt"]["mark"] = opt_.outboundMark;
        }
        // The document's error log path is not given to the engine; readLog has put it in the
        // result for the caller.
        out["log"] = {{"access", accessLog_.empty() ? std::string("none") : accessLog_}, {"error", ""},
            {"loglevel", engineLevel()}};
        out["inbounds"] = inbounds;
        out["outbounds"] = outbounds;
        if (!routing.is_null())
            out["routing"] = routing;
        result_.config = std::move(out);
        // Moves the result out, so a Translator serves for one run only.
        return std::move(result_);
    }

private:
    // Notes one setting left out, as owner and path; for an inbound tagged web that could read:
    // inbound "web": sniffing.routeOnly.
    void drop(const std::string &owner, const std::string &path) { result_.dropped.push_back(owner + ": " + path); }

    // The capture hands every DNS query it takes to these inbounds, which ask the TUN's resolver;
    // their queries are routed as the TUN's own traffic to that resolver would be.
    void addResolverInbounds(Json &inbounds, const Json &outbounds, Json &routing)
    {
        TunPlan &plan = *result_.tun;
        plan.dnsPort = opt_.dnsPort;
        plan.dnsIpv6 = opt_.ipv6Loopback;
        // Both loopback inbounds forward to the same place: the TUN's resolver at port 53, over
        // TCP as well as UDP, since DNS uses both.
        const Json settings = {{"address", plan.resolver}, {"port", 53}, {"network", "tcp,udp"}};
        Json tags = Json::array({kResolverInboundTag});
        inbounds.push_back({{"tag", kResolverInboundTag}, {"listen", "127.0.0.1"}, {"port", plan.dnsPort},
            {"protocol", "dokodemo-door"}, {"settings", settings}});
        if (plan.dnsIpv6) {
            tags.push_back(kResolverInboundTag6);
            inbounds.push_back({{"tag", kResolverInboundTag6}, {"listen", "::1"}, {"port", plan.dnsPort},
                {"protocol", "dokodemo-door"}, {"settings", settings}});
        }
        // Computed before the early return, because rules without an inbound condition can send
        // the resolver's address past the tunnel even when the TUN has no tag.
        plan.directResolvers = directRanges(routing, outbounds, plan.tag);
        // Without a tag no rule can name the TUN, and a rule that has no inbound condition already
        // holds for the new inbounds, so there is nothing to extend.
        if (plan.tag.empty() || !routing.is_object() || !routing.contains("rules"))
            return;
        for (auto &rule : routing["rules"]) {
            if (!rule.contains("inboundTag") || !listHolds(rule["inboundTag"], plan.tag))
                continue;
            Json &inboundTag = rule["inboundTag"];
            // A single string is made a list first so that tags can be appended. With both
            // loopbacks, "tun-in" becomes ["tun-in", "mirvo-dns", "mirvo-dns6"], and a query
            // handed over by the capture meets the same rule as the TUN's own traffic.
            if (inboundTag.is_string())
                inboundTag = Json::array({inboundTag});
            for (const auto &tag : tags)
                inboundTag.push_back(tag);
        }
    }

    std::string engineLevel() const
    {
        // The engine's start line is a warning; quieter levels are filtered when lines are copied to the log.
        if (result_.logLevel == "debug" || result_.logLevel == "info")
            return result_.logLevel;
        // So a document asking for "none" still starts the engine at "warning", while logLevel in
        // the result keeps "none" for the filtering.
        return "warning";
    }

    void readLog(const Json &log)
    {
        if (!log.is_object())
            return;
        for (const auto &[key, value] : log.items()) {
            if (key == "access") {
                accessLog_ = textOf(value);
            } else if (key == "error") {
                const std::string path = textOf(value);
                // "none" is a keyword and not a file name, so it must not be passed on as a path.
                if (path != "none")
                    result_.errorLogPath = path;
            } else if (key == "loglevel") {
                const std::string level = lower(textOf(value));
                static const std::set<std::string> levels = {"debug", "info", "warning", "error", "none"};
                // A misspelt level stops the translation instead of quietly becoming the default.
                // The message quotes the text as written, not the lower-case form that was
                // compared.
                if (!levels.count(level))
                    throw ConfigError("unknown log level " + inQuotes(textOf(value)));
                result_.logLevel = level;
            } else {
                drop("log", key);
            }
        }
    }

    void readMetrics(const Json &metrics)
    {
        if (!metrics.is_object())
            return;
        const std::string listen = metrics.contains("listen") ? textOf(metrics["listen"]) : std::string();
        if (listen.empty())
            return;
        const auto colon = listen.rfind(':');
        in_addr a {};
        int port = 0;
        try {
            port = colon == std::string::npos ? 0 : std::stoi(listen.substr(colon + 1));
        } catch (...) {
            port = 0;
        }
        const std::string host = colon == std::string::npos ? std::string() : listen.substr(0, colon);
        // inet_pton accepts a dotted IPv4 address and nothing else, so a host name, a bracketed
        // IPv6 address or an empty host, as in ":9000", is refused too.
        if (port < 1 || port > 65535 || inet_pton(AF_INET, host.c_str(), &a) != 1)
            throw ConfigError("metrics.listen " + inQuotes(listen) + " is not an IPv4 address and port");
        result_.metrics = ListenAddress {host, port};
    }

    Json sanitizeSniffing(const Json &sniffing, const std::string &owner)
    {
        // A value of the wrong type goes through as it is, here and in the other helpers that do
        // the same; judging it is left to the engine.
        if (!sniffing.is_object())
            return sniffing;
        Json out = Json::object();
        for (const auto &[key, value] : sniffing.items()) {
            if (key == "enabled") {
                out[key] = value;
            } else if (key == "destOverride" && value.is_array()) {
                // Sniffing for http and tls is kept and other names are reported one by one:
                // ["http", "tls", "quic"] becomes ["http", "tls"] with a note about "quic". The
                // list is written even when nothing is left in it.
                Json kept = Json::array();
                for (const auto &v : value) {
                    const std::string name = textOf(v);
                    if (name == "http" || name == "tls")
                        kept.push_back(name);
                    else
                        drop(owner, "sniffing.destOverride " + inQuotes(name));
                }
                out[key] = kept;
            } else {
                drop(owner, "sniffing." + key);
            }
        }
        return out;
    }

    // Notes where the engine will listen for an ordinary inbound. Ports given as text, such as
    // "1000-1010", are not noted. The TUN's listener and the translator's own inbounds do not pass
    // through here.
    void recordListener(const Json &inbound)
    {
        if (!inbound.contains("port") || !inbound["port"].is_number_integer())
            return;
        const int port = inbound["port"].get<int>();
        if (port <= 0)
            return;
        std::string host = inbound.contains("listen") ? textOf(inbound["listen"]) : std::string();
        // An inbound without a listen address listens on all interfaces, so it is recorded that
        // way.
        if (host.empty())
            host = "0.0.0.0";
        result_.listeners.push_back({host, port});
    }

    Json translateInbound(const Json &inbound, int index)
    {
        if (!inbound.is_object())
            throw ConfigError("inbounds[" + std::to_string(index) + "] is not an object");
        const std::string tag = inbound.contains("tag") ? textOf(inbound["tag"]) : std::string();
        // An inbound without a tag is named by its place in the list, counted from zero, so that
        // messages can still point at it.
        const std::string owner = "inbound " + inQuotes(tag.empty() ? "#" + std::to_string(index) : tag);
        if (!tag.empty()) {
            // The translator's own tags are reported as duplicates whether or not those inbounds
            // are added in this run, so a document's validity does not depend on the options. The
            // insert both checks for an earlier use and records the tag.
            if (tag == kApiInboundTag || tag == kResolverInboundTag || tag == kResolverInboundTag6
                || !inboundTags_.insert(tag).second)
                throw ConfigError("duplicate inbound tag " + inQuotes(tag));
        }
        const std::string protocol = inbound.contains("protocol") ? textOf(inbound["protocol"]) : std::string();
        if (protocol == "tun")
            return translateTun(inbound, tag, owner);
        static const std::set<std::string> known
            = {"socks", "http", "dokodemo-door", "vmess", "vless", "trojan", "shadowsocks"};
        if (!known.count(protocol))
            refuse("protocol " + inQuotes(protocol), owner);
        Json out = Json::object();
        for (const auto &[key, value] : inbound.items()) {
            if (key == "sniffing")
                out[key] = sanitizeSniffing(value, owner);
            else if (key == "streamSettings")
                out[key] = translateStream(value, owner);
            else if (key == "tag" || key == "protocol" || key == "listen" || key == "port" || key == "settings"
                || key == "allocate")
                out[key] = value;
            else
                drop(owner, key);
        }
        recordListener(out);
        return out;
    }

    // Splits a TUN inbound in two: the returned inbound, which the engine runs as a transparent
    // listener, and the TunPlan in result_.tun, which holds interface name notes, addresses,
    // routes, MTU and resolver for the capture.
    Json translateTun(const Json &inbound, const std::string &tag, const std::string &owner)
    {
        if (!opt_.allowTun)
            refuse("protocol \"tun\"", owner + " of a probe configuration");
        // One plan is all the result can hold, and the capture has a single interface name.
        if (result_.tun)
            refuse("a second TUN inbound", owner);
        TunPlan plan;
        plan.tag = tag;
        const Json settings
            = inbound.contains("settings") && inbound["settings"].is_object() ? inbound["settings"] : Json::object();
        const std::string name = settings.contains("name") ? textOf(settings["name"]) : std::string(kTunName);
        // Linux interface names have 16 bytes including the terminating zero, hence 15 characters.
        // A name that is malformed is an error even though a well-formed one would be replaced
        // too; the replacement is only noted.
        if (name.empty() || name.size() > 15
            || !std::all_of(name.begin(), name.end(),
                [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }))
            throw ConfigError("TUN name " + inQuotes(name) + " is not a valid interface name");
        if (name != kTunName)
            plan.replaced.push_back("TUN name " + inQuotes(name) + " replaced by " + inQuotes(kTunName)
                + ": the capture's interface has this program's own name");
        plan.address = kDefaultTunAddress;
        std::vector<std::string> replaced6; // said only where IPv6 is routed at all
        for (const auto &[key, value] : settings.items()) {
            if (key == "name") {
            } else if (key == "MTU" || key == "mtu") {
                // Accepts whole numbers from 576 to 9000, both ends included. Without this key the
                // plan keeps its own default.
                if (!value.is_number_integer() || value.get<int>() < 576 || value.get<int>() > 9000)
                    throw ConfigError("TUN MTU " + textOf(value) + " is out of range");
                plan.mtu = value.get<int>();
            } else if (key == "gateway") {
                // The first address of each family becomes the interface's, when it is the program's.
                const Json list = value.is_array() ? value : Json::array({value});
                bool found4 = false, found6 = false;
                for (const auto &g : list) {
                    const std::string text = textOf(g);
                    IpPrefix address;
                    if (!parseIpPrefix(text, &address))
                        throw ConfigError("TUN gateway " + inQuotes(text) + " is not an IP address");
                    const bool ipv6 = address.family == AF_INET6;
                    if (std::exchange(ipv6 ? found6 : found4, true))
                        continue;
                    const char *range = ipv6 ? kTunRange6 : kTunRange;
                    // An unusable address is not an error: the default stays and the user is told.
                    // The last part of the message appears only when the address is inside the
                    // range, where the reason must be that it is the network or broadcast address.
                    if (!usableTunAddress(address, range)) {
                        (ipv6 ? replaced6 : plan.replaced)
                            .push_back("TUN gateway " + inQuotes(text) + " replaced by "
                                + inQuotes(ipv6 ? kDefaultTunAddress6 : kDefaultTunAddress)
                                + ": the capture's interface takes addresses from " + range + " only"
                                + (within(address, range) ? ", never the range's network or broadcast address" : ""));
                        continue;
                    }
                    (ipv6 ? plan.address6 : plan.address)
                        = text.find('/') == std::string::npos ? text + "/" + std::to_string(address.length) : text;
                }
            } else if (key == "autoSystemRoutingTable") {
                if (!value.is_array())
                    throw ConfigError("TUN autoSystemRoutingTable is not a list");
                // Routes are sorted by family and kept as written. Whether any IPv6 route is among
                // them decides below if the interface has an IPv6 address at all.
                for (const auto &r : value) {
                    const std::string text = textOf(r);
                    IpPrefix range;
                    if (!parseIpPrefix(text, &range))
                        throw ConfigError("TUN route " + inQuotes(text) + " is not an IP range");
                    (range.family == AF_INET ? plan.routes : plan.routes6).push_back(text);
                }
            } else if (key == "dns") {
                // The first address answers; a name or URL is no resolver an interface can have.
                for (const auto &entry : value.is_array() ? value : Json::array({value})) {
                    const std::string text = textOf(entry);
                    IpPrefix address;
                    if (text.find('/') == std::string::npos && parseIpPrefix(text, &address)) {
                        plan.resolver = text;
                        break;
                    }
                }
            } else if (key == "stack" || key == "autoOutboundsInterface" || key == "userLevel") {
                // The capture below has no stack to choose, and marks keep outbounds off the interface.
            } else {
                drop(owner, "settings." + key);
            }
        }
        // These three steps wait until all keys are read, because the gateway and the routes may
        // come in either order. Without IPv6 routes a given IPv6 gateway is discarded and its
        // replacement goes unmentioned; with routes but no usable gateway the default address is
        // filled in.
        if (!plan.routes6.empty())
            plan.replaced.insert(plan.replaced.end(), replaced6.begin(), replaced6.end());
        if (!plan.routes6.empty() && plan.address6.empty())
            plan.address6 = kDefaultTunAddress6;
        if (plan.routes6.empty())
            plan.address6.clear();
        // Setting the plan is also the signal that a TUN exists: it makes a second TUN inbound
        // fail, and it makes run() mark the outbounds and consider resolver inbounds.
        result_.tun = plan;
        // IPv6 is handed over on the same port; the capture keeps everything else off it.
        const std::string listen = plan.routes6.empty() ? "127.0.0.1" : "::";
        // followRedirect with the tproxy socket option makes the engine forward to the destination
        // a taken connection originally had, so no target address is given here. The document's
        // tag is kept, so rules that name the TUN still hold for this traffic.
        Json out = {{"tag", tag}, {"listen", listen}, {"port", opt_.tunPort}, {"protocol", "dokodemo-door"},
            {"settings", {{"network", "tcp,udp"}, {"followRedirect", true}}},
            {"streamSettings", {{"sockopt", {{"tproxy", "tproxy"}}}}}};
        if (inbound.contains("sniffing"))
            out["sniffing"] = sanitizeSniffing(inbound["sniffing"], owner);
        return out;
    }

    Json translateStream(const Json &stream, const std::string &owner)
    {
        if (!stream.is_object())
            return stream;
        Json out = Json::object();
        // Alternative names are brought to the ones in the set below: "raw" becomes "tcp" and
        // "mkcp" becomes "kcp". A stream that names no network counts as tcp for the check, and no
        // "network" key is added for it.
        std::string network = stream.contains("network") ? lower(textOf(stream["network"])) : std::string("tcp");
        if (network == "raw")
            network = "tcp";
        if (network == "mkcp")
            network = "kcp";
        static const std::set<std::string> networks = {"tcp", "ws", "http", "h2", "quic", "kcp", "domainsocket"};
        // Refused and not dropped, because falling back to another transport would not reach a
        // server that speaks this one. The same goes for the security check that follows.
        if (!networks.count(network))
            refuse("streamSettings.network " + inQuotes(network), owner);
        const std::string security = stream.contains("security") ? lower(textOf(stream["security"])) : std::string();
        if (!security.empty() && security != "none" && security != "tls")
            refuse("streamSettings.security " + inQuotes(security), owner);
        for (const auto &[key, value] : stream.items()) {
            if (key == "network") {
                out[key] = network;
            } else if (key == "security") {
                out[key] = security.empty() ? "none" : security;
            } else if (key == "tlsSettings") {
                out[key] = translateTls(value, owner);
            } else if (key == "rawSettings" || key == "tcpSettings") {
                // The two names mean the same settings; the engine gets them under the older one,
                // matching the renaming of "raw".
                out["tcpSettings"] = value;
            } else if (key == "wsSettings") {
                out[key] = translateWs(value, owner);
            } else if (key == "httpSettings" || key == "quicSettings" || key == "kcpSettings" || key == "dsSettings") {
                out[key] = value;
            } else if (key == "sockopt") {
                out[key] = translateSockopt(value, owner);
            } else if (key == "realitySettings" || key == "xtlsSettings") {
                if (nonEmpty(value) && (security == "reality" || security == "xtls"))
                    refuse("streamSettings." + key, owner);
                // By now security is known to be unset, "none" or "tls", so these settings belong
                // to a mode that is not in use; leaving them out changes nothing about the
                // connection.
                if (nonEmpty(value))
                    drop(owner, "streamSettings." + key);
            } else if (key == "grpcSettings" || key == "xhttpSettings" || key == "splithttpSettings"
                || key == "httpupgradeSettings" || key == "hysteriaSettings") {
                // Likewise leftovers: the network has passed the check above, so it is none of the
                // transports these settings are for.
                if (nonEmpty(value))
                    drop(owner, "streamSettings." + key);
            } else {
                drop(owner, "streamSettings." + key);
            }
        }
        return out;
    }

    Json translateTls(const Json &tls, const std::string &owner)
    {
        if (!tls.is_object())
            return tls;
        Json out = Json::object();
        for (const auto &[key, value] : tls.items()) {
            if (key == "pinnedPeerCertificateChainSha256" || key == "pinnedPeerCertificatePublicKeySha256"
                || key == "pinnedPeerCertSha256") {
                // A pin asks for an extra check of the server's certificate. Leaving it out would
                // connect without that check, so a pin that is set fails the translation, while an
                // empty one disappears without a note.
                if (nonEmpty(value))
                    refuse("streamSettings.tlsSettings." + key, owner);
            } else if (key == "serverName" || key == "allowInsecure" || key == "alpn" || key == "certificates"
                || key == "disableSystemRoot" || key == "enableSessionResumption") {
                out[key] = value;
            } else if (nonEmpty(value)) {
                drop(owner, "streamSettings.tlsSettings." + key);
            }
        }
        return out;
    }

    Json translateWs(const Json &ws, const std::string &owner)
    {
        if (!ws.is_object())
            return ws;
        Json out = Json::object();
        std::string host;
        for (const auto &[key, value] : ws.items()) {
            if (key == "path" || key == "headers" || key == "acceptProxyProtocol") {
                out[key] = value;
            } else if (key == "host") {
                host = textOf(value);
            } else if (nonEmpty(value)) {
                drop(owner, "streamSettings.wsSettings." + key);
            }
        }
        // Moves a separate "host" into the Host header, which is where the engine looks for it. It
        // waits until the loop is over, since "headers" may come after "host" and would overwrite
        // it. A Host header that the document already has takes precedence.
        if (!host.empty()) {
            if (!out.contains("headers") || !out["headers"].is_object())
                out["headers"] = Json::object();
            if (!out["headers"].contains("Host"))
                out["headers"]["Host"] = host;
        }
        return out;
    }

    Json translateSockopt(const Json &sockopt, const std::string &owner)
    {
        if (!sockopt.is_object())
            return sockopt;
        Json out = Json::object();
        for (const auto &[key, value] : sockopt.items()) {
            if (key == "dialerProxy") {
                // With dialerProxy the connection is to be made through another outbound. Dropping
                // it would dial the server directly, so it is refused.
                if (nonEmpty(value))
                    refuse("streamSettings.sockopt.dialerProxy", owner);
            } else if (key == "tcpFastOpen") {
                out[key] = value;
            } else if (key == "mark" || key == "tproxy") {
                // The engine runs with CAP_NET_ADMIN: a mark or a transparent socket of the
                // configuration's choosing would steer past the capture or forge sources. The
                // capture sets the ones it needs itself.
                if (nonEmpty(value))
                    drop(owner, "streamSettings.sockopt." + key);
            } else if (nonEmpty(value)) {
                drop(owner, "streamSettings.sockopt." + key);
            }
        }
        return out;
    }

    Json translateOutbound(const Json &outbound, int index)
    {
        if (!outbound.is_object())
            throw ConfigError("outbounds[" + std::to_string(index) + "] is not an object");
        const std::string tag = outbound.contains("tag") ? textOf(outbound["tag"]) : std::string();
        const std::string owner = "outbound " + inQuotes(tag.empty() ? "#" + std::to_string(index) : tag);
        if (!tag.empty()) {
            // Besides finding duplicates, this fills outboundTags_, the list translateRule checks
            // against. An outbound without a tag is allowed, but no rule can name it.
            if (tag == kApiTag || !outboundTags_.insert(tag).second)
                throw ConfigError("duplicate outbound tag " + inQuotes(tag));
        }
        const std::string protocol
            = outbound.contains("protocol") ? lower(textOf(outbound["protocol"])) : std::string();
        static const std::set<std::string> known
            = {"vmess", "vless", "trojan", "shadowsocks", "freedom", "blackhole", "dns", "socks", "http"};
        if (!known.count(protocol))
            refuse("protocol " + inQuotes(protocol), owner);
        Json out = Json::object();
        for (const auto &[key, value] : outbound.items()) {
            if (key == "settings") {
                out[key] = translateOutboundSettings(protocol, value, owner);
            } else if (key == "streamSettings") {
                out[key] = translateStream(value, owner);
            } else if (key == "mux") {
                out[key] = translateMux(value, owner);
            } else if (key == "tag" || key == "protocol" || key == "proxySettings") {
                // Protocol is written in its lower-case form, which directRanges later relies on;
                // tag and proxySettings go through as they are.
                out[key] = key == "protocol" ? Json(protocol) : value;
            } else if (nonEmpty(value)) {
                drop(owner, key);
            }
        }
        return out;
    }

    Json translateMux(const Json &mux, const std::string &owner)
    {
        if (!mux.is_object())
            return mux;
        Json out = Json::object();
        for (const auto &[key, value] : mux.items()) {
            if (key == "enabled" || key == "concurrency")
                out[key] = value;
            else
                drop(owner, "mux." + key);
        }
        return out;
    }

    Json translateOutboundSettings(const std::string &protocol, const Json &settings, const std::string &owner)
    {
        if (!settings.is_object())
            return settings;
        // Works the other way round from the stream helpers: it starts from a full copy and
        // removes or refuses particular keys, so settings not named here reach the engine
        // unchanged and without a note.
        Json out = settings;
        if (protocol == "vless" || protocol == "vmess") {
            if (out.contains("vnext") && out["vnext"].is_array()) {
                for (size_t s = 0; s < out["vnext"].size(); ++s) {
                    Json &server = out["vnext"][s];
                    if (!server.is_object() || !server.contains("users") || !server["users"].is_array())
                        continue;
                    for (size_t u = 0; u < server["users"].size(); ++u) {
                        Json &user = server["users"][u];
                        if (!user.is_object())
                            continue;
                        const std::string path
                            = "settings.vnext[" + std::to_string(s) + "].users[" + std::to_string(u) + "].";
                        if (user.contains("flow")) {
                            // A flow changes what goes over the wire, so a server that expects one
                            // cannot be reached without it. An empty flow means none and is simply
                            // erased. The path in the message counts servers and users from zero.
                            if (nonEmpty(user["flow"]))
                                refuse(path + "flow " + inQuotes(textOf(user["flow"])), owner);
                            user.erase("flow");
                        }
                        if (protocol == "vless" && user.contains("encryption")) {
                            const std::string enc = textOf(user["encryption"]);
                            if (!enc.empty() && enc != "none")
                                refuse(path + "encryption " + inQuotes(enc), owner);
                        }
                        // The engine insists on an explicit "none" for VLESS users, so a missing
                        // value is filled in.
                        if (protocol == "vless" && !user.contains("encryption"))
                            user["encryption"] = "none";
                    }
                }
            }
        } else if (protocol == "trojan" || protocol == "shadowsocks") {
            if (out.contains("servers") && out["servers"].is_array()) {
                for (size_t s = 0; s < out["servers"].size(); ++s) {
                    Json &server = out["servers"][s];
                    if (!server.is_object())
                        continue;
                    const std::string path = "settings.servers[" + std::to_string(s) + "].";
                    if (server.contains("flow")) {
                        if (nonEmpty(server["flow"]))
                            refuse(path + "flow " + inQuotes(textOf(server["flow"])), owner);
                        server.erase("flow");
                    }
                    if (protocol == "shadowsocks" && server.contains("method")) {
                        const std::string method = lower(textOf(server["method"]));
                        // Catches the whole family of methods by its prefix, for instance
                        // 2022-blake3-aes-128-gcm; the name has been put in lower case first.
                        if (method.rfind("2022-", 0) == 0)
                            refuse(path + "method " + inQuotes(method), owner);
                    }
                    // UDP over TCP in its various spellings. "uot": false asks for nothing and is
                    // erased, while "uot": true is refused, as the server would have to be spoken
                    // to differently.
                    for (const char *key : {"uot", "UoT", "uotVersion"}) {
                        if (server.contains(key)) {
                            if (nonEmpty(server[key]))
                                refuse(path + key, owner);
                            server.erase(key);
                        }
                    }
                }
            }
        } else if (protocol == "freedom") {
            // Unlike a server's flow or cipher, these can be left out and direct connections still
            // work, so they are noted and erased, not refused.
            for (const char *key : {"fragment", "noises"}) {
                if (out.contains(key)) {
                    if (nonEmpty(out[key]))
                        drop(owner, std::string("settings.") + key);
                    out.erase(key);
                }
            }
            if (out.contains("domainStrategy")) {
                const std::string strategy = textOf(out["domainStrategy"]);
                static const std::set<std::string> supported = {"AsIs", "UseIP", "UseIPv4", "UseIPv6"};
                if (!supported.count(strategy)) {
                    // Strategies missing from the set are brought to the nearest one in it, by the
                    // address family named first: "ForceIPv6v4" becomes "UseIPv6", "UseIPv4v6"
                    // becomes "UseIPv4", and "ForceIP" matches no prefix and becomes "UseIP".
                    const std::string mapped = strategy.rfind("ForceIPv4", 0) == 0 ? "UseIPv4"
                        : strategy.rfind("ForceIPv6", 0) == 0                      ? "UseIPv6"
                        : strategy.rfind("UseIPv4", 0) == 0                        ? "UseIPv4"
                        : strategy.rfind("UseIPv6", 0) == 0                        ? "UseIPv6"
                                                                                   : "UseIP";
                    out["domainStrategy"] = mapped;
                }
            }
        }
        return out;
    }

    Json translateRouting(const Json &routing)
    {
        if (!routing.is_object())
            throw ConfigError("\"routing\" is not an object");
        Json out = Json::object();
        // Filled from the balancers before any rule is read, whatever the order of keys in the
        // document, so that a rule may name any balancer of the list.
        std::set<std::string> balancerTags;
        if (routing.contains("balancers")) {
            if (!routing["balancers"].is_array())
                throw ConfigError("routing.balancers is not a list");
            Json balancers = Json::array();
            int i = 0;
            for (const auto &b : routing["balancers"]) {
                if (!b.is_object())
                    throw ConfigError("routing.balancers[" + std::to_string(i) + "] is not an object");
                const std::string tag = b.contains("tag") ? textOf(b["tag"]) : std::string();
                const std::string owner = "balancer " + inQuotes(tag);
                if (tag.empty())
                    throw ConfigError("routing.balancers[" + std::to_string(i) + "] has no tag");
                if (!balancerTags.insert(tag).second)
                    throw ConfigError("duplicate balancer tag " + inQuotes(tag));
                Json kept = Json::object();
                const Json strategy = b.contains("strategy") ? b["strategy"] : Json();
                const std::string given
                    = strategy.is_object() && strategy.contains("type") ? textOf(strategy["type"]) : std::string();
                const std::string type = lower(given);
                // The engine is not given these two strategies. It gets the balancer with tag and
                // selector only, and the complete original goes into managedBalancers, so the
                // choosing by measurement can be done outside the engine.
                const bool managed = type == "leastping" || type == "leastload";
                if (!type.empty() && type != "random" && !managed)
                    refuse("routing.balancers[" + std::to_string(i) + "].strategy " + inQuotes(given), owner);
                if (managed)
                    result_.managedBalancers.push_back(b);
                for (const auto &[key, value] : b.items()) {
                    // The strategy is always left out of the engine's copy. For a managed
                    // balancer, fallbackTag and keys starting with "mirvo" are passed over without
                    // a note, as they are still in the original handed back; on any other balancer
                    // they are reported as dropped.
                    if (key == "tag" || key == "selector") {
                        kept[key] = value;
                    } else if (key == "strategy" || (managed && (key == "fallbackTag" || key.rfind("mirvo", 0) == 0))) {
                    } else if (nonEmpty(value)) {
                        drop(owner, key);
                    }
                }
                balancers.push_back(kept);
                ++i;
            }
            out["balancers"] = balancers;
        }
        for (const auto &[key, value] : routing.items()) {
            if (key == "domainStrategy") {
                out[key] = value;
            } else if (key == "rules") {
                if (!value.is_array())
                    throw ConfigError("routing.rules is not a list");
                Json rules = Json::array();
                for (size_t i = 0; i < value.size(); ++i)
                    rules.push_back(translateRule(value[i], int(i), balancerTags));
                out[key] = rules;
            } else if (key != "balancers" && nonEmpty(value)) {
                drop("routing", key);
            }
        }
        return out;
    }

    Json translateRule(const Json &rule, int index, const std::set<std::string> &balancerTags)
    {
        const std::string path = "routing.rules[" + std::to_string(index) + "]";
        if (!rule.is_object())
            throw ConfigError(path + " is not an object");
        static const std::set<std::string> conditions = {"type", "domain", "ip", "port", "sourcePort", "network",
            "source", "user", "inboundTag", "protocol", "attrs", "outboundTag", "balancerTag"};
        Json out = Json::object();
        for (const auto &[key, value] : rule.items()) {
            if (key == "process") {
                // Without its process condition the rule would apply to the traffic of every
                // application, so it is refused.
                if (nonEmpty(value))
                    refuseSetting(path + ".process (per-application rules)");
            } else if (key == "domains") {
                // Another spelling of the domain condition, written under the name the engine
                // reads.
                out["domain"] = value;
            } else if (conditions.count(key)) {
                out[key] = value;
            } else if (key == "ruleTag" || key == "enabled" || key == "domainMatcher") {
                if (nonEmpty(value) || key == "enabled")
                    drop(path, key);
            } else {
                // An unknown condition dropped would widen the rule.
                refuseSetting(path + "." + key);
            }
        }
        if (out.contains("outboundTag")) {
            const std::string tag = textOf(out["outboundTag"]);
            // Only outbounds of the document count. The API's own tag is not among them, so a rule
            // cannot send traffic to the API handler by naming it.
            if (!outboundTags_.count(tag))
                throw ConfigError(path + " names a missing outbound " + inQuotes(tag));
        } else if (out.contains("balancerTag")) {
            const std::string tag = textOf(out["balancerTag"]);
            if (!balancerTags.count(tag))
                throw ConfigError(path + " names a missing balancer " + inQuotes(tag));
        } else {
            throw ConfigError(path + " has neither outboundTag nor balancerTag");
        }
        return out;
    }

    Json translateDns(const Json &dns)
    {
        if (!dns.is_object())
            throw ConfigError("\"dns\" is not an object");
        Json out = Json::object();
        for (const auto &[key, value] : dns.items()) {
            if (key == "servers") {
                if (!value.is_array())
                    throw ConfigError("dns.servers is not a list");
                Json servers = Json::array();
                for (size_t i = 0; i < value.size(); ++i) {
                    const Json &s = value[i];
                    const std::string owner = "dns.servers[" + std::to_string(i) + "]";
                    // A server is either a plain text or an object with an address; both forms are
                    // looked at, so that "fakedns" is found in either and in any letter case.
                    const std::string address
                        = s.is_object() ? (s.contains("address") ? textOf(s["address"]) : std::string()) : textOf(s);
                    if (lower(address) == "fakedns")
                        refuseSetting(owner + " \"fakedns\"");
                    if (!s.is_object()) {
                        // A plain entry has no options to filter and is kept as it is.
                        servers.push_back(s);
                        continue;
                    }
                    Json kept = Json::object();
                    for (const auto &[k, v] : s.items()) {
                        // Options outside these five are noted with the server's place in the
                        // list, and the server itself stays in use.
                        if (k == "address" || k == "port" || k == "domains" || k == "expectIPs" || k == "skipFallback")
                            kept[k] = v;
                        else if (nonEmpty(v))
                            drop(owner, k);
                    }
                    servers.push_back(kept);
                }
                out[key] = servers;
            } else if (key == "hosts" || key == "clientIp" || key == "tag" || key == "disableCache"
                || key == "disableFallback") {
                out[key] = value;
            } else if (nonEmpty(value)) {
                drop("dns", key);
            }
        }
        return out;
    }

    // A reference, so the document must outlive the Translator; translateConfig sees to that by
    // using a temporary one within a single call.
    const Json &doc_;
    TranslateOptions opt_;
    Translation result_;
    // Set by readLog and used when run() writes the engine's log section; empty means no access
    // log was asked for.
    std::string accessLog_;
    // Tags seen so far, for finding duplicates. The outbound tags below also serve as the list of
    // valid targets for rules.
    std::set<std::string> inboundTags_;
    std::set<std::string> outboundTags_;
};

} // namespace

// Throws ConfigError when the document is malformed or needs something the engine cannot do; no
// partial result comes back then. What was left out or replaced without failing is listed in the
// returned Translation.
Translation translateConfig(const Json &document, const TranslateOptions &options)
{
    return Translator(document, options).run();
}

} // namespace mirvo::corelib
