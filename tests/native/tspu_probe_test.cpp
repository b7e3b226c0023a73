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
    ASSERT_TRUE(waitUntil([] { return tspuFreeUdpProbeSlotCount() == 0; }));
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
    EXPECT_EQ(tspuFreeUdpProbeSlotCount(), 20);

    const QList<Json> calls = m_script->calls("CGoTspuProxyProbe");
    ASSERT_EQ(calls.size(), 20);
    // The twenty ran at once, each on a port and with a password of its own, with its own file,
    // deleted after its probe.
    static const QRegularExpression proxyForm(
        QRegularExpression::anchoredPattern(QStringLiteral("socks5://mirvo:([0-9a-f]{32})@127\\.0\\.0\\.1:([0-9]+)")));
    QSet<QString> passwords, files;
    for (const Json &call : calls) {
        const Json request = call["args"];
        EXPECT_EQ(request["pingTimeout"], 30);
        EXPECT_EQ(request["expected"], 262144);
        const QRegularExpressionMatch proxy = proxyForm.match(fromStdString(request["proxy"]));
        ASSERT_TRUE(proxy.hasMatch()) << request.dump();
        passwords.insert(proxy.captured(1));
        const QString config = fromStdString(request["configPath"]);
        files.insert(config);
        EXPECT_TRUE(config.startsWith(_pingConfigDir()) && config.endsWith("_tspu_" + proxy.captured(2) + ".json"))
            << config.toStdString();
        EXPECT_FALSE(QFileInfo::exists(config)) << "deleted after the probe";
    }
    EXPECT_EQ(passwords.size(), 20);
    EXPECT_EQ(files.size(), 20);

    SubscriptionServer broken = hysteria();
    broken.raw = QStringLiteral("gopher://nothing");
    EXPECT_ANY_THROW(runTask(windowsTspuUdpProbe(resolver, broken, std::nullopt, XrayMuxPolicy::off, 1s, "http://127.0.0.1:9/")));
    EXPECT_EQ(tspuFreeUdpProbeSlotCount(), 20) << "the slot comes back after an error";
}
