// The developer pages and the server information dialog on screen, light and dark: a stored
// value outside a slider's range, a slider moved by the mouse reaching the lamp's configuration,
// and the dialog's marks and latency dot in their colours, probed in offscreen pictures.

#include "domain/lamp_config.h"
#include "features/v41/servers/server_info_dialog.h"
#include "native/host_resolver.h"
#include "services/server_host_probe_service.h"
#include "ui/pal41.h"

#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Every connect answers in 30 ms; names are never looked up (the hosts here are addresses).
class QuickProber final : public TcpConnectProber {
public:
    // Host, port and timeout are ignored, so any probe made through it succeeds with the same
    // latency.
    QCoro::Task<std::optional<int>> tcpConnectMs(QString, int, std::chrono::milliseconds) override { co_return 30; }
    QCoro::Task<void> invalidateAdapterCache() override { co_return; }
};
class NoResolver final : public HostResolver {
public:
    QCoro::Task<HostLookupResult> lookup(QString) override { co_return HostLookupResult {}; }
};

class Dev41ScreenTest : public Screen41Fixture {
protected:
    // The current lamp configuration is shared by the whole process, so the default is put back,
    // after the window is gone, for the tests that follow.
    void TearDown() override
    {
        Screen41Fixture::TearDown();
        LampConfigStore::setCurrent(LampConfig());
    }
};

TEST_P(Dev41ScreenTest, TheLampPageTitlesTheStoredValueAndAMovedSliderReachesTheLamp)
{
    // 10 ms lies below the slider's range. The title has to show the stored 10 while the slider
    // stands at 20, so showing the page must not pass the limited value off as the stored one.
    LampConfigStore::setCurrent(LampConfig().copyWith({{"riseMs", 10}}));
    show("import QtQuick\nimport Mirvo\nLampDevPage41 {}\n", {360, 1400});
    EXPECT_EQ(find(QStringLiteral("lampTitle:riseMs"))->property("text").toString(), "How fast it lights up, ms: 10");
    EXPECT_EQ(find(QStringLiteral("lampSlider:riseMs"))->property("value").toDouble(), 20);
    const QImage before = grab(QStringLiteral("lamp_dev41"));
    const Pal41 &pal = Pal41::of(GetParam());
    EXPECT_LT(nearest(before, find(QStringLiteral("lampTitle:attMax")), pal.text), 40);

    QQuickItem *flickers = find(QStringLiteral("lampSlider:attMax"));
    // A mouse event needs window coordinates, hence the mapping. Two pixels from the left edge
    // selects the lowest step, which is 1 for this slider.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, flickers->mapToScene(QPointF(2, flickers->height() / 2)).toPoint());
    EXPECT_TRUE(waitUntil([] { return LampConfigStore::current().attMax() == 1; }));
    // The lower bound must read 1 as well, so that the flicker count keeps a range whose minimum
    // does not exceed its maximum.
    EXPECT_EQ(LampConfigStore::current().attMin(), 1);
    EXPECT_EQ(find(QStringLiteral("lampTitle:attMax"))->property("text").toString(), "How many flickers: 1");
    grab(QStringLiteral("lamp_dev41_one_flicker"));
}

TEST_P(Dev41ScreenTest, TheDeveloperPage)
{
    show("import QtQuick\nimport Mirvo\nDeveloperSettings41Page {}\n", {360, 900});
    grab(QStringLiteral("developer41"));
    EXPECT_TRUE(find(QStringLiteral("developerLamp"))->isVisible());
    // The percent sign belongs to the row's formatted value text, not to a separate item.
    EXPECT_EQ(find(QStringLiteral("developerGcPercent"))->property("valueText").toString(), "20%");
}

TEST_P(Dev41ScreenTest, TheServerInformationFillsItsRowsWithMarksAndADot)
{
    // The prober and the resolver are declared before the service built on them, so they are
    // destroyed after it.
    QuickProber prober;
    NoResolver resolver;
    ServerHostProbeService service(prober, resolver);
    // Builds the content for one server, starts its probes, hands it to the dialog and opens the
    // dialog. The dialog's property holds a bare pointer, so the caller has to keep the returned
    // owner for as long as the dialog shows that content.
    const auto open = [&](const QString &host, std::optional<int> proxyMs) {
        SubscriptionServer server;
        server.protocol = QStringLiteral("vless");
        server.host = host;
        server.port = 8443;
        server.name = QStringLiteral("Frankfurt 1");
        server.raw = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:8443?security=tls&sni=cdn.example&type=ws#Frankfurt").arg(host);
        // The callbacks are kept in the content and run after this lambda's parameters are gone,
        // so the proxy latency is captured by value. The service is passed by address and has to
        // outlive the content.
        auto content = std::make_unique<ServerInfoDialogContent>(ServerInfoDialogContent::Input {
            .server = server,
            .nameText = server.name,
            .nameLabel = QStringLiteral("Name"),
            .probeTimeout = 1s,
            .probeService = &service,
            .measureProxy = [proxyMs]() -> QCoro::Task<std::optional<int>> { co_return std::optional<int>(proxyMs); },
            .formatMs = [](qint64 ms) { return QString::number(ms) + QStringLiteral(" ms"); },
            .copyLabel = QStringLiteral("Copy share link"),
        });
        content->start();
        root->setProperty("content", QVariant::fromValue(content.get()));
        QMetaObject::invokeMethod(root, "open");
        return content;
    };
    show("import QtQuick\nimport Mirvo\nServerInfoDialog41 {}\n", {360, 640});
    const Pal41 &pal = Pal41::of(GetParam());

    // Loopback answers the system's ping; the proxy answers in 40 ms.
    auto reachable = open(QStringLiteral("127.0.0.1"), 40);
    // The three results arrive independently, so the picture waits for them together. The limit is
    // long because the ping is a real one, while the TCP and proxy answers come from the fakes at
    // once.
    ASSERT_TRUE(waitUntil([&] { return reachable->icmp().isValid() && reachable->ssh().isValid() && reachable->proxy().isValid(); }, 30s));
    QImage image = grab(QStringLiteral("server_info41"));
    EXPECT_EQ(findIn(find(QStringLiteral("serverInfoGrid")), QStringLiteral("serverInfoPortLabel"))->property("text").toString(), "8443:");
    // The green mark follows from the fake prober, which accepts any port; no SSH server has to
    // run on the machine.
    EXPECT_LT(nearest(image, find(QStringLiteral("serverInfoSsh")), pal.good), 40);
    EXPECT_LT(nearest(image, find(QStringLiteral("serverInfoProxyDot")), pal.good), 40);
    EXPECT_TRUE(find(QStringLiteral("serverInfoCopy"))->isVisible());
    QMetaObject::invokeMethod(root, "open"); // no-op while shown
    // The key press goes to the item with focus, so focus is first moved inside the dialog for
    // Escape to reach it.
    find(QStringLiteral("serverInfoClose"))->setProperty("focus", true);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return reachable->isClosed(); })) << "Escape closes and tells the content";

    // No address at all: red crosses and a red dot at once.
    auto unknown = open(QStringLiteral("unknown"), 40);
    // There is no wait for results here: an unknown host must be shown as failed without a probe
    // having to time out.
    image = grab(QStringLiteral("server_info41_unknown"));
    EXPECT_LT(nearest(image, find(QStringLiteral("serverInfoIcmp")), pal.danger), 40);
    // The proxy callback would still answer 40 ms, the value that gave a green dot above, so red
    // shows that a missing address outweighs the proxy's latency.
    EXPECT_LT(nearest(image, find(QStringLiteral("serverInfoProxyDot")), pal.danger), 40);
    EXPECT_EQ(find(QStringLiteral("serverInfoDomain"))->property("text").toString(), "—");
}

INSTANTIATE_TEST_SUITE_P(Themes, Dev41ScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
