// The stand-in core library through its C exports, on loopback only.
#include "core_lib_harness.h"

#include "child_process.h"

#include "support/build_paths.h"
#include "support/speedtest_fixture_server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using corelib::runCommand;

// Fetches the target's root page through the SOCKS inbound. A failure comes back as text beginning
// with "curl failed: ", so a comparison with the expected body fails and shows curl's own message.
// curl gives up by itself after 5 seconds.
std::string curlViaSocks(int socksPort, int targetPort)
{
    const auto r = runCommand({"curl", "-sS", "-m", "5", "--socks5", "127.0.0.1:" + std::to_string(socksPort),
                                  "http://127.0.0.1:" + std::to_string(targetPort) + "/"},
        {}, 8000);
    return r.exitCode == 0 ? r.output : "curl failed: " + r.output;
}

// Gives each test the same loaded library with no core running. The core's state belongs to the
// process and not to the fixture object, so the fixture stops the core on both sides of a test.
class CoreLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the library is touched and keeps the test body from
        // running. TearDown still runs, which is one reason it checks loaded() itself.
        if (corelib::findProgram("v2ray").empty())
            GTEST_SKIP() << "the v2ray engine is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(lib().loaded()) << CoreLib::corePath();
        // A core left over from an earlier test would make the next start fail as already running.
        // Stopping with nothing running is allowed.
        lib().call("CGoStopXray");
    }
    void TearDown() override
    {
        if (lib().loaded())
            lib().call("CGoStopXray");
        // The engine runs as a child of this process, so looking for children with this pid finds
        // one that the stop above left behind.
        EXPECT_TRUE(engineChildren(getpid()).empty()) << "an engine process outlived its test";
    }
    static const CoreLib &lib()
    {
        // Loaded on first use and then shared by the tests of this process.
        static CoreLib core(CoreLib::corePath());
        return core;
    }
    // Starts a core with an empty datDir and returns the decoded envelope, refused or not; callers
    // check success themselves.
    Json run(const Json &config) { return lib().call("CGoRunXrayFromJSON", runRequest(config)); }
    ScratchDir dir;
};

TEST_F(CoreLibTest, VersionAndBuild)
{
    const Json version = lib().call("CGoXrayVersion");
    ASSERT_EQ(version["success"], true) << version.dump();
    // The program shows the version with the build in brackets, once: "4.34.0 (mirvo 90, v2ray
    // engine)", and opens its automatic mode for builds from 86 on, read with this pattern.
    const std::string shown = version["data"].get<std::string>() + " (mirvo " + lib().plain("CGoMirvoCoreBuild") + ")";
    // regex_match must cover the whole text. For the example above, the version export gives
    // "4.34.0" and the build export gives "90, v2ray engine"; the brackets and the word before the
    // number are added here.
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\d+\.\d+\.\d+ \(mirvo \d+, v2ray engine\))"))) << shown;
    std::smatch build;
    ASSERT_TRUE(std::regex_search(shown, build, std::regex(R"(\bmirvo\s+(\d+))", std::regex::icase))) << shown;
    // build[1] is the captured number, 90 in the example. The match points into shown, so shown
    // must stay alive and unchanged while build is used.
    EXPECT_GE(std::stoi(build[1]), 86) << shown;
    for (const char *present : {"CGoMirvoSetUplink", "CGoMirvoSetCheckURL", "CGoMirvoAutoState", "CGoMirvoCheckRoute",
             "CGoSpeedtestStart", "CGoSpeedtestPoll", "CGoSpeedtestCancel"})
        EXPECT_NE(lib().symbol(present), nullptr) << present;
    // Groups this core leaves out are not exported, so the program treats them as absent.
    for (const char *absent : {"CGoSetTCPBufMaxKB", "CGoWriteHeapProfile"})
        EXPECT_EQ(lib().symbol(absent), nullptr) << absent;
}

TEST_F(CoreLibTest, RunsCarriesTrafficAndStops)
{
    TinyServer target(TinyServer::Mode::Http, "hello");
    const int socks = freePort();
    const std::string log = dir.file("core.log");
    Json request = runRequest(socksConfig(socks, log));
    // These two members are optional in a start request. They are checked further down as
    // GOMEMLIMIT and GOGC in the engine's environment.
    request["goMemoryLimitMiB"] = 45;
    request["goGcPercent"] = 35;
    const Json answer = lib().call("CGoRunXrayFromJSON", request);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    const std::vector<int> engines = engineChildren(getpid());
    // Exactly one child is needed before engines[0] can be used to find the environment to read.
    ASSERT_EQ(engines.size(), 1u);
    // The start request's memory settings reach the engine's runtime, and nothing else of them.
    std::string environment = "\n" + readFile("/proc/" + std::to_string(engines[0]) + "/environ");
    // Entries in environ end with a zero byte. Turning these into line breaks, with one more put
    // in front, lets a search for "\nGOGC=35\n" match a whole entry, even the first or the last,
    // and not a part such as GOGC=350.
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    EXPECT_NE(environment.find("\nGOMEMLIMIT=45MiB\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("\nGOGC=35\n"), std::string::npos) << environment;
    // The request passes from curl to the socks inbound, by the routing rule to the "proxy"
    // outbound, and from there to the target server.
    EXPECT_EQ(curlViaSocks(socks, target.port()), "hello");
    EXPECT_NE(readFile(log).find(" started"), std::string::npos) << readFile(log);

    // The second document has its own free port, so the refusal comes from the running core and
    // not from a port clash.
    const Json second = run(socksConfig(freePort()));
    EXPECT_EQ(second["success"], false);
    EXPECT_EQ(second["error"], "a core is already running; stop it first");

    EXPECT_EQ(lib().call("CGoStopXray")["success"], true);
    EXPECT_TRUE(engineChildren(getpid()).empty());
    // Checked once, without waiting: the stop must not return before the engine has gone and given
    // up its port.
    EXPECT_TRUE(portFree(socks));
    EXPECT_EQ(lib().call("CGoStopXray")["success"], true) << "a second stop is harmless";
}

// The core's speed test against the loopback speed-test service: through an outbound of the
// running engine (its loopback SOCKS inbound) and outside it with the engine's mark.
TEST_F(CoreLibTest, SpeedTestMeasuresThroughAnOutboundAndDirect)
{
    SpeedtestFixtureServer service;
    // A steady trickle: the service's one thread never sits on a whole 25 MB body.
    service.setBehaviour({.downloadRate = 2000000});
    // The library lives in this process, so setting the variables here reaches it. They must be in
    // place before the first start and stay until the cancelled run at the end, which uses the
    // same source.
    qputenv("MIRVO_CORE_SPEEDTEST_HOST", service.host().toUtf8());
    qputenv("MIRVO_CORE_SPEEDTEST_CA", test::fixturePath("tls/loopback.crt").toUtf8());
    // The speed-test exports take and return plain JSON, while CoreLib::call would base64-encode
    // the request and decode the answer. So this calls the export directly, parses the answer and
    // then frees it.
    const auto start = [](const Json &request) {
        auto fn = reinterpret_cast<char *(*)(char *)>(lib().symbol("CGoSpeedtestStart"));
        std::string text = request.dump();
        char *answer = fn(text.data());
        const Json decoded = Json::parse(answer);
        reinterpret_cast<void (*)(char *)>(lib().symbol("CGoFree"))(answer);
        return decoded;
    };
    // A poll answer is plain JSON too, so it is read with plain and parsed here.
    const auto poll = [] { return Json::parse(lib().plain("CGoSpeedtestPoll")); };
    const auto request = [](const char *tag) {
        return Json {{"tag", tag}, {"expect", tag}, {"source", "cloudflare"}, {"downStreams", 2}, {"upStreams", 2},
            {"durationMs", 5000}, {"pingCount", 3}};
    };

    // The refusals are tried in steps: first with no core, then with a core but a tag it does not
    // have, then with a known tag and a source it does not offer.
    EXPECT_EQ(start(request("proxy")), (Json {{"error", "no_connection"}})) << "no core runs";
    ASSERT_EQ(run(socksConfig(freePort()))["success"], true);
    EXPECT_EQ(start(request("nowhere")), (Json {{"error", "unknown_tag"}}));
    Json unknown = request("proxy");
    unknown["source"] = "librespeed";
    EXPECT_EQ(start(unknown), (Json {{"error", "unknown_cmd"}}));

    for (const char *tag : {"proxy", "direct"}) {
        ASSERT_EQ(start(request(tag)), (Json {{"ok", true}})) << tag;
        // The run just started lasts long enough for a second start to find it active. That start
        // must be refused and must leave the first run to finish.
        EXPECT_EQ(start(request(tag)), (Json {{"error", "busy"}})) << tag;
        Json answer = poll();
        // Waits at most 300 times 100 ms, about 30 seconds, and stops as soon as the state
        // changes. If time runs out, the check below fails with the last answer in its message.
        for (int i = 0; i < 300 && answer["state"] == "running"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answer = poll();
        }
        ASSERT_EQ(answer["state"], "done") << tag << ": " << answer.dump();
        // The connections here are on loopback, so this address can only come from what the
        // service answers.
        EXPECT_EQ(answer["exitIp"], "203.0.113.7") << tag;
        EXPECT_GE(answer["ping"]["medianMs"].get<double>(), 0) << tag;
        // Equals the pingCount of 3 in the request.
        EXPECT_EQ(answer["ping"]["sent"], 3) << tag;
        EXPECT_GT(answer["down"]["mbps"].get<double>(), 0) << tag;
        EXPECT_FALSE(answer["down"]["samples"].empty()) << tag;
        EXPECT_GT(answer["up"]["mbps"].get<double>(), 0) << tag;
    }
    // The figures above come from the core itself; these two checks confirm on the service's side
    // that bytes were asked for and uploaded.
    EXPECT_FALSE(service.requests(QStringLiteral("/__down")).isEmpty());
    EXPECT_GT(service.uploadedBytes(), 0);

    // The Yandex meter: its probes through the outbound, downloads only.
    qputenv("MIRVO_CORE_SPEEDTEST_YANDEX_HOST", service.host().toUtf8());
    qputenv("MIRVO_CORE_SPEEDTEST_YANDEX_IP_HOST", service.host().toUtf8());
    Json yandex = request("proxy");
    yandex["source"] = "yandex";
    // Starting again at once also shows that a finished run no longer counts as busy.
    ASSERT_EQ(start(yandex), (Json {{"ok", true}}));
    Json measured = poll();
    for (int i = 0; i < 300 && measured["state"] == "running"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        measured = poll();
    }
    ASSERT_EQ(measured["state"], "done") << measured.dump();
    EXPECT_EQ(measured["exitIp"], "203.0.113.7");
    EXPECT_GE(measured["ping"]["medianMs"].get<double>(), 0);
    EXPECT_GT(measured["down"]["mbps"].get<double>(), 0);
    // This source has no upload part, and the answer must say so instead of reporting a speed of
    // zero.
    EXPECT_EQ(measured["up"]["unavailable"], true);
    // The two paths are the steps of this source: the list of probes is fetched first, then a file
    // from a probe.
    EXPECT_FALSE(service.requests(QStringLiteral("/internet/api/v0/get-probes")).isEmpty());
    EXPECT_FALSE(service.requests(QStringLiteral("/probes/p1/50mb")).isEmpty());
    qunsetenv("MIRVO_CORE_SPEEDTEST_YANDEX_HOST");
    qunsetenv("MIRVO_CORE_SPEEDTEST_YANDEX_IP_HOST");

    // A cancelled run says so; a cancel without a run is harmless.
    ASSERT_EQ(start(request("proxy")), (Json {{"ok", true}}));
    reinterpret_cast<void (*)()>(lib().symbol("CGoSpeedtestCancel"))();
    // Cancelling does not have to take effect at once: the state may still be "running" on the
    // first polls, so the same 30-second wait is used.
    Json cancelled = poll();
    for (int i = 0; i < 300 && cancelled["state"] == "running"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = poll();
    }
    EXPECT_EQ(cancelled["state"], "cancelled");
    // The variables belong to the whole process, so they are removed before another test can see
    // them.
    qunsetenv("MIRVO_CORE_SPEEDTEST_HOST");
    qunsetenv("MIRVO_CORE_SPEEDTEST_CA");
}

TEST_F(CoreLibTest, MalformedRequestsAreRefusedWithReasons)
{
    auto runFn = reinterpret_cast<char *(*)(char *)>(lib().symbol("CGoRunXrayFromJSON"));
    // callText would encode this text and make it valid base64, so the export is called directly.
    // The array is writable because the export takes a plain char pointer.
    char notBase64[] = "***";
    char *raw = runFn(notBase64);
    const auto decoded = corelib::base64Decode(raw);
    lib().symbol("CGoFree") ? reinterpret_cast<void (*)(char *)>(lib().symbol("CGoFree"))(raw) : void();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Json::parse(*decoded)["error"], "request is not base64");

    // This text is properly encoded and is valid JSON, so it gets past the first two checks and
    // fails for not being an object.
    EXPECT_EQ(lib().callText("CGoRunXrayFromJSON", "[1]")["error"], "request is not a JSON object");
    EXPECT_EQ(lib().call("CGoRunXrayFromJSON", {{"configJSON", ""}})["error"], "configJSON is empty");
    // runRequest turns the array into the text "[]", so the request itself is in order and the
    // fault lies in the configuration inside it.
    EXPECT_EQ(run(Json::array())["error"], "configuration is not a JSON object");
    // The text is cut off after the colon. Only a part of the message is compared, which leaves
    // room for the parser's own details.
    const Json notJson = lib().call("CGoRunXrayFromJSON", {{"configJSON", "{\"log\":"}});
    EXPECT_NE(notJson["error"].get<std::string>().find("configuration is not valid JSON"), std::string::npos);
    // An object without an outbounds member gets further than the array did and is refused for
    // what it lacks.
    const Json noOutbound = run(Json {{"inbounds", Json::array()}});
    EXPECT_EQ(noOutbound["error"], "configuration has no outbound");
    // One text, a zero, a negative number and a fraction. The rest of the request is valid, so the
    // limit alone causes the refusal; the number 45 is accepted in the test that carries traffic.
    for (const Json &limit : {Json("45MiB"), Json(0), Json(-1), Json(4.5)}) {
        Json request = runRequest(socksConfig(freePort()));
        request["goMemoryLimitMiB"] = limit;
        EXPECT_EQ(lib().call("CGoRunXrayFromJSON", request)["error"],
            "request member \"goMemoryLimitMiB\" is not a whole number above zero")
            << limit.dump();
    }
}

// Keys whose meaning the engine underneath would silently change: each is refused by name.
TEST_F(CoreLibTest, RefusesWhatTheEngineWouldWeaken)
{
    // Each case changes one valid document and gives the full error text expected, not just a part
    // of it.
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        std::string error;
    };
    // On an object, operator[] creates a missing member, so this returns a reference to a new
    // streamSettings that the caller can assign to.
    auto proxyStream = [](Json &c) -> Json & { return c["outbounds"][0]["streamSettings"]; };
    // Replaces the whole first outbound with a complete one of another protocol, so that the flow
    // added afterwards is the part to be refused.
    auto vless = [](Json &c) {
        c["outbounds"][0] = {{"tag", "proxy"}, {"protocol", "vless"},
            {"settings",
                {{"vnext",
                    Json::array({{{"address", "10.0.0.1"}, {"port", 443},
                        {"users",
                            Json::array(
                                {{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}}})}}})}}}};
    };
    // The messages give the path of the key with its index, its value and the tag of the outbound.
    // The "direct" outbound is checked as well, although no routing rule leads to it.
    const std::vector<Case> cases = {
        {"reality",
            [&](Json &c) {
                proxyStream(c)
                    = {{"network", "tcp"}, {"security", "reality"}, {"realitySettings", {{"serverName", "a"}}}};
            },
            R"(unsupported by this core: streamSettings.security "reality" in outbound "proxy")"},
        {"xtls",
            [&](Json &c) {
                proxyStream(c) = {{"security", "xtls"}};
            },
            R"(unsupported by this core: streamSettings.security "xtls" in outbound "proxy")"},
        {"flow",
            [&](Json &c) {
                vless(c);
                // The users list exists only after vless has run, so the order of these two
                // statements matters.
                c["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"] = "xtls-rprx-vision";
            },
            R"(unsupported by this core: settings.vnext[0].users[0].flow "xtls-rprx-vision" in outbound "proxy")"},
        {"xhttp",
            [&](Json &c) {
                proxyStream(c) = {{"network", "xhttp"}};
            },
            R"(unsupported by this core: streamSettings.network "xhttp" in outbound "proxy")"},
        {"grpc",
            [&](Json &c) {
                proxyStream(c) = {{"network", "grpc"}};
            },
            R"(unsupported by this core: streamSettings.network "grpc" in outbound "proxy")"},
        {"httpupgrade",
            [&](Json &c) {
                proxyStream(c) = {{"network", "httpupgrade"}};
            },
            R"(unsupported by this core: streamSettings.network "httpupgrade" in outbound "proxy")"},
        {"hysteria2", [](Json &c) { c["outbounds"][0]["protocol"] = "hysteria2"; },
            R"(unsupported by this core: protocol "hysteria2" in outbound "proxy")"},
        {"wireguard", [](Json &c) { c["outbounds"][1]["protocol"] = "wireguard"; },
            R"(unsupported by this core: protocol "wireguard" in outbound "direct")"},
        {"ss2022",
            [](Json &c) {
                // The protocol here is an ordinary one; it is the cipher method inside the server
                // entry that the message must name.
                c["outbounds"][0] = {{"tag", "proxy"}, {"protocol", "shadowsocks"},
                    {"settings",
                        {{"servers",
                            Json::array({{{"address", "10.0.0.1"}, {"port", 8388},
                                {"method", "2022-blake3-aes-128-gcm"}, {"password", "x"}}})}}}};
            },
            R"(unsupported by this core: settings.servers[0].method "2022-blake3-aes-128-gcm" in outbound "proxy")"},
        {"process rule", [](Json &c) { c["routing"]["rules"][0]["process"] = Json::array({"C:/app.exe"}); },
            "unsupported by this core: routing.rules[0].process (per-application rules)"},
        {"pinned hash",
            [&](Json &c) {
                // Here the message names the key and leaves out its value.
                proxyStream(c) = {
                    {"security", "tls"}, {"tlsSettings", {{"pinnedPeerCertificateChainSha256", Json::array({"abc"})}}}};
            },
            R"(unsupported by this core: streamSettings.tlsSettings.pinnedPeerCertificateChainSha256 in outbound "proxy")"},
        {"balancer strategy",
            [](Json &c) {
                // The message points at the balancer by its index and its tag, since no outbound
                // is at fault.
                c["routing"]["balancers"]
                    = Json::array({{{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "roundRobin"}}}}});
            },
            R"(unsupported by this core: routing.balancers[0].strategy "roundRobin" in balancer "REG")"},
        {"duplicate outbound", [](Json &c) { c["outbounds"][1]["tag"] = "proxy"; },
            R"(duplicate outbound tag "proxy")"},
        {"missing outbound", [](Json &c) { c["routing"]["rules"][0]["outboundTag"] = "gone"; },
            R"(routing.rules[0] names a missing outbound "gone")"},
        {"fakedns",
            [](Json &c) {
                c["fakedns"] = Json::array({{{"ipPool", "198.18.0.0/15"}}});
            },
            "unsupported by this core: fakedns"},
    };
    for (const auto &c : cases) {
        // A fresh document for each case keeps one edit from leaking into the next.
        Json config = socksConfig(freePort());
        c.edit(config);
        const Json answer = run(config);
        EXPECT_EQ(answer["success"], false) << c.name;
        // value() with a default gives an empty string for a missing member, so an answer without
        // an error fails the comparison instead of throwing.
        EXPECT_EQ(answer.value("error", ""), c.error) << c.name;
        // What this core lacks carries its code: a server's own outbound's, or the settings'.
        const std::string code = c.error.find(" in outbound ") != std::string::npos ? "unsupported_by_server"
            : c.error.starts_with("unsupported by this core") ? "unsupported_setting"
                                                              : "";
        // The "reality" message contains " in outbound " and needs unsupported_by_server.
        // "fakedns" has only the opening words and needs unsupported_setting. The duplicate and
        // missing outbound messages have neither, so their answers must carry an empty code or
        // none.
        EXPECT_EQ(answer.value("code", ""), code) << c.name;
    }
    EXPECT_TRUE(engineChildren(getpid()).empty()) << "a refused document never starts the engine";
}

TEST_F(CoreLibTest, DropsKeysWithoutEffectAndSaysSoOnce)
{
    const std::string log = dir.file("core.log");
    Json config = socksConfig(freePort(), log);
    // With security "none" the fingerprint under tlsSettings has no effect, so it may be dropped,
    // unlike the keys in the test above that must stop the start.
    config["outbounds"][0]["streamSettings"]
        = {{"network", "raw"}, {"security", "none"}, {"tlsSettings", {{"fingerprint", "chrome"}}}};
    config["inbounds"][0]["sniffing"] = {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}};
    const Json answer = run(config);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    // The log is read right after the start returns, so the line about dropped keys has to be
    // written by then.
    const std::string text = readFile(log);
    const auto line = text.find("dropped keys this core does not carry");
    ASSERT_NE(line, std::string::npos) << text;
    // Searching again from one character past the first hit shows that both keys are reported in a
    // single notice.
    EXPECT_EQ(text.find("dropped keys", line + 1), std::string::npos);
    for (const char *key : {"streamSettings.tlsSettings.fingerprint", "sniffing.destOverride \"quic\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

TEST_F(CoreLibTest, BusyPortsAnswerAddressAlreadyInUse)
{
    // The server is here only to hold the port; nothing needs to connect to it.
    TinyServer holder(TinyServer::Mode::Silent);
    Json answer = run(socksConfig(holder.port()));
    EXPECT_EQ(answer["success"], false);
    EXPECT_NE(answer.value("error", "").find("address already in use"), std::string::npos) << answer.dump();

    // The socks port is free this time, so the metrics address is the one conflict left in the
    // document.
    Json config = socksConfig(freePort());
    config["metrics"] = {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:" + std::to_string(holder.port())}};
    answer = run(config);
    EXPECT_NE(answer.value("error", "").find("address already in use"), std::string::npos) << answer.dump();
}

TEST_F(CoreLibTest, EngineFailureAnswersItsLastLine)
{
    Json config = socksConfig(freePort());
    // The outbound is complete and only the user id is unusable, so the error text has to tell
    // which value was rejected.
    config["outbounds"][0] = {{"tag", "proxy"}, {"protocol", "vmess"},
        {"settings",
            {{"vnext",
                Json::array(
                    {{{"address", "10.0.0.1"}, {"port", 1}, {"users", Json::array({{{"id", "not-a-uuid"}}})}}})}}}};
    const Json answer = run(config);
    EXPECT_EQ(answer["success"], false);
    EXPECT_NE(answer.value("error", "").find("invalid UUID: not-a-uuid"), std::string::npos) << answer.dump();
}

TEST_F(CoreLibTest, MetricsListenerServesCountersUntilTheEngineEnds)
{
    TinyServer target(TinyServer::Mode::Http, std::string(20000, 'x'));
    const int socks = freePort();
    // The metrics listener needs a port of its own, next to the one for the socks inbound.
    const int metricsPort = freePort();
    Json config = socksConfig(socks);
    config["metrics"] = {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:" + std::to_string(metricsPort)}};
    ASSERT_EQ(run(config)["success"], true);
    // Traffic goes through first, because the counters read below would otherwise have nothing to
    // show.
    ASSERT_EQ(curlViaSocks(socks, target.port()).size(), 20000u);

    const std::string url = "http://127.0.0.1:" + std::to_string(metricsPort) + "/debug/vars";
    // This export takes the bare URL as its base64 text, not a JSON request, hence callText.
    const Json stats = lib().callText("CGoQueryStats", url);
    ASSERT_EQ(stats["success"], true) << stats.dump();
    // The envelope's data member is a string that itself holds JSON, so it is parsed a second
    // time.
    const Json doc = Json::parse(stats["data"].get<std::string>());
    // The body alone is 20000 bytes and the response head comes on top, so the count must be above
    // that and not equal to it.
    EXPECT_GT(doc["stats"]["outbound"]["proxy"]["downlink"].get<long long>(), 20000);
    EXPECT_GT(doc["stats"]["outbound"]["proxy"]["uplink"].get<long long>(), 0);
    // The rule sends the inbound's traffic to "proxy", so the other outbound is listed but stays
    // at zero.
    EXPECT_EQ(doc["stats"]["outbound"]["direct"]["downlink"], 0);

    const std::string memory = lib().plain("CGoGoMemoryDiag");
    EXPECT_TRUE(std::regex_search(memory, std::regex(R"(heap_alloc=[\d.]+MB)"))) << memory;

    // The program reads a free metrics port as "the core is gone".
    const auto children = engineChildren(getpid());
    ASSERT_EQ(children.size(), 1u);
    // SIGKILL cannot be caught, so the engine gets no chance to shut down in order, and the
    // library has to notice its end without a stop call.
    kill(children[0], SIGKILL);
    bool freed = false;
    for (int i = 0; i < 3000 && !freed; ++i) { // up to a minute, for a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        freed = portFree(metricsPort);
    }
    EXPECT_TRUE(freed);
    // With the listener gone the same URL fails, but as an ordinary envelope and not as an
    // exception or a null answer.
    EXPECT_EQ(lib().callText("CGoQueryStats", url)["success"], false);
    // This address is not loopback and must be refused with this exact reason.
    EXPECT_EQ(lib().callText("CGoQueryStats", "http://10.1.2.3:21089/debug/vars")["error"],
        "statistics are read from a loopback http URL only");
}

class PingTest : public CoreLibTest {
protected:
    // Writes the probe document to a file, then pings the URL through it. The file name carries
    // the port, so calls running side by side with different ports do not overwrite each other. A
    // null config means the plain socks document on that port; a document passed in is written
    // unchanged and must bring its own inbound.
    Json ping(const std::string &url, int timeout, const Json &config = {})
    {
        const int socks = freePort();
        const std::string path = dir.file("ping_" + std::to_string(socks) + ".json");
        writeFile(path, (config.is_null() ? socksConfig(socks) : config).dump());
        return lib().call("CGoPing",
            {{"datDir", ""}, {"configPath", path}, {"timeout", timeout}, {"url", url},
                {"proxy", "socks5://127.0.0.1:" + std::to_string(socks)}});
    }
};

TEST_F(PingTest, MeasuresThroughAThrowawayCore)
{
    TinyServer target(TinyServer::Mode::Http, "pong");
    const Json answer = ping("http://127.0.0.1:" + std::to_string(target.port()) + "/generate_204", 3);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_TRUE(answer["data"].is_number_integer());
    EXPECT_GE(answer["data"].get<long long>(), 0);
    // The time-out is given in seconds and the result is in milliseconds: 3 seconds means a
    // successful ping stays below 3000.
    EXPECT_LT(answer["data"].get<long long>(), 3000);
    // One ping makes exactly one connection to the target.
    EXPECT_EQ(target.hits(), 1);
}

TEST_F(PingTest, ClosedPortAndSilentServerFail)
{
    // Nothing listens on a port just given back by freePort, so the probe core runs but its
    // outbound cannot connect.
    const Json closed = ping("http://127.0.0.1:" + std::to_string(freePort()) + "/", 3);
    EXPECT_EQ(closed["success"], false) << closed.dump();

    TinyServer silent(TinyServer::Mode::Silent);
    const auto started = std::chrono::steady_clock::now();
    // This server accepts and then says nothing, so only the ping's own limit of 1 second can end
    // the wait.
    const Json quiet = ping("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(quiet["success"], false) << quiet.dump();
    EXPECT_NE(quiet.value("error", "").find("timed out"), std::string::npos) << quiet.dump();
    // Ten times its time-out, for a loaded machine: what it must not do is wait on the silent server.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(PingTest, ConcurrentPingsAndRefusedProbeDocuments)
{
    TinyServer target(TinyServer::Mode::Http, "pong");
    const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
    std::vector<std::thread> threads;
    // The vector gets its full size before the threads start. Each thread then writes its own
    // element, and no element moves while they run.
    std::vector<Json> answers(6);
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = ping(url, 5); });
    // The answers may be read only after the joins, which also make the threads' writes visible
    // here.
    for (auto &t : threads)
        t.join();
    for (const auto &a : answers)
        EXPECT_EQ(a["success"], true) << a.dump();

    Json tun = socksConfig(freePort());
    tun["inbounds"][0] = {{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"}, {"settings", {{"name", "MirvoVPN"}}}};
    // The rule must name the new inbound as well, so that the document stays consistent and the
    // tun protocol is what gets refused.
    tun["routing"]["rules"][0]["inboundTag"] = {"tun-in"};
    const Json refused = ping(url, 2, tun);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(
        refused["error"], "unsupported by this core: protocol \"tun\" in inbound \"tun-in\" of a probe configuration");
}

// A probe's inbound that takes a password, as the program's probes are written: the ping dials
// with the one its proxy URL carries, and without it, or with another, gets nowhere.
TEST_F(PingTest, APasswordedProbeIsDialledWithThePasswordItsProxyCarries)
{
    TinyServer target(TinyServer::Mode::Http, "pong");
    const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
    // The document and the proxy text must agree on the port, so this test builds both itself and
    // does not use ping().
    const int socks = freePort();
    Json config = socksConfig(socks);
    // The inbound now asks for a user and a password. The password contains a colon and an at
    // sign, both of which also separate the parts of a proxy URL.
    config["inbounds"][0]["settings"]
        = {{"auth", "password"}, {"accounts", Json::array({{{"user", "mirvo"}, {"pass", "s3:cr@t"}}})}, {"udp", false}};
    const std::string path = dir.file("guarded.json");
    writeFile(path, config.dump());
    const std::string at = "@127.0.0.1:" + std::to_string(socks);
    // The first proxy writes the colon as %3A and the at sign as %40, and the ping must undo this.
    // Without a password the greeting fails, with a wrong one the password step does, and %zz is
    // not a hex escape, so that proxy text is refused as malformed.
    const struct {
        const char *name;
        std::string proxy;
        Json success;
        std::string error;
    } cases[] = {
        {"its password", "socks5://mirvo:s3%3Acr%40t" + at, true, ""},
        {"no password", "socks5://127.0.0.1:" + std::to_string(socks), false, "proxy: refused the greeting"},
        {"another password", "socks5://mirvo:s3cret" + at, false, "proxy: refused the password"},
        {"a broken escape", "socks5://mirvo:%zz" + at, false,
            "proxy is not a socks5://[user:password@]address:port text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = lib().call(
            "CGoPing", {{"datDir", ""}, {"configPath", path}, {"timeout", 3}, {"url", url}, {"proxy", c.proxy}});
        EXPECT_EQ(answer["success"], c.success) << answer.dump();
        EXPECT_EQ(answer.value("error", ""), c.error) << answer.dump();
    }
    // Four pings were made but only the one with the right password may reach the target.
    EXPECT_EQ(target.hits(), 1);
}

TEST_F(PingTest, ProxyProbeDownloadsThroughTheCore)
{
    TinyServer small(TinyServer::Mode::Http, "pong");
    // The body is exactly as long as the expected value in the request, 262144 bytes, so a full
    // download can be told from a cut one.
    TinyServer file(TinyServer::Mode::Http, std::string(262144, 'z'));
    const int socks = freePort();
    const std::string path = dir.file("probe.json");
    writeFile(path, socksConfig(socks).dump());
    const Json answer = lib().call("CGoTspuProxyProbe",
        {{"datDir", ""}, {"configPath", path}, {"pingTimeout", 3},
            {"pingUrl", "http://127.0.0.1:" + std::to_string(small.port()) + "/"},
            {"downloadUrl", "http://127.0.0.1:" + std::to_string(file.port()) + "/__down?bytes=262144"},
            {"expected", 262144}, {"downloadTimeoutSec", 15}, {"stallSec", 5},
            {"proxy", "socks5://127.0.0.1:" + std::to_string(socks)}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    // Refers into answer, which must stay alive and unchanged while data is in use.
    const Json &data = answer["data"];
    EXPECT_GE(data["pingMs"].get<int>(), 0);
    EXPECT_EQ(data["status"], 200);
    EXPECT_EQ(data["bytes"], 262144);
    EXPECT_EQ(data["stalled"], false);
    EXPECT_TRUE(data["err"].is_null()) << data.dump();

    Json dead = answer;
    // Uses the same document and socks port again, so the first probe's core must have released
    // the port. The ping now goes to a port where nothing listens.
    const Json failed = lib().call("CGoTspuProxyProbe",
        {{"datDir", ""}, {"configPath", path}, {"pingTimeout", 1},
            {"pingUrl", "http://127.0.0.1:" + std::to_string(freePort()) + "/"}, {"downloadUrl", "http://127.0.0.1:1/"},
            {"proxy", "socks5://127.0.0.1:" + std::to_string(socks)}});
    // success says that the probe was carried out, not that the target answered. The failed ping
    // shows inside data, as -1 with a reason in pingErr.
    ASSERT_EQ(failed["success"], true) << failed.dump();
    EXPECT_EQ(failed["data"]["pingMs"], -1);
    EXPECT_FALSE(failed["data"]["pingErr"].is_null());
}

} // namespace
} // namespace mirvo::test
