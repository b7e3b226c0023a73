// The blocking check's classification, verdicts, Russian texts and target extraction.
#include "domain/tspu_probe_models.h"

#include "native/qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Sets just the four fields that classification needs; the rest keep their defaults, such as the
// 10 total steps that the description tests rely on.
TspuRawResult raw(const char *stage, bool silent, int sent, int recv = 0)
{
    TspuRawResult r;
    r.stage = QString::fromLatin1(stage);
    r.silent = silent;
    r.sentBytes = sent;
    r.recvBytes = recv;
    return r;
}

// Leaves the expected size at its default of 262144 bytes, so `bytes` alone decides whether a
// download with status 200 counts as complete.
TspuProxyResult udp(int pingMs, int status, int bytes)
{
    TspuProxyResult r;
    r.pingMs = pingMs;
    r.status = status;
    r.bytes = bytes;
    return r;
}

// Deliberately silent, so that tests using it also show the stage "done" outranking silence.
const TspuRawResult kClean = raw("done", true, 50000, 3000);
// 16000 + 200 bytes went over the wire before the silence, past the 12288-byte line that separates
// frozen from silentEarly.
const TspuRawResult kFrozen = raw("push", true, 16000, 200);
const TspuRawResult kSilentEarly = raw("tls", true, 600, 0);
const TspuRawResult kError = raw("tcp", false, 0);
const TspuProxyResult kFull = udp(80, 200, 262144);
// The status is 200 but 62144 of the 262144 bytes are missing, so the download counts as cut off.
const TspuProxyResult kBroken = udp(80, 200, 200000);
// A negative ping means the node never answered; status and bytes then say nothing.
const TspuProxyResult kPingFailed = udp(-1, 0, 0);
const TspuProxyResult kHttpStatus = udp(80, 403, 0);

} // namespace

TEST(TspuClassification, AttemptsAreClassedByStageSilenceAndBytesOnTheWire)
{
    EXPECT_EQ(classifyTspuAttempt(kClean), TspuAttempt::clean) << "done is clean whatever silent says";
    // Sent and received bytes count together: 12000 + 287 = 12287 is one byte short of 12 КБ
    // (12288), and the next line's 288 reaches it exactly. The limit itself therefore belongs to
    // frozen.
    EXPECT_EQ(classifyTspuAttempt(raw("push", true, 12000, 287)), TspuAttempt::silentEarly);
    EXPECT_EQ(classifyTspuAttempt(raw("push", true, 12000, 288)), TspuAttempt::frozen);
    EXPECT_EQ(classifyTspuAttempt(kError), TspuAttempt::error);
    EXPECT_TRUE(tspuNeedsSecondAttempt(kFrozen));
    EXPECT_FALSE(tspuNeedsSecondAttempt(kSilentEarly));

    EXPECT_EQ(classifyTspuUdpAttempt(kFull), TspuUdpAttempt::full);
    EXPECT_EQ(classifyTspuUdpAttempt(kBroken), TspuUdpAttempt::broken);
    // Status 0 after a good ping means no HTTP answer arrived, which is classed as broken, whereas
    // a real status such as 403 becomes httpStatus.
    EXPECT_EQ(classifyTspuUdpAttempt(udp(80, 0, 0)), TspuUdpAttempt::broken);
    EXPECT_EQ(classifyTspuUdpAttempt(kPingFailed), TspuUdpAttempt::pingFailed);
    EXPECT_EQ(classifyTspuUdpAttempt(kHttpStatus), TspuUdpAttempt::httpStatus);
    EXPECT_TRUE(tspuNeedsSecondUdpAttempt(kBroken));
    EXPECT_EQ(tspuEnumText(TspuUdpAttempt::httpStatus), "TspuUdpAttempt.httpStatus");
}

// A ban takes two attempts: the first must be frozen (or broken over UDP) and the second must fail
// to contradict it. A second attempt that is clean, full or httpStatus leaves the verdict unknown,
// and so does a lone suspicious one.
TEST(TspuClassification, VerdictTable)
{
    struct Case {
        const char *name;
        TspuCheck check;
        // Empty when there is nothing to judge, as for a skipped or attemptless check; that
        // differs from TspuVerdict::unknown, where attempts were made but settle nothing.
        std::optional<TspuVerdict> verdict;
    };
    // Each check is written as skip reason, raw attempts, UDP attempts. Order within the attempts
    // matters: frozen then error is a ban, while error then frozen stays unknown.
    const Case cases[] = {
        {"skip", {QStringLiteral("узел без TLS — проверять нечем"), {}, {}}, std::nullopt},
        {"nothing", {}, std::nullopt},
        {"clean", {std::nullopt, {kClean}, {}}, TspuVerdict::ok},
        {"frozen alone", {std::nullopt, {kFrozen}, {}}, TspuVerdict::unknown},
        {"frozen clean", {std::nullopt, {kFrozen, kClean}, {}}, TspuVerdict::unknown},
        {"frozen frozen", {std::nullopt, {kFrozen, kFrozen}, {}}, TspuVerdict::ban},
        {"frozen error", {std::nullopt, {kFrozen, kError}, {}}, TspuVerdict::ban},
        {"frozen silentEarly", {std::nullopt, {kFrozen, kSilentEarly}, {}}, TspuVerdict::ban},
        {"error first", {std::nullopt, {kError, kFrozen}, {}}, TspuVerdict::unknown},
        {"udp full", {std::nullopt, {}, {kFull}}, TspuVerdict::ok},
        {"udp broken alone", {std::nullopt, {}, {kBroken}}, TspuVerdict::unknown},
        {"udp broken pingFailed", {std::nullopt, {}, {kBroken, kPingFailed}}, TspuVerdict::ban},
        {"udp broken broken", {std::nullopt, {}, {kBroken, kBroken}}, TspuVerdict::ban},
        {"udp broken httpStatus", {std::nullopt, {}, {kBroken, kHttpStatus}}, TspuVerdict::unknown},
        {"udp broken full", {std::nullopt, {}, {kBroken, kFull}}, TspuVerdict::unknown},
        {"udp pingFailed first", {std::nullopt, {}, {kPingFailed, kPingFailed}}, TspuVerdict::unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.check.verdict(), c.verdict) << c.name;
}

TEST(TspuTexts, SizesDurationsAndDescriptions)
{
    EXPECT_EQ(_kb(1536), "1.5 КБ");
    EXPECT_EQ(_kb(12288), "12 КБ");
    // 10700 / 1024 is about 10.45, shown without a fraction, while smaller sizes such as 1.5 КБ
    // keep one decimal.
    EXPECT_EQ(_kb(10700), "10 КБ");
    EXPECT_EQ(_sec(5000), "5 с");
    EXPECT_EQ(_sec(1500), "1.5 с");

    TspuRawResult clean = kClean;
    clean.steps = 10;
    clean.rttMs = 42;
    // The total is rounded from the summed bytes: 53000 / 1024 = 51.76 gives 52, beside 48.8 shown
    // as 49 and 2.93 as 2.9.
    EXPECT_EQ(describeTspuAttempt(clean), "путь чист: 10/10 шагов, 52 КБ по проводу (↑49 КБ ↓2.9 КБ), RTT 42 мс");
    TspuRawResult frozen = raw("push", true, 12288, 0);
    // Two steps completed, so the text names the third as the one that stalled.
    frozen.steps = 2;
    frozen.stepTimeoutMs = 1500;
    EXPECT_EQ(describeTspuAttempt(frozen), "встало на шаге 3/10 после 12 КБ по проводу (↑12 КБ ↓0 КБ), тишина 1.5 с");
    EXPECT_EQ(describeTspuAttempt(raw("alive", true, 1536, 0)),
        "тишина на первом ответе после 1.5 КБ по проводу (↑1.5 КБ ↓0 КБ) — раньше 12 КБ, узел просто не ответил");
    TspuRawResult refused = kError;
    refused.err = QStringLiteral("connection refused");
    EXPECT_EQ(describeTspuAttempt(refused), "ошибка на TCP после 0 КБ по проводу (↑0 КБ ↓0 КБ): connection refused");
    // A stage without a label of its own is printed as it came, and a missing error text becomes
    // "нет данных".
    EXPECT_EQ(describeTspuAttempt(raw("odd", false, 0)), "ошибка на odd после 0 КБ по проводу (↑0 КБ ↓0 КБ): нет данных");

    TspuProxyResult notStarted = udp(80, 0, 0);
    notStarted.downloadMs = 15000;
    EXPECT_EQ(describeTspuUdpAttempt(notStarted), "пинг 80 мс, файл не начался за 15 с");
    TspuProxyResult stalled = kBroken;
    // This flag alone separates "встало" with its silence time from "оборвалось" with an error
    // text; the byte counts are the same in both.
    stalled.stalled = true;
    stalled.stallMs = 5000;
    EXPECT_EQ(describeTspuUdpAttempt(stalled), "пинг 80 мс, встало на 195 КБ из 256 КБ (5 с тишины)");
    EXPECT_EQ(describeTspuUdpAttempt(kBroken), "пинг 80 мс, оборвалось на 195 КБ из 256 КБ: нет данных");
    TspuProxyResult dead = kPingFailed;
    dead.pingErr = QStringLiteral("timeout");
    EXPECT_EQ(describeTspuUdpAttempt(dead),
        "узел не ответил через свой протокол — мёртв или UDP к нему режется целиком, снаружи не отличить (timeout)");
    EXPECT_EQ(describeTspuUdpAttempt(kHttpStatus), "пинг 80 мс, Cloudflare ответил 403 — проверка не состоялась");

    EXPECT_EQ(TspuCheck({QStringLiteral("у узла нет SNI"), {}, {}}).describe(), "не проверяли: у узла нет SNI");
    const QString two = TspuCheck({std::nullopt, {}, {kBroken, kHttpStatus}}).describe();
    EXPECT_TRUE(two.startsWith("UDP: 1) пинг 80 мс, оборвалось")) << two.toStdString();
    EXPECT_TRUE(two.contains("; 2) пинг 80 мс, Cloudflare ответил 403")) << two.toStdString();
    EXPECT_EQ(TspuCheck().describe(), "");
}

TEST(TspuResults, AnswersAreReadLenientlyWithTheirDefaults)
{
    // A value of the wrong type falls back to its default instead of being converted: "3" gives 0
    // steps, 5 gives the stage "tcp" and "true" gives false. A fractional number is cut, not
    // rounded (12.9 to 12), and a blank error counts as none.
    const TspuRawResult r = TspuRawResult::fromJson(
        {{"rttMs", 12.9}, {"steps", "3"}, {"stage", 5}, {"silent", "true"}, {"err", "  "}, {"connectMs", 4}});
    EXPECT_EQ(r.rttMs, 12);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.stepsTotal, 10);
    EXPECT_EQ(r.stage, "tcp");
    EXPECT_FALSE(r.silent);
    EXPECT_EQ(r.err, std::nullopt);
    const TspuProxyResult p = TspuProxyResult::fromJson({{"pingMs", 40}, {"err", " reset "}, {"firstByteMs", 3}});
    EXPECT_EQ(p.pingMs, 40);
    EXPECT_EQ(p.expected, 262144);
    EXPECT_EQ(p.err, "reset");
}

TEST(TspuTarget, OutboundsGiveTargetsUdpFlagsOrSkipReasons)
{
    // There is no serverName here, so the domain in the address has to serve as both SNI and host.
    const Json reality = {{"tag", "proxy"}, {"protocol", "vless"},
        {"settings", {{"vnext", Json::array({{{"address", "edge.example"}, {"port", 443}}})}}},
        {"streamSettings", {{"network", "tcp"}, {"security", "reality"}, {"realitySettings", {{"fingerprint", "chrome"}}}}}};
    // The resolved address arrives with blanks around it and must be trimmed before it becomes the
    // target's IP.
    TspuTargetOrSkip t = tspuTargetFromOutbound(reality, QStringLiteral(" 203.0.113.9 "));
    ASSERT_TRUE(t.target);
    EXPECT_EQ(*t.target, (TspuTarget {"203.0.113.9", 443, "edge.example", "edge.example", "chrome"}));
    EXPECT_EQ(tspuTargetFromOutbound(reality, std::nullopt).skipReason, "адрес узла не разрешился");

    // A literal IP needs no resolving, but it cannot stand in for the missing SNI as a domain
    // does.
    Json byAddress = reality;
    byAddress["settings"]["vnext"][0]["address"] = "198.51.100.4";
    EXPECT_EQ(tspuTargetFromOutbound(byAddress, std::nullopt).skipReason, "у узла нет SNI");

    // The empty wsSettings host must not win over the Host header, and the SNI stays separate from
    // that host.
    const Json ws = {{"protocol", "trojan"}, {"settings", {{"servers", Json::array({{{"address", "192.0.2.1"}, {"port", 8443}}})}}},
        {"streamSettings", {{"network", "ws"}, {"security", "tls"}, {"tlsSettings", {{"serverName", "sni.example"}}},
                               {"wsSettings", {{"host", ""}, {"headers", {{"Host", "cdn.example"}}}}}}}};
    t = tspuTargetFromOutbound(ws, std::nullopt);
    ASSERT_TRUE(t.target);
    EXPECT_EQ(*t.target, (TspuTarget {"192.0.2.1", 8443, "sni.example", "cdn.example", ""}));
    // Compared as text, so the order of the keys is checked along with the values.
    EXPECT_EQ(t.target->toRequestJson().dump(),
        R"({"ip":"192.0.2.1","port":8443,"sni":"sni.example","host":"cdn.example","fingerprint":"","steps":10,"padBytes":4000,"connectTimeoutSec":5,"minStepMs":1500,"maxStepMs":5000})");

    EXPECT_TRUE(tspuTargetFromOutbound({{"protocol", "hysteria2"}}, std::nullopt).udp);
    // Only the transport changes; TLS and the SNI are still there, yet mkcp alone is enough to
    // make it a UDP node.
    Json kcp = ws;
    kcp["streamSettings"]["network"] = "mkcp";
    EXPECT_TRUE(tspuTargetFromOutbound(kcp, std::nullopt).udp);
    Json plain = ws;
    plain["streamSettings"]["security"] = "none";
    EXPECT_EQ(tspuTargetFromOutbound(plain, std::nullopt).skipReason, "узел без TLS — проверять нечем");
    // The vnext element is a number, not an object. The outbound also lacks TLS, so the expected
    // reason shows that the address is checked first.
    EXPECT_EQ(tspuTargetFromOutbound({{"protocol", "vless"}, {"settings", {{"vnext", Json::array({1})}}}}, std::nullopt)
                  .skipReason,
        "нет адреса или порта узла");

    // The tag "proxy" wins over an earlier vmess outbound, and the element that is no object is
    // passed over. Without that tag, the first outbound with a proxy protocol is taken, as the
    // next check shows.
    const Json config = {{"outbounds", Json::array({1, {{"tag", "direct"}, {"protocol", "freedom"}},
                                           {{"tag", "x"}, {"protocol", "vmess"}}, {{"tag", "proxy"}, {"protocol", "trojan"}}})}};
    EXPECT_EQ((*tspuProxyOutbound(config))["protocol"], "trojan");
    EXPECT_EQ((*tspuProxyOutbound({{"outbounds", Json::array({{{"protocol", "freedom"}}, {{"protocol", "vmess"}}})}}))["protocol"],
        "vmess");
    EXPECT_FALSE(tspuProxyOutbound({{"outbounds", Json::array({{{"protocol", "dns"}}})}}));
}
