// The scriptable double of the core's exports, as the program's own tests will drive it.
#include "core_lib_harness.h"

#include <chrono>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

TEST(CoreDouble, FollowsItsScriptAndLogsCalls)
{
    CoreLib lib(CoreLib::doublePath("XrayDouble"));
    ASSERT_TRUE(lib.loaded());
    auto setScript = reinterpret_cast<void (*)(const char *)>(lib.symbol("MirvoDoubleSetScript"));
    ASSERT_NE(setScript, nullptr);
    // A null script means the built-in answers. It is set first because CoreLib leaves libraries
    // loaded, so a script from an earlier test in the same process would still apply.
    setScript(nullptr);
    EXPECT_EQ(lib.call("CGoXrayVersion")["data"], "0.0.0-double");

    ScratchDir dir;
    const std::string calls = dir.file("calls.jsonl");
    // The entries cover the ways to answer: one fixed envelope, a list taken in order with a
    // delay, bare text, a null pointer, and a value that is no envelope.
    const Json script = {{"callLog", calls},
        {"exports",
            {{"CGoRunXrayFromJSON", {{"answer", {{"success", false}, {"error", "  "}}}}},
                {"CGoPing",
                    {{"delayMs", 150},
                        {"answers", Json::array({{{"success", true}, {"data", 123.9}}, {{"success", false}}})}}},
                {"CGoXrayVersion", {{"text", "plain"}}}, {"CGoStopXray", {{"null", true}}},
                {"CGoMirvoAutoState", {{"answer", Json::array({1})}}}}}};
    writeFile(dir.file("script.json"), script.dump());
    setScript(dir.file("script.json").c_str());

    EXPECT_EQ(lib.call("CGoRunXrayFromJSON", runRequest({{"outbounds", Json::array()}}))["error"], "  ");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.call("CGoPing", {{"url", "u"}})["data"], 123.9);
    // The clock spans one ping, which delayMs holds back for at least 150 ms. There is no upper
    // bound, so a slow machine cannot fail this check.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_EQ(lib.call("CGoPing", {{"url", "u"}})["success"], false);
    EXPECT_EQ(lib.call("CGoPing", {{"url", "u"}})["success"], false) << "the last answer repeats";
    EXPECT_EQ(lib.plain("CGoXrayVersion"), "plain");
    // decode turns the null pointer into a null Json, which differs from an envelope saying
    // success false.
    EXPECT_TRUE(lib.call("CGoStopXray").is_null());
    EXPECT_EQ(lib.plain("CGoMirvoAutoState"), "[1]") << "auto-mode answers are plain JSON";

    const std::string log = readFile(calls);
    // The searched text needs datDir as the first argument, the place runRequest gives it.
    EXPECT_NE(log.find(R"({"export":"CGoRunXrayFromJSON","args":{"datDir":"")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"export":"CGoPing","args":{"url":"u"}})"), std::string::npos) << log;
    // The script and the call log are in dir, which is deleted on return, so the double is taken
    // off them first.
    setScript(nullptr);
}

TEST(CoreDouble, MinimalBuildLacksEveryOptionalExport)
{
    CoreLib lib(CoreLib::doublePath("XrayDoubleMinimal"));
    ASSERT_TRUE(lib.loaded());
    for (const char *required : {"CGoRunXrayFromJSON", "CGoStopXray", "CGoXrayVersion", "CGoPing", "CGoQueryStats"})
        EXPECT_NE(lib.symbol(required), nullptr) << required;
    for (const char *optional : {"CGoFree", "CGoGoMemoryDiag", "CGoMirvoCoreBuild", "CGoSetTCPBufMaxKB",
             "CGoTspuRawProbe", "CGoMirvoAutoState", "CGoSpeedtestStart"})
        EXPECT_EQ(lib.symbol(optional), nullptr) << optional;
    // This build has no CGoFree, so the call also takes decode's path without freeing.
    EXPECT_EQ(lib.call("CGoXrayVersion")["success"], true);
}

} // namespace
} // namespace mirvo::test
