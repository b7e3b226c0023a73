// The TSPU probes' calls into the core library (its double): the raw request, the UDP probe's
// private configuration and request, and its twenty ports.
#include "native/host_resolver.h"
#include "native/xray/windows_tspu_probe.h"
#include "native/xray/windows_proxy_ping_pool.h"

#include "native/probe_core_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <QFileInfo>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

class TspuProbe : public ProbeCoreFixture {
protected:
    static SubscriptionServer hysteria()
    {
        SubscriptionServer s;
        s.host = QStringLiteral("192.0.2.20");
        s.port = 443;
        s.raw = QStringLiteral("hysteria2://secret@192.0.2.20:443?sni=edge.example#h2");
        return s;
    }

    SystemHostResolver resolver;
};

TEST_F(TspuProbe, TargetsAndRawAnswers)
{
    const TspuTargetOrSkip udp = runTask(windowsTspuTarget(resolver, hysteria()));
    EXPECT_TRUE(udp.udp);
    SubscriptionServer trojan = hysteria();
    trojan.raw = QStringLiteral("trojan://secret@192.0.2.21:8443?security=tls&sni=edge.example&fp=chrome#t");
    const TspuTargetOrSkip raw = runTask(windowsTspuTarget(resolver, trojan));
    ASSERT_TRUE(raw.target) << raw.skipReason.value_or("").toStdString();
    EXPECT_EQ(raw.target->ip, "192.0.2.21");
    EXPECT_EQ(raw.target->sni, "edge.example");

    m_script->set({{"CGoTspuRawProbe", {{"answer", {{"success", true}, {"data", {{"stage", "push"}, {"silent", true},
                                                                                   {"sentBytes", 16000}, {"steps", 3}}}}}}}});
    const std::optional<TspuRawResult> answer = runTask(windowsTspuRawProbe(*raw.target));
    ASSERT_TRUE(answer);
    EXPECT_EQ(classifyTspuAttempt(*answer), TspuAttempt::frozen);
    EXPECT_EQ(m_script->calls("CGoTspuRawProbe").first()["args"]["padBytes"], 4000);

    m_script->set({{"CGoTspuRawProbe", {{"answer", {{"success", false}, {"error", "nope"}}}}}});
    EXPECT_EQ(runTask(windowsTspuRawProbe(*raw.target)), std::nullopt);
}

TEST_F(TspuProbe, TwentyUdpProbesAtOnceAndTheTwentyFirstAnswersNothing)
{
    // Each probe holds its port long enough for all twenty to be running at once even on a
    // loaded machine.
    m_script->set({{"CGoTspuProxyProbe", {{"delayMs", 3000}, {"answer", {{"success", true}, {"data", {{"pingMs", 30},
                                                                                             {"status", 200}, {"bytes", 262144}}}}}}}});
    std::vector<QCoro::Task<std::optional<TspuProxyResult>>> running;
    for (int i = 0; i < 20; ++i)
        running.push_back(windowsTspuUdpProbe(resolver, hysteria(), std::nullopt, XrayMuxPolicy::off, 45s,
            QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/__down?bytes=262144")));
    ASSERT_TRUE(waitUntil([] { return tspuFreeUdpProbePortCount() == 0; }, 2500ms));
    // With every port taken the probe answers nothing rather than waiting for one.
    EXPECT_EQ(runTask(windowsTspuUdpProbe(resolver, hysteria(), std::nullopt, XrayMuxPolicy::off, 1s,
                          QStringLiteral("http://127.0.0.1:9/")),
                  2s),
        std::nullopt);
    for (auto &task : running) {
        const std::optional<TspuProxyResult> result = runTask(std::move(task));
        ASSERT_TRUE(result);
        EXPECT_EQ(classifyTspuUdpAttempt(*result), TspuUdpAttempt::full);
    }
    EXPECT_EQ(tspuFreeUdpProbePortCount(), 20);

    const QList<Json> calls = m_script->calls("CGoTspuProxyProbe");
    ASSERT_EQ(calls.size(), 20);
    // The twenty ran at once on ports 10870..10889 (the log has them in the order they ran),
    // each with its own file, deleted after its probe.
    QStringList ports;
    for (const Json &call : calls) {
        const Json request = call["args"];
        EXPECT_EQ(request["pingTimeout"], 30);
        EXPECT_EQ(request["expected"], 262144);
        const QString port = fromStdString(request["proxy"]).remove(QStringLiteral("socks5://127.0.0.1:"));
        ports.append(port);
        const QString config = fromStdString(request["configPath"]);
        EXPECT_TRUE(config.startsWith(_pingConfigDir()) && config.endsWith("_tspu_" + port + ".json"))
            << config.toStdString();
        EXPECT_FALSE(QFileInfo::exists(config)) << "deleted after the probe";
    }
    std::sort(ports.begin(), ports.end());
    QStringList expected;
    for (int port = 10870; port < 10890; ++port)
        expected.append(QString::number(port));
    EXPECT_EQ(ports, expected);

    SubscriptionServer broken = hysteria();
    broken.raw = QStringLiteral("gopher://nothing");
    EXPECT_ANY_THROW(runTask(windowsTspuUdpProbe(resolver, broken, std::nullopt, XrayMuxPolicy::off, 1s, "http://127.0.0.1:9/")));
    EXPECT_EQ(tspuFreeUdpProbePortCount(), 20) << "the port comes back after an error";
}
