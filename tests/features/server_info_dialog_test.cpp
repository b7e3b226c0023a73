// The server information dialog's content: what it probes for a host (nothing for an unknown
// one), how its rows read, the proxy latency's colours and the copy button's confirmation.
#include "features/v41/servers/server_info_dialog.h"

#include "native/host_resolver.h"
#include "services/server_host_probe_service.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Connects answer at once with a fixed time; every call is recorded as "host:port".
class RecordingProber final : public TcpConnectProber {
public:
    // Entries are appended in call order, so a test can look for an exact target or require that
    // the list stayed empty.
    QStringList calls;
    std::optional<int> answer = 12;
    // The timeout is ignored and nothing here suspends. A QCoro task starts running when it is
    // called, so the call is already recorded when the caller gets its task back.
    QCoro::Task<std::optional<int>> tcpConnectMs(QString host, int port, std::chrono::milliseconds) override
    {
        calls.append(QStringLiteral("%1:%2").arg(host).arg(port));
        co_return std::optional<int>(answer);
    }
    QCoro::Task<void> invalidateAdapterCache() override { co_return; }
};

// Names resolve to one documentation address; every lookup is counted.
class FixedResolver final : public HostResolver {
public:
    int lookups = 0;
    QCoro::Task<HostLookupResult> lookup(QString) override
    {
        ++lookups;
        HostLookupResult result;
        result.ok = true;
        // Differs from every host the tests pass in, so seeing it in ipText() proves that the row
        // came from the lookup.
        result.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
        co_return result;
    }
};

SubscriptionServer serverAt(const QString &host, std::optional<qint64> port)
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vless");
    server.host = host;
    server.port = port;
    server.name = QStringLiteral("Node");
    // The link falls back to 443 while server.port stays empty, so a test can leave the port out
    // and still have a complete link. The sni differs from the host, so the two rows cannot be
    // mistaken for each other.
    server.raw = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:%2?security=tls&sni=mask.example#Node")
                     .arg(host)
                     .arg(port.value_or(443));
    return server;
}

class ServerInfoDialogTest : public ::testing::Test {
protected:
    // The content receives a pointer to the fixture's service and a callback holding `this`, so it
    // must go before the fixture does. The tests keep it in a local variable or a temporary, which
    // ends first.
    std::unique_ptr<ServerInfoDialogContent> open(SubscriptionServer server)
    {
        ServerInfoDialogContent::Input input {
            .server = std::move(server),
            .nameText = QStringLiteral("Node"),
            .nameLabel = QStringLiteral("Name"),
            .probeTimeout = 1s,
            .probeService = &service,
            .measureProxy = [this] { return measureProxy(); },
            .formatMs = [](qint64 ms) { return QString::number(ms) + QStringLiteral(" ms"); },
            .copyLabel = QStringLiteral("Copy share link"),
        };
        auto content = std::make_unique<ServerInfoDialogContent>(std::move(input));
        // Started before the caller gets the content, so a test can check what is filled without
        // any turn of the event loop.
        content->start();
        return content;
    }
    // One measurement through the proxy takes a little while, as a real one does.
    QCoro::Task<std::optional<int>> measureProxy()
    {
        // Counted before the wait, so an attempt that a close overtakes during its 20 ms still
        // shows in proxyTries.
        ++proxyTries;
        co_await QCoro::sleepFor(20ms);
        co_return std::optional<int>(proxyMs);
    }
    // A row counts as settled once its QVariant is valid. A failed check is valid too, so this
    // means "answered", not "succeeded".
    static bool settled(const ServerInfoDialogContent &c)
    {
        return c.ipText().isValid() && c.icmp().isValid() && c.ssh().isValid() && c.tcp().isValid() && c.proxy().isValid();
    }

    RecordingProber prober;
    FixedResolver resolver;
    // Built from the prober and the resolver, so it is declared after them: members are
    // constructed in this order and destroyed in reverse.
    ServerHostProbeService service {prober, resolver};
    int proxyTries = 0;
    std::optional<int> proxyMs = 40;
};

TEST_F(ServerInfoDialogTest, AnUnknownHostShowsDashesAndFailuresWithoutProbing)
{
    const auto content = open(serverAt(QStringLiteral("unknown"), 443));
    // The event loop has not run since open(), so valid rows here mean that start() filled them
    // itself.
    EXPECT_TRUE(settled(*content)) << "filled at once";
    EXPECT_FALSE(content->probing());
    EXPECT_EQ(content->ipText().toString(), QStringLiteral("—"));
    EXPECT_EQ(content->domainText(), QStringLiteral("—"));
    for (const QVariant &check : {content->icmp(), content->ssh(), content->tcp()})
        EXPECT_FALSE(check.toMap().value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(content->proxy().toMap().value(QStringLiteral("level")), QStringLiteral("bad"));
    // The zero counts below mean something only after time has passed: a probe that was merely
    // queued gets 100 ms to show itself.
    spinEventLoop(100ms);
    EXPECT_TRUE(prober.calls.isEmpty());
    EXPECT_EQ(resolver.lookups, 0);
    EXPECT_EQ(proxyTries, 0);
}

TEST_F(ServerInfoDialogTest, AnAddressHostWithoutAPortProbesPort443AndFillsEveryRow)
{
    // The ICMP series pings the loopback address with the system's ping.
    const auto content = open(serverAt(QStringLiteral("127.0.0.1"), std::nullopt));
    // The ICMP row depends on a real ping, so this takes real time. The wait ends as soon as all
    // five rows are valid; 30 s is only the limit.
    ASSERT_TRUE(waitUntil([&] { return settled(*content); }, 30s));
    EXPECT_EQ(content->ipText().toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(content->domainText(), QStringLiteral("—"));
    EXPECT_EQ(content->portLabel(), QStringLiteral("443"));
    EXPECT_TRUE(prober.calls.contains(QStringLiteral("127.0.0.1:443")));
    // The SSH row is a connect to port 22, made beside the one to the server's port. The prober's
    // fixed 12 passes through formatMs and becomes "12 ms".
    EXPECT_TRUE(prober.calls.contains(QStringLiteral("127.0.0.1:22")));
    EXPECT_EQ(content->ssh().toMap(), (QVariantMap {{"ok", true}, {"text", "12 ms"}}));
    EXPECT_EQ(content->proxy().toMap(), (QVariantMap {{"level", "good"}, {"text", "40 ms"}}));
    EXPECT_EQ(content->sniText(), QStringLiteral("mask.example"));
    EXPECT_FALSE(content->protocolText().isEmpty());
    EXPECT_EQ(resolver.lookups, 0) << "an address is not looked up";

    // A name is looked up and shown as the domain.
    const auto named = open(serverAt(QStringLiteral("srv.example"), 8443));
    ASSERT_TRUE(waitUntil([&] { return settled(*named); }, 30s));
    EXPECT_EQ(named->ipText().toString(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(named->domainText(), QStringLiteral("srv.example"));
    // The connect is made with the name as given, not with the looked-up 192.0.2.7.
    EXPECT_TRUE(prober.calls.contains(QStringLiteral("srv.example:8443")));
}

TEST_F(ServerInfoDialogTest, ClosingStopsTheSeriesAndDropsLateAnswers)
{
    // An empty time is a failed attempt, so a series still running after the close would have
    // reason to try again and raise proxyTries.
    proxyMs.reset();
    const auto content = open(serverAt(QStringLiteral("srv.example"), 443));
    content->close();
    // Much longer than the 20 ms of one attempt, so a measurement under way at the close finishes
    // while the content is still alive, and its late answer has to be ignored.
    spinEventLoop(300ms);
    // Zero is accepted as well as one: whether the first attempt began before the close is left
    // open.
    EXPECT_LE(proxyTries, 1) << "no attempt after the close";
    EXPECT_FALSE(content->proxy().isValid()) << "the answer is dropped";
}

TEST(ServerInfoDialogRules, ProxyColoursAndDomain)
{
    // Both limits belong to the better level: 500 is still good and 501 warns, 1000 still warns
    // and 1001 is bad. A success without a time counts as bad, like a failure.
    const struct {
        ServerCheckResult result;
        const char *level;
    } cases[] = {
        {{true, 500}, "good"}, {{true, 501}, "warn"}, {{true, 1000}, "warn"}, {{true, 1001}, "bad"},
        {{true, std::nullopt}, "bad"}, {ServerCheckResult::failed, "bad"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(serverInfoProxyLevel(c.result), QLatin1String(c.level)) << c.result.ms.value_or(-1);
    // Surrounding spaces are trimmed from a name, while an address, IPv6 included, or an empty
    // host gives the dash.
    EXPECT_EQ(serverInfoDomainValue(QStringLiteral(" srv.example ")), QStringLiteral("srv.example"));
    EXPECT_EQ(serverInfoDomainValue(QStringLiteral("2001:db8::1")), QStringLiteral("—"));
    EXPECT_EQ(serverInfoDomainValue(QString()), QStringLiteral("—"));
}

TEST_F(ServerInfoDialogTest, TwoCopiesKeepTheMarkUntilTwoSecondsAfterTheSecond)
{
    const auto content = open(serverAt(QStringLiteral("unknown"), 443));
    ASSERT_TRUE(content->canCopy());
    content->copyShareLink();
    EXPECT_TRUE(content->copied());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("vless://")));
    // The second copy comes 1.2 s into the first one's two seconds. It has to restart the time, so
    // the mark should last until about 3.2 s after the first copy.
    spinEventLoop(1200ms);
    content->copyShareLink();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    EXPECT_TRUE(waitUntil([&] { return !content->copied(); }));
    // Only a lower bound, which a loaded machine cannot break: the first copy's two seconds
    // would end 0.8 s after the second; a coarse timer may fire up to 5 % early.
    EXPECT_GE(sinceSecond.elapsed(), 1500) << "the mark ran from the first copy";

    SubscriptionServer nothing = serverAt(QStringLiteral("unknown"), 443);
    // Host, port and name stay set, which shows that they do not make a link without a usable raw
    // text or a protocol.
    nothing.raw = QStringLiteral("not a link");
    nothing.protocol.clear();
    EXPECT_FALSE(open(nothing)->canCopy()) << "no link, no copy button";
}

} // namespace
} // namespace mirvo::test
