// The servers page and its rows model against a mounted shell: one row redraws per ping result,
// spinners while a sweep waits, results and verdicts in the rows, and the pictures of the page.
#include "core/app_assets.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/fonts41.h"
#include "ui/pal41.h"
#include "ui/theme41.h"

#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "support/screen_shots.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace servers_page {

SubscriptionServer server(const QString &name, int port)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.host = QStringLiteral("203.0.113.%1").arg(port % 200);
    s.port = 443;
    s.name = name;
    s.raw = QStringLiteral("vless://u@%1:443?security=tls&sni=a.example#%2").arg(s.host, name);
    return s;
}

class ServersPageTest : public ShellFixture {
protected:
    static void SetUpTestSuite()
    {
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void SetUp() override
    {
        ShellFixture::SetUp();
        shell->_tunnel = std::make_unique<FakeTunnelChannel>();
        shell->initState();
        SubscriptionEntry entry;
        entry.id = QStringLiteral("s1");
        entry.url = QStringLiteral("http://127.0.0.2/sub");
        entry.parsed.profileTitle = QStringLiteral("Home network");
        for (int i = 1; i <= 5; ++i)
            entry.parsed.servers.append(server(QStringLiteral("Server %1").arg(i), i));
        shell->subs._subscriptions = {entry};
        shell->subs._selectedServerRaw = entry.parsed.servers[0].raw;
        servers = entry.parsed.servers;
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        Ui41Host::instance().detach(shell.get());
        Theme41::instance().setDark(false);
        ShellFixture::TearDown();
    }

    // The states a sweep leaves: results, a no-answer, a pending row, a TSPU ban.
    void fillRows()
    {
        auto &p = shell->pings;
        p._pingMsByRaw.insert(servers[0].raw, 84);
        p._pingMsByRaw.insert(servers[1].raw, 312);
        p._pingMsByRaw.insert(servers[2].raw, std::nullopt);
        p._pingPendingRaws.insert(servers[3].raw);
        TspuCheck ban;
        ban.raw = {TspuRawResult {}, TspuRawResult {}};
        ban.raw[0].rttMs = 40;
        ban.raw[0].silent = true;
        ban.raw[0].stage = QStringLiteral("push");
        ban.raw[0].sentBytes = 16000;
        ban.raw[0].steps = 3;
        ban.raw[1] = ban.raw[0];
        p._tspuChecks.insert(servers[4].raw, ban);
        p._subPingRunning.insert(QStringLiteral("s1"), true);
        p._subPingProgress.insert(QStringLiteral("s1"), {servers[3].raw});
        p._pingElapsedSec = 4;
        shell->setState([] { });
        Ui41Host::instance().rebuildNow();
    }

    std::unique_ptr<QQuickView> show(QSize size, bool dark)
    {
        Theme41::instance().setDark(dark);
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Mirvo/features/v41/shell/Servers41Page.qml")));
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QTest::qWait(300);
        return view;
    }

    static bool hasColour(const QImage &image, QRgb colour)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                    return true;
        return false;
    }

    QList<SubscriptionServer> servers;
};

TEST_F(ServersPageTest, AResultRedrawsItsOwnRowOnly)
{
    ServerRows41Model model;
    ASSERT_EQ(model.rowCount(), 6) << "a header and five servers";
    EXPECT_EQ(model.data(model.index(0), ServerRows41Model::KindRole), QStringLiteral("sub"));
    EXPECT_EQ(model.data(model.index(0), ServerRows41Model::TitleRole), QStringLiteral("Home network"));
    EXPECT_EQ(model.rowOfRaw(servers[2].raw), 3);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    shell->pings._subPingRunning.insert(QStringLiteral("s1"), true);
    shell->_enqueuePingUiUpdate(servers[2].raw, 57, std::nullopt);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 3);
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::PingTextRole), QStringLiteral("57 ms"));
    shell->_enqueuePingUiUpdate(servers[1].raw, std::nullopt, std::nullopt);
    EXPECT_EQ(model.data(model.index(2), ServerRows41Model::PingTextRole), QStringLiteral("—"));
    EXPECT_TRUE(model.data(model.index(2), ServerRows41Model::PingFailedRole).toBool());
    EXPECT_EQ(resets.size(), 0);

    // A row pinged alone says so on its second line until its result is in.
    shell->pings._subPingProgress.insert(QStringLiteral("s1"), {servers[4].raw});
    EXPECT_TRUE(model.data(model.index(5), ServerRows41Model::BusyRole).toBool());
    EXPECT_EQ(model.data(model.index(5), ServerRows41Model::SubLineRole), QStringLiteral("Pinging…"));
    shell->_enqueuePingUiUpdate(servers[4].raw, 90, std::nullopt);
    EXPECT_FALSE(model.data(model.index(5), ServerRows41Model::BusyRole).toBool());

    // Another shape of the list is a reset.
    shell->setState([this] { shell->subs._subscriptions[0].parsed.servers.removeLast(); });
    Ui41Host::instance().rebuildNow();
    EXPECT_TRUE(waitUntil([&] { return model.rowCount() == 5; }));
    QSignalSpy info(&model, &ServerRows41Model::infoRequested);
    model.requestInfo(1);
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0][1].toString(), servers[0].raw);
}

TEST_F(ServersPageTest, PicturesInBothThemesAndTheNarrowestWindow)
{
    fillRows();
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(400, 640), QSize(320, 560)}) {
            const auto view = show(size, dark);
            ASSERT_TRUE(view && view->rootObject());
            const QImage image = view->grabWindow();
            saveScreenShot(image, QStringLiteral("servers41_%1_%2").arg(dark ? "dark" : "light").arg(size.width()));
            const Pal41 &pal = Pal41::of(dark);
            EXPECT_TRUE(hasColour(image, pal.danger)) << "the ban chip and the no-answer text";
            EXPECT_TRUE(hasColour(image, pal.card)) << "the rows";
            auto *list = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("serversList"));
            ASSERT_TRUE(list);
            EXPECT_EQ(list->property("count").toInt(), 6);
        }
    }
}

} // namespace servers_page
} // namespace mirvo::test
