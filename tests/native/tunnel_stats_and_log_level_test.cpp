// The small steps of the tunnel start around the finished document: traffic counters, the log
// level, which outbounds count as traffic, and durations in the core's notation.

#include "native/xray/tunnel_traffic_stats.h"
#include "native/xray/xray_duration.h"
#include "native/xray/xray_log_level.h"
#include "qstring_print.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

// Results are compared as text, so member order counts. A missing member goes at the end of its
// object, and an existing one changes in place: the false uplink flag turns true where it stands,
// and the downlink flag follows it. A null policy is replaced by an object, but a null stats stays
// null. A policy or system of another type leaves the whole document as it came.
TEST(TunnelTrafficStats, PolicyStep)
{
    struct Case {
        const char *input;
        const char *expected; // nullptr: the input comes back unchanged
    };
    const Case cases[] = {
        {"{}", R"({"policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}},"stats":{}})"},
        {R"({"log":{},"policy":{"levels":{"0":{"connIdle":180}},"system":{"statsInboundUplink":true,"statsOutboundUplink":false}},"stats":{"x":1},"routing":{}})",
            R"({"log":{},"policy":{"levels":{"0":{"connIdle":180}},"system":{"statsInboundUplink":true,"statsOutboundUplink":true,"statsOutboundDownlink":true}},"stats":{"x":1},"routing":{}})"},
        {R"({"policy":null,"stats":null})",
            R"({"policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}},"stats":null})"},
        {R"({"policy":[]})", nullptr},
        {R"({"policy":{"system":"on"}})", nullptr},
        {"[{}]", nullptr},
        {"not json", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromUtf8(c.input);
        const QString once = applyTunnelTrafficStatsPolicy(input);
        EXPECT_EQ(once, c.expected ? QString::fromUtf8(c.expected) : input);
        // This also covers the rows returned unchanged, so the step can be applied to a document
        // that already went through it.
        EXPECT_EQ(applyTunnelTrafficStatsPolicy(once), once) << "a second run changes nothing";
    }
}

// Spaces around a tag and its case do not matter. "directly" still counts, so beginning with
// "direct" is not enough to be left out, while "Blocked-ads" is left out. An empty or blank tag
// does not count.
TEST(TunnelTrafficStats, CountedOutboundTags)
{
    const std::pair<const char *, bool> cases[] = {
        {"proxy", true},
        {"proxy-3", true},
        {"lte-proxy", true},
        {"directly", true},
        {" DIRECT ", false},
        {"urltest", false},
        {"Blocked-ads", false},
        {"probe_7", false},
        {"", false},
        {"  ", false},
    };
    for (const auto &[tag, counted] : cases)
        EXPECT_EQ(isTrafficCountedOutboundTag(QString::fromUtf8(tag)), counted) << tag;
}

TEST(XrayDuration, Notation)
{
    // A bare whole number means seconds and may be negative or hexadecimal; with units, a sign is
    // refused. A space may stand between number and unit ("2 h") but not between parts ("1h 30m").
    // Fractions need a unit and round to the nearest millisecond. The long row is 86400 + 7200 +
    // 180 + 4 = 93784 s plus 5 ms. A value too large gives nullopt, not a clamped number.
    const std::pair<const char *, std::optional<std::chrono::milliseconds>> cases[] = {
        {"10", 10s},
        {" 100s ", 100s},
        {"1m30s", 90s},
        {"1.5h", 90min},
        {"2 h", 2h},
        {"500MS", 500ms},
        {"0.4ms", 0ms},
        {"0.5ms", 1ms},
        {"1d2h3m4s5ms", 93'784'005ms},
        {"-5", -5s},
        {"0x10", 16s},
        {"0s", 0ms},
        {"1h 30m", std::nullopt},
        {"5mss", std::nullopt},
        {"s", std::nullopt},
        {"1.5", std::nullopt},
        {"1.s", std::nullopt},
        {"-5s", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999d", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseXrayDuration(QString::fromUtf8(text)), expected) << text;
}

TEST(XrayLogLevel, AppliedToTheDocument)
{
    struct Case {
        const char *input;
        const char *expected; // nullptr: unchanged
    };
    // A log that is not an object is replaced where it stands, while an object keeps its other
    // members.
    const Case cases[] = {
        {R"({"inbounds":[]})", R"({"inbounds":[],"log":{"loglevel":"debug"}})"},
        {R"({"log":{"access":"a.log","error":"e.log"},"dns":{}})",
            R"({"log":{"access":"a.log","error":"e.log","loglevel":"debug"},"dns":{}})"},
        {R"({"log":{"loglevel":"warning","access":"a.log"}})", R"({"log":{"loglevel":"debug","access":"a.log"}})"},
        {R"({"a":1,"log":"verbose","b":2})", R"({"a":1,"log":{"loglevel":"debug"},"b":2})"},
        {R"({"log":["x"]})", R"({"log":{"loglevel":"debug"}})"},
        {"[1]", nullptr},
        {"{log", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromUtf8(c.input);
        EXPECT_EQ(XrayLogLevel::applyLogLevelToConfigJson(input, QStringLiteral("debug")),
            c.expected ? QString::fromUtf8(c.expected) : input);
    }
    EXPECT_EQ(test::runTask(TunnelLogLevelResolver().resolveForTunnel()), QStringLiteral("warning"));
}
