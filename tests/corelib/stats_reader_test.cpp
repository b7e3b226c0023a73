// The engine's counters read over its gRPC API in this process, against the real engine, and the
// decoder over answers of the engine's shape and broken ones.
#include "child_process.h"
#include "core_lib_harness.h"
#include "stats_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace mirvo::corelib;
using namespace mirvo::test;

namespace {

constexpr const char *kQueryStats = "/v2ray.core.app.stats.command.StatsService/QueryStats";

// The engine alone, with its API on a loopback port and a counted direct outbound.
class StatsEngine {
public:
    StatsEngine()
    {
        const Json config = {{"log", {{"loglevel", "none"}}}, {"api", {{"tag", "api"}, {"services", {"StatsService"}}}},
            {"stats", Json::object()},
            {"policy",
                {{"system",
                    {{"statsInboundUplink", true}, {"statsInboundDownlink", true}, {"statsOutboundUplink", true},
                        {"statsOutboundDownlink", true}}}}},
            {"inbounds",
                {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"},
                    {"settings", {{"address", "127.0.0.1"}}}}}},
            {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}},
            {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"api"}}, {"outboundTag", "api"}}}}}}};
        writeFile(dir.file("engine.json"), config.dump());
        SpawnOptions options;
        options.argv = {MIRVO_V2RAY_PROGRAM, "-config", dir.file("engine.json")};
        engine = std::make_unique<ChildProcess>(options);
    }
    // The engine opens its API a moment after it starts.
    std::optional<std::string> firstAnswer()
    {
        for (int i = 0; i < 250; ++i) {
            if (auto answer = grpcCall(apiPort, kQueryStats, {}, 2000))
                return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    ScratchDir dir;
    const int apiPort = freePort();
    std::unique_ptr<ChildProcess> engine;
};

std::string fromHex(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

TEST(StatsReader, RealEngineAnswersItsCountersOverGrpc)
{
    StatsEngine engine;
    const auto first = engine.firstAnswer();
    ASSERT_TRUE(first.has_value());
    // The API's own inbound counts the queries, so the second answer has bytes in both directions.
    const auto stats = queryCounters(engine.apiPort);
    ASSERT_TRUE(stats.has_value());
    const Json &api = (*stats)["inbound"]["api"];
    EXPECT_GT(api["uplink"].get<long long>(), 0) << stats->dump();
    EXPECT_GT(api["downlink"].get<long long>(), 0) << stats->dump();
    EXPECT_EQ((*stats)["outbound"]["direct"], (Json {{"downlink", 0}, {"uplink", 0}})) << stats->dump();
    EXPECT_EQ((*stats)["user"], Json::object());

    // A method the engine does not serve answers with trailers alone: no counters, not zeros.
    EXPECT_FALSE(grpcCall(engine.apiPort, "/v2ray.core.app.stats.command.StatsService/NoSuchMethod", {}, 3000));
    engine.engine->terminate(2000);
    EXPECT_FALSE(queryCounters(engine.apiPort));
}

TEST(StatsReader, PeersThatAreNotTheEngineAnswerNothing)
{
    TinyServer silent(TinyServer::Mode::Silent);
    TinyServer http1(TinyServer::Mode::Http, "stat: {}");
    for (const int port : {silent.port(), http1.port(), 0, 70000})
        EXPECT_FALSE(grpcCall(port, kQueryStats, {}, 500)) << port;
}

TEST(StatsReader, DecodesQueryStatsAnswers)
{
    const Json none = {{"inbound", Json::object()}, {"outbound", Json::object()}, {"user", Json::object()}};
    struct Case {
        const char *name;
        std::string message;
        std::optional<Json> expected;
    };
    const std::vector<Case> cases = {
        {"empty answer: no counters yet", "", none},
        // As the engine writes it: a counter at zero comes without its value.
        {"engine answer",
            fromHex("0a250a20696e626f756e643e3e3e6170693e3e3e747261666669633e3e3e75706c696e6b10f2030a2"
                    "80a266f7574626f756e643e3e3e6469726563743e3e3e747261666669633e3e3e646f776e6c696e6b"),
            Json {{"inbound", {{"api", {{"downlink", 0}, {"uplink", 498}}}}},
                {"outbound", {{"direct", {{"downlink", 0}, {"uplink", 0}}}}}, {"user", Json::object()}}},
        {"a value past 2^32",
            fromHex(
                "0a2f0a256f7574626f756e643e3e3e70726f78793e3e3e747261666669633e3e3e646f776e6c696e6b1080808080808001"),
            Json {{"inbound", Json::object()}, {"outbound", {{"proxy", {{"downlink", 1LL << 42}, {"uplink", 0}}}}},
                {"user", Json::object()}}},
        {"unknown fields are skipped",
            fromHex(
                "10090a340a1d757365723e3e3e6140623e3e3e747261666669633e3e3e75706c696e6b1d0102030421000000000000000032"
                "0378797a1007"),
            Json {{"inbound", Json::object()}, {"outbound", Json::object()},
                {"user", {{"a@b", {{"downlink", 0}, {"uplink", 7}}}}}}},
        {"a stat cut short", fromHex("0a2f0a25"), std::nullopt},
        {"a varint without its end", fromHex("0a0210"), std::nullopt},
        {"a name that is not a string", fromHex("0a020805"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseCounterMessage(c.message), c.expected) << c.name;
}
