// The automatic mode's nodes as the screens see them: row tags and node keys under dial pinning,
// the country read from a node's texts, the switch engine's rules against a scripted core, and
// the rules of a tap on a node row.
#include "features/v41/node_country41.h"
#include "features/v41/servers/auto41_node_tags.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/switch_server41.h"

#include "domain/server_endpoint.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Builds the JSON of one vmess outbound. The first arg call fills %1 and %2 together; each later
// call fills the lowest marker left, so the port goes to %3 and the id to %4, and that order must
// be kept. An empty tag leaves the member out altogether, as in the rows, while the running config
// below carries tags.
QString vmess(const QString &host, int port = 443, const QString &id = QStringLiteral("5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031"),
    const QString &tag = QString())
{
    const QString tagPart = tag.isEmpty() ? QString() : QStringLiteral(R"("tag":"%1",)").arg(tag);
    return QStringLiteral(R"({%1"protocol":"vmess","settings":{"vnext":[{"address":"%2","port":%3,"users":[{"id":"%4"}]}]}})")
        .arg(tagPart, host)
        .arg(port)
        .arg(id);
}

// The host and port are read from the raw text, so they cannot disagree with it. Text that yields
// no endpoint gives an empty host and port 0.
SubscriptionServer row(const QString &raw, const QString &name = QStringLiteral("node"))
{
    SubscriptionServer server;
    server.name = name;
    server.protocol = QStringLiteral("vmess");
    server.raw = raw;
    const EndpointHint hint = endpointHintFromConnectionRaw(raw);
    server.host = hint.host.value_or(QString());
    server.port = hint.port.value_or(0);
    return server;
}

// Builds a state by parsing JSON, so the tests also pass through tryParse. The extra text is
// placed just before the closing brace and therefore has to start with a comma.
Auto41State state(const QString &tag, const QString &host, int port, const QString &extra = QString())
{
    const QString text = QStringLiteral(R"({"v":1,"active":true,"phase":"holding","current":{"balancer":"REG","tag":"%1","host":"%2","port":%3}%4})")
                             .arg(tag, host)
                             .arg(port)
                             .arg(extra);
    const std::optional<Auto41State> parsed = Auto41State::tryParse(text);
    // A failed parse is recorded here, and the fallback below returns a default state, so the test
    // goes on without reading an empty optional.
    EXPECT_TRUE(parsed) << text.toStdString();
    return parsed.value_or(Auto41State {});
}

// The first argument maps a row's raw text to its tag, the second lists tags with their
// "host:port" keys, and the pins map host names to addresses. The source is "profile" here, where
// fromRunningConfig reports "running".
Auto41NodeTags tags(QHash<QString, QString> byRow, Auto41NodeTags::Entries keys, DialPinMap pins = {})
{
    return Auto41NodeTags(std::move(byRow), std::move(keys), std::move(pins), QStringLiteral("profile"));
}

} // namespace

TEST(Auto41NodeTagsTest, PinnedRowsAndCoreKeys)
{
    EXPECT_TRUE(auto41IsIpHost(QStringLiteral("1.2.3.4")));
    EXPECT_TRUE(auto41IsIpHost(QStringLiteral("2001:db8::1")));
    EXPECT_FALSE(auto41IsIpHost(QStringLiteral("de1.example")));
    // The last group is out of range, so the text counts as a host name and not as an address.
    EXPECT_FALSE(auto41IsIpHost(QStringLiteral("1.2.3.4444")));
    EXPECT_TRUE(auto41IsIpKey(QStringLiteral("1.2.3.4:443")));
    EXPECT_FALSE(auto41IsIpKey(QStringLiteral("de1.example:443")));
    // A key with an empty host is not an address key, even though its port is valid.
    EXPECT_FALSE(auto41IsIpKey(QStringLiteral(":443")));

    // A row naming a host pinned to 1.2.3.4 is the node the core reports as that address.
    const Auto41NodeTags pinned = tags({}, {{QStringLiteral("proxy"), QStringLiteral("de1.example:443")}},
        {{QStringLiteral("DE1.example"), QStringLiteral("1.2.3.4")}});
    // The pin was written as "DE1.example" and is found for "de1.example", so host names have to
    // be matched without regard to case.
    EXPECT_EQ(pinned.pinnedKey(QStringLiteral("de1.example:443")), u"1.2.3.4:443");
    EXPECT_TRUE(pinned.sameNode(QStringLiteral("de1.example:443"), QStringLiteral("1.2.3.4:443")));
    EXPECT_EQ(pinned.currentTagOf(state(QString(), QStringLiteral("1.2.3.4"), 443)), u"proxy");
    EXPECT_TRUE(pinned.coreOnTag(state(QString(), QStringLiteral("1.2.3.4"), 443), QStringLiteral("proxy")));
    // Two addresses are two nodes; a host name without a pin cannot be told apart, so it counts.
    EXPECT_FALSE(pinned.sameNode(QStringLiteral("5.6.7.8:443"), QStringLiteral("1.2.3.4:443")));
    EXPECT_TRUE(pinned.sameNode(QStringLiteral("fi1.example:443"), QStringLiteral("1.2.3.4:443")));

    // A state whose tag names another address than the core reports is not on that tag; the key
    // search then finds the tag of the address, or nothing.
    const Auto41NodeTags ips = tags({}, {{QStringLiteral("proxy"), QStringLiteral("5.6.7.8:443")},
                                           {QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4:443")}});
    EXPECT_EQ(ips.currentTagOf(state(QStringLiteral("proxy"), QStringLiteral("1.2.3.4"), 443)), u"proxy-2");
    EXPECT_FALSE(ips.currentTagOf(state(QStringLiteral("proxy"), QStringLiteral("9.9.9.9"), 443)));
    EXPECT_FALSE(ips.coreOnTag(state(QStringLiteral("proxy"), QStringLiteral("1.2.3.4"), 443), QStringLiteral("proxy")));
    // An empty host and port 0 give no key to compare, so nothing contradicts the reported tag and
    // it is taken even though the table does not list it.
    EXPECT_EQ(ips.currentTagOf(state(QStringLiteral("lte-1"), QString(), 0)), u"lte-1") << "an unknown tag without a core key";
    // Tag and address agree in this state, so the active flag alone accounts for the empty answer.
    Auto41State inactive = state(QStringLiteral("proxy"), QStringLiteral("5.6.7.8"), 443);
    inactive.active = false;
    EXPECT_FALSE(ips.currentTagOf(inactive));
}

TEST(Auto41NodeTagsTest, RunningConfigMapsIdenticalOutboundsInOrder)
{
    const QString a = vmess(QStringLiteral("de1.example"));
    const QString b = vmess(QStringLiteral("fi1.example"), 8443, QStringLiteral("6d2f3a1e-6f0e-4b43-9d7a-31c0ffee0032"));
    const QString config = QStringLiteral(R"({"dns":{"hosts":{"de1.example":"1.2.3.4"}},"outbounds":[%1,%2,%3,{"tag":"direct","protocol":"freedom"}]})")
                               .arg(vmess(QStringLiteral("1.2.3.4"), 443, QStringLiteral("5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031"), QStringLiteral("proxy")),
                                   vmess(QStringLiteral("1.2.3.4"), 443, QStringLiteral("5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031"), QStringLiteral("proxy-2")),
                                   vmess(QStringLiteral("fi1.example"), 8443, QStringLiteral("6d2f3a1e-6f0e-4b43-9d7a-31c0ffee0032"), QStringLiteral("lte-1")));
    // Two rows with the same outbound (one written with a blank) take the two tags in order.
    const QList<SubscriptionServer> rows {row(a), row(QStringLiteral(" ") + a + QStringLiteral("\n")), row(b),
        row(QStringLiteral("vless://u@x.example:443#x"))};
    const std::optional<Auto41NodeTags> mapped = Auto41NodeTags::fromRunningConfig(config, rows);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->source(), u"running");
    EXPECT_EQ(mapped->tagForRow(rows[0]), u"proxy");
    EXPECT_EQ(mapped->tagForRow(rows[2]), u"lte-1");
    // The last row is a link whose server is not among the outbounds, so it gets no tag rather
    // than one left over.
    EXPECT_FALSE(mapped->tagForRow(rows[3]));
    EXPECT_EQ(mapped->nodeKeyOf(QStringLiteral("proxy-2")), u"1.2.3.4:443");
    // The same row text once more is one row: the second tag waits for a second row.
    const QList<SubscriptionServer> twoRows {row(a), row(vmess(QStringLiteral("de1.example")))};
    const std::optional<Auto41NodeTags> both = Auto41NodeTags::fromRunningConfig(config, twoRows);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->tagForRow(twoRows[0]), u"proxy");

    // A config without outbounds and text that is not JSON both give no mapping at all, which a
    // caller can tell apart from a mapping without a match.
    EXPECT_FALSE(Auto41NodeTags::fromRunningConfig(QStringLiteral("{}"), rows));
    EXPECT_FALSE(Auto41NodeTags::fromRunningConfig(QStringLiteral("not json"), rows));
}

TEST(Auto41NodeCountryTest, CountryFromNodeTexts)
{
    // A flag, a country name or a leading country code can decide. "fi1" gives FI although a digit
    // follows the code, but "SS-2022" and "ss2022" must not be read as South Sudan, and the city
    // name Frankfurt alone gives nothing.
    const struct {
        QString text;
        std::optional<QString> iso;
    } cases[] = {
        {QStringLiteral("🇩🇪 Berlin"), QStringLiteral("DE")},
        {QStringLiteral("de-frankfurt-2"), QStringLiteral("DE")},
        {QStringLiteral("Germany 3"), QStringLiteral("DE")},
        {QStringLiteral("Fast Finland node"), QStringLiteral("FI")},
        {QStringLiteral("a1"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("zz-node"), std::nullopt},
        {QStringLiteral("fi1.example"), QStringLiteral("FI")},
        {QStringLiteral("SS-2022 Frankfurt"), std::nullopt},
        {QStringLiteral("ss2022-node"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(auto41IsoFromNodeText(c.text), c.iso) << c.text.toStdString();

    // The key is trimmed, lower-cased and stripped of the brackets around an IPv6 address, so
    // differently written forms of one endpoint compare equal.
    EXPECT_EQ(Auto41NodeResolver::key(QStringLiteral(" [2001:DB8::1] "), 443), u"2001:db8::1:443");
}

TEST(Auto41NodeCountryTest, ProfileNodesAndResolver)
{
    // The first outbound offers competing values on purpose: a blank "ps" beside "remarks", and a
    // flat address and port beside those in "vnext". The last three each lack something a node
    // needs: a tag, a port or an address.
    const QString profile = QStringLiteral(R"({"outbounds":[
        {"tag":"proxy","ps":"  ","remarks":"🇫🇮 Helsinki","settings":{"address":"9.9.9.9","port":1,"vnext":[{"address":"fi1.example","port":443}]}},
        {"tag":"proxy-2","settings":{"servers":[{"address":"1.2.3.4","port":8388}]}},
        {"settings":{"address":"5.5.5.5","port":1}},
        {"tag":"proxy-3","settings":{"address":"5.5.5.6"}},
        {"tag":"direct","protocol":"freedom"}]})");
    const QList<Auto41Node> nodes = auto41NodesFromProfileJson(profile);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0], (Auto41Node {QStringLiteral("proxy"), QStringLiteral("fi1.example"), 443, QStringLiteral("🇫🇮 Helsinki")}));
    EXPECT_EQ(nodes[1], (Auto41Node {QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4"), 8388, std::nullopt}));
    // A port written as a string is not accepted, so this outbound yields no node.
    EXPECT_TRUE(auto41NodesFromProfileJson(QStringLiteral(R"({"outbounds":[{"tag":"p","settings":{"address":"a","port":"443"}}]})")).isEmpty());
    EXPECT_TRUE(auto41NodesFromProfileJson(QStringLiteral("[]")).isEmpty());

    // The row of de1.example is dialled through 1.2.3.4: the core's address finds its text.
    const Auto41NodeResolver resolver({{QStringLiteral("de1.example"), QStringLiteral("1.2.3.4")}}, nodes,
        {{QStringLiteral("DE1.example:8388"), QStringLiteral("Frankfurt Germany")}});
    EXPECT_EQ(resolver.isoFor(QStringLiteral("1.2.3.4"), 8388, QStringLiteral("proxy-2")), u"DE");
    // Without an address the tag alone selects the node, and the flag in its label gives FI.
    EXPECT_EQ(resolver.isoFor(std::nullopt, std::nullopt, QStringLiteral("proxy")), u"FI");
    // The pin works in the other direction too: asked by host name, the resolver finds the node
    // listed under 1.2.3.4.
    EXPECT_EQ(resolver.nodeByHostPort(QStringLiteral("de1.example"), 8388)->tag, u"proxy-2");
    EXPECT_EQ(resolver.isoFor(QStringLiteral("1.2.3.4"), 8388, QString()), u"DE") << "found by address alone";
    // A node without a label or row text still offers its address as the last text.
    const Auto41NodeResolver bare({}, {nodes[1]}, {});
    EXPECT_EQ(bare.textsFor(std::nullopt, std::nullopt, QStringLiteral("proxy-2")), QStringList {QStringLiteral("1.2.3.4")});
    // The address is the only text left and names no country, so the answer stays empty instead of
    // being a guess.
    EXPECT_FALSE(bare.isoFor(std::nullopt, std::nullopt, QStringLiteral("proxy-2")));
}

TEST(Switch41RulesTest, SettledStatesAndNotes)
{
    // The press time is in milliseconds and equals the "atMs" of the switch below, which tests the
    // boundary.
    const qint64 press = 1'000'000;
    Auto41State moved = state(QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4"), 443,
        QStringLiteral(R"(,"lastSwitch":{"atMs":1000000,"reason":"manual","from":"proxy","to":"proxy-2"})"));
    // A switch stamped at exactly the press time counts. Both ends of the result come from
    // "lastSwitch"; the last argument tells whether a search has been seen since the press.
    EXPECT_EQ(switch41Settled(moved, press, false), (Switch41Result {true, QStringLiteral("proxy"), QStringLiteral("proxy-2"), std::nullopt}));
    EXPECT_FALSE(switch41Settled(moved, press + 1, false)) << "a switch older than the press does not count";
    Auto41State searching = state(QString(), QString(), 0);
    // The phase "checking" without a current node is still the first search, so it does not settle
    // even when a search has been seen.
    searching.phase = QStringLiteral("checking");
    EXPECT_TRUE(switch41InitialSearch(searching));
    EXPECT_FALSE(switch41Settled(searching, press, true));
    Auto41State holding = state(QStringLiteral("proxy-3"), QStringLiteral("5.6.7.8"), 443);
    // After a search, holding a node is success. No "lastSwitch" is present, so the result has no
    // origin and takes its target from the current tag.
    EXPECT_EQ(switch41Settled(holding, press, true), (Switch41Result {true, std::nullopt, QStringLiteral("proxy-3"), std::nullopt}));
    EXPECT_FALSE(switch41Settled(holding, press, false)) << "holding settles only a search";
    Auto41State none = holding;
    none.phase = QStringLiteral("no-working");
    // This phase ends the wait as a failure with its own message, so the user need not sit through
    // the whole budget.
    EXPECT_EQ(switch41Settled(none, press, true), Switch41Result::failed(Auto41Message::noWorking));

    const QString de = QStringLiteral("Germany");
    const QString fi = QStringLiteral("Finland");
    EXPECT_EQ(switch41Line(de, fi, false), u"Germany → Finland");
    EXPECT_EQ(switch41Line(de, de, false), u"Another server in the country: Germany");
    // An unknown or blank country on one side is enough to fall back to the general text, so no
    // line is shown with half an arrow. The last argument selects Russian.
    EXPECT_EQ(switch41Line(std::nullopt, fi, false), u"Server changed");
    EXPECT_EQ(switch41Line(QStringLiteral(" "), fi, true), u"Сервер сменён");
    // The missing target is left out of the line entirely; there is no empty "to=" at its end.
    EXPECT_EQ(switch41ResultLogLine(QStringLiteral("switched"), 12, false, QStringLiteral("switched"), QStringLiteral("proxy"), std::nullopt),
        u"Server switch: result mode=auto core=switched outcome=switched elapsed=12ms from=proxy");
    EXPECT_EQ(switch41PressLogLine(Switch41Action::coreSwitch, false, holding),
        u"Server switch: press mode=auto action=coreSwitch phase=holding searching=false node=proxy-3");
}

namespace {

// A core that answers a scripted route verdict and then scripted states, one per read.
struct ScriptedCore {
    // Left empty, this stands for a core that gives no answer to the route request.
    std::optional<QString> answer;
    // The last state stays in the queue, so polling past the end of the script keeps reading it.
    // An empty queue reads as no state.
    std::deque<std::optional<Auto41State>> states;
    QStringList requests;
    int reads = 0;
    // The searching flags passed to onPhase, in the order of the calls.
    QList<bool> phases;

    // The lambdas and their coroutines hold a pointer to this object, so it must outlive the
    // returned effects and every task started from them. In exchange, a script changed later is
    // seen through effects made earlier.
    Switch41Effects effects()
    {
        Switch41Effects e;
        // The switch is never reported as overtaken, so no run is cut short through this hook.
        e.stale = [] { return false; };
        e.checkRoute = [this](QString request) -> QCoro::Task<std::optional<QString>> {
            requests.append(request);
            // A copy: g++ 12 moves a member named in co_return as if it were a local.
            std::optional<QString> reply = answer;
            co_return reply;
        };
        e.readState = [this]() -> QCoro::Task<std::optional<Auto41State>> {
            ++reads;
            std::optional<Auto41State> next = states.empty() ? std::nullopt : states.front();
            // Keeping one state lets a test describe a core that stays as it is without knowing
            // how many polls there will be.
            if (states.size() > 1)
                states.pop_front();
            co_return next;
        };
        e.onResult = [](const Auto41RouteResult &) {};
        e.onPhase = [this](bool searching) { phases.append(searching); };
        // A short poll interval keeps the tests quick, while the budget leaves ample room for the
        // scripted states; the timeout case lowers it.
        e.pollInterval = 10ms;
        e.budget = 2s;
        return e;
    }
};

} // namespace

TEST(Switch41RulesTest, EngineAgainstAScriptedCore)
{
    {
        ScriptedCore core;
        core.answer = QStringLiteral(R"({"v":1,"verdict":"switched","from":"proxy","to":"proxy-2"})");
        const Switch41Result result = runTask(runServerSwitch(core.effects(), 0, std::nullopt));
        EXPECT_EQ(result, (Switch41Result {true, QStringLiteral("proxy"), QStringLiteral("proxy-2"), std::nullopt}));
        EXPECT_EQ(core.reads, 0) << "a decided switch polls nothing";
        // The whole request text is compared, so a new member or a changed order of members shows
        // up here.
        EXPECT_EQ(core.requests, QStringList {QStringLiteral(R"({"v":1,"mode":"switch","reason":"manual"})")});
    }
    {
        ScriptedCore core;
        core.answer = QStringLiteral(R"({"v":1,"verdict":"no_alternative"})");
        // The target is given with blanks around it and has to reach the core trimmed, as the
        // check of the request's ending shows.
        EXPECT_EQ(runTask(runServerSwitch(core.effects(), 0, std::nullopt, QStringLiteral(" proxy-3 "))),
            Switch41Result::failed(Auto41Message::noAlternative));
        EXPECT_TRUE(core.requests.value(0).endsWith(QStringLiteral(R"("target":"proxy-3"})")));
    }
    {
        // An undecided verdict that says it searches: searching until a state leaves the search.
        ScriptedCore core;
        core.answer = QStringLiteral(R"({"v":1,"verdict":"searching_node"})");
        Auto41State looking = state(QString(), QString(), 0);
        looking.phase = QStringLiteral("searching");
        // Two reads still find the search going on and the third finds a node being held, which
        // makes exactly three reads.
        core.states = {looking, looking, state(QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4"), 443)};
        const Switch41Result result = runTask(runServerSwitch(core.effects(), 0, std::nullopt));
        EXPECT_EQ(result, (Switch41Result {true, std::nullopt, QStringLiteral("proxy-2"), std::nullopt}));
        // The flag starts as false, turns true with the verdict that reports a search, and returns
        // to false once a state settles it.
        EXPECT_EQ(core.phases, (QList<bool> {false, true, false}));
        EXPECT_EQ(core.reads, 3);
    }
    {
        // Nothing settles within the budget: the switch failed.
        ScriptedCore core;
        // This state holds a node but reports no switch, and no search was seen, so it settles
        // nothing however often it is read.
        core.states = {state(QStringLiteral("proxy"), QStringLiteral("5.6.7.8"), 443)};
        Switch41Effects effects = core.effects();
        // Only this copy of the effects gets the short budget, which ends the polling after about
        // 100 ms.
        effects.budget = 100ms;
        EXPECT_EQ(runTask(runServerSwitch(effects, 0, std::nullopt)), Switch41Result::failed(Auto41Message::switchFailed));
        EXPECT_GE(core.reads, 1);
    }
}

TEST(Auto41NodeTapTest, ActionsAndTapOutcomes)
{
    const SubscriptionServer regular = row(vmess(QStringLiteral("de1.example")));
    // All conditions for a switch are met here. The cases below start from a copy and change one
    // field, so a different action can be put down to that field.
    const Auto41NodeTapInputs connected {.autoSession = true, .tagsAvailable = true, .targetSupported = true, .connected = true};
    EXPECT_EQ(auto41NodeTapAction(regular, connected), Auto41NodeTapAction::coreSwitch);
    Auto41NodeTapInputs in = connected;
    in.targetSupported = false;
    EXPECT_EQ(auto41NodeTapAction(regular, in), Auto41NodeTapAction::readOnly);
    in = connected;
    in.switchBusy = true;
    // A tap during a running switch is dropped rather than queued or shown as read-only.
    EXPECT_EQ(auto41NodeTapAction(regular, in), Auto41NodeTapAction::ignore);
    in = connected;
    in.connected = false;
    // Without a connection there is no core to ask, so the tap stores the node to start with
    // instead.
    EXPECT_EQ(auto41NodeTapAction(regular, in), Auto41NodeTapAction::setStartNode);
    in = connected;
    in.targetIgnoredBefore = true;
    // A core that has ignored a target once is treated like one without support, whatever it
    // claims about itself.
    EXPECT_EQ(auto41NodeTapAction(regular, in), Auto41NodeTapAction::readOnly);
    in = connected;
    in.unavailableOnLte = true;
    EXPECT_EQ(auto41NodeTapAction(regular, in), Auto41NodeTapAction::unavailableOnLte);
    SubscriptionServer balancer = regular;
    // One candidate is enough to make the row a balancer, and a tap on it is ignored even though
    // everything else would allow a switch.
    balancer.profile.edit().balancerCandidates = QList<BalancerCandidate> {BalancerCandidate {}};
    EXPECT_EQ(auto41NodeTapAction(balancer, connected), Auto41NodeTapAction::ignore);

    // The number in the brackets decides, not the one before them: with the same 1.8.4, 89 is
    // accepted and 88 is not.
    EXPECT_TRUE(auto41TargetSupported(QStringLiteral("Xray 1.8.4 (MIRVO 89)")));
    EXPECT_FALSE(auto41TargetSupported(QStringLiteral("Xray 1.8.4 (mirvo 88)")));
    EXPECT_EQ(auto41PickUnsupportedLogLine(QStringLiteral("Xray 1.8.4 (mirvo 88)")),
        u"Серверы АВТО: ядро без выбора узла (нужно ядро 89+, сейчас Xray 1.8.4 (mirvo 88)) — список только для просмотра");

    const Auto41NodeTags mapped = tags({{regular.raw.trimmed(), QStringLiteral("proxy-2")}},
        {{QStringLiteral("proxy"), QStringLiteral("5.6.7.8:443")}, {QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4:443")}});
    {
        // "switched", but the core holds another tag: a mismatch, and the core ignored the target.
        ScriptedCore core;
        core.answer = QStringLiteral(R"({"v":1,"verdict":"switched","from":"proxy","to":"proxy-2"})");
        core.states = {state(QStringLiteral("proxy"), QStringLiteral("5.6.7.8"), 443)};
        Auto41NodeTapEffects effects;
        effects.switchEffects = core.effects();
        const Auto41NodeTapResult result = runTask(
            runAuto41NodeTap(Auto41NodeTapAction::coreSwitch, effects, regular, QStringLiteral("REG"), 0, mapped, std::nullopt));
        EXPECT_EQ(result.outcome, Auto41NodeTapOutcome::targetMismatch);
        EXPECT_TRUE(result.targetIgnored);
        EXPECT_EQ(result.coreCode, u"switched");
        // Only the script changes. The effects made above still point at this core, so the second
        // tap reads the new state and finds the target in place.
        core.states = {state(QStringLiteral("proxy-2"), QStringLiteral("1.2.3.4"), 443)};
        const Auto41NodeTapResult good = runTask(
            runAuto41NodeTap(Auto41NodeTapAction::coreSwitch, effects, regular, QStringLiteral("REG"), 0, mapped, std::nullopt));
        EXPECT_EQ(good.outcome, Auto41NodeTapOutcome::switched);
        EXPECT_FALSE(good.targetIgnored);
    }
    {
        ScriptedCore core;
        core.answer = QStringLiteral(R"({"v":1,"verdict":"target_failed"})");
        Auto41NodeTapEffects effects;
        effects.switchEffects = core.effects();
        const Auto41NodeTapResult failed = runTask(
            runAuto41NodeTap(Auto41NodeTapAction::coreSwitch, effects, regular, QStringLiteral("REG"), 0, mapped, std::nullopt));
        EXPECT_EQ(failed.outcome, Auto41NodeTapOutcome::targetFailed);
        EXPECT_EQ(failed.message, Auto41Message::targetFailed);
        // The row for x.example has no entry in the mapping, so the tap ends before the core is
        // asked.
        const Auto41NodeTapResult noTag = runTask(runAuto41NodeTap(Auto41NodeTapAction::coreSwitch, effects,
            row(vmess(QStringLiteral("x.example"))), QStringLiteral("REG"), 0, mapped, std::nullopt));
        EXPECT_EQ(noTag.outcome, Auto41NodeTapOutcome::notInPool);
        EXPECT_EQ(noTag.coreCode, u"no_tag");
        // The single request belongs to the failed tap above, which used the same core.
        EXPECT_EQ(core.requests.size(), 1) << "a row without a tag asks the core nothing";
    }
    {
        QStringList stored;
        Auto41NodeTapEffects effects;
        // The reference capture lives in the lambda object and not in the coroutine frame, so that
        // object has to exist until the coroutine finishes. The co_return is what makes the body a
        // coroutine at all.
        effects.storeStartNode = [&stored](QString pool, QString key) -> QCoro::Task<void> {
            stored << pool + u'=' + key;
            co_return;
        };
        // Storing a start node needs neither a core nor a tag mapping. The pool is passed on as
        // given and the key comes from the row's host and port.
        const Auto41NodeTapResult picked = runTask(
            runAuto41NodeTap(Auto41NodeTapAction::setStartNode, effects, regular, QStringLiteral("LTE"), 0, std::nullopt, std::nullopt));
        EXPECT_EQ(picked.outcome, Auto41NodeTapOutcome::startNodeSet);
        EXPECT_EQ(stored, QStringList {QStringLiteral("LTE=de1.example:443")});
    }
}

TEST(Auto41NodeTapTest, PoolsMarkedRowAndTheLteGuard)
{
    SubscriptionServer mobile = row(vmess(QStringLiteral("m1.example")), QStringLiteral("Phone LTE"));
    const SubscriptionServer regular = row(vmess(QStringLiteral("de1.example")));
    // The checks below depend on the name "Phone LTE" being recognised as mobile access, so the
    // test stops here if it is not.
    ASSERT_TRUE(mobile.mobileAccessMatchedField());
    // The second argument says whether there is a regular pool. It matters only for mobile nodes,
    // since a regular node goes to "REG" here.
    EXPECT_EQ(auto41StartNodePool(mobile, true), u"LTE");
    EXPECT_EQ(auto41StartNodePool(mobile, false), u"REG") << "no regular pool: the mobile node starts the regular place";
    EXPECT_EQ(auto41StartNodePool(regular, true), u"REG");

    const QList<SubscriptionServer> rows {regular, mobile};
    Auto41MarkInputs mark;
    mark.startNodeKey = QStringLiteral("m1.example:443");
    mark.lastWorking = {{QStringLiteral("LTE"), QStringLiteral("m1.example:443")}};
    // The last working LTE node and the start node are the same row here, and no session is live.
    EXPECT_EQ(auto41MarkedRowIndex(rows, mark), 1) << "before connecting: the picked start node";
    mark.liveSession = true;
    mark.lastWorking.insert(QStringLiteral("REG"), QStringLiteral("de1.example:443"));
    // The live session has no state yet. The last working regular node now comes before both the
    // LTE one and the picked start node, so the mark moves from row 1 to row 0.
    EXPECT_EQ(auto41MarkedRowIndex(rows, mark), 0) << "connected without a core node: the last working regular node";
    const Auto41NodeTags mapped = tags({{regular.raw, QStringLiteral("proxy")}, {mobile.raw, QStringLiteral("lte-1")}},
        {{QStringLiteral("proxy"), QStringLiteral("de1.example:443")}, {QStringLiteral("lte-1"), QStringLiteral("m1.example:443")}});
    // The inputs hold only a pointer, so the mapping has to stay alive for as long as they are
    // used.
    mark.tags = &mapped;
    mark.state = state(QStringLiteral("lte-1"), QStringLiteral("m1.example"), 443);
    // A node reported by the core outranks the remembered ones: "lte-1" leads to the mobile row
    // although the last working regular node is still set.
    EXPECT_EQ(auto41MarkedRowIndex(rows, mark), 1);

    Auto41State onLte = state(QStringLiteral("lte-1"), QStringLiteral("m1.example"), 443, QStringLiteral(R"(,"tier":"lte","uplink":"cellular")"));
    Auto41LteGuardInputs guard {.autoModeActive = true, .autoSession = true, .state = onLte, .stateAgeMs = 15000,
        .targetSupported = true, .connected = true};
    // The limit on the state's age includes its end: at 15000 ms the state still counts, and one
    // millisecond more makes it too old to block a row.
    EXPECT_TRUE(auto41NodeUnavailableOnLte(regular, guard));
    EXPECT_FALSE(auto41NodeUnavailableOnLte(mobile, guard)) << "mobile nodes stay available";
    guard.stateAgeMs = 15001;
    EXPECT_FALSE(auto41NodeUnavailableOnLte(regular, guard));
    // The age is set back to fresh so that the Wi-Fi uplink alone explains the next answer; the
    // tier in the state is still "lte".
    guard.stateAgeMs = 0;
    guard.state->uplink = QStringLiteral("wifi");
    EXPECT_FALSE(auto41NodeUnavailableOnLte(regular, guard));
}
