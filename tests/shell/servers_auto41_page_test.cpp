// The servers page while AUTO is on: the rows of the current subscription are the automatic
// list, the node the core holds is marked, the row being switched to says so, a failed one says
// it stayed, and the pictures of these states.
#include "core/app_assets.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "support/screen_shots.h"

#include "native/qstring_print.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace servers_auto41_page {

SubscriptionServer server(const QString &name, int n)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.host = QStringLiteral("203.0.113.%1").arg(n);
    s.port = 443;
    s.name = name;
    s.raw = QStringLiteral("vless://u@%1:443?security=tls&sni=a.example#%2").arg(s.host, name);
    return s;
}

class ServersAuto41PageTest : public ShellFixture {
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
        entry.parsed.profileTitle = QStringLiteral("Mirvo");
        const QStringList names {QStringLiteral("Frankfurt Germany"), QStringLiteral("Helsinki Finland"),
            QStringLiteral("Berlin Germany"), QStringLiteral("Riga Latvia")};
        Auto41Profile profile;
        for (int i = 0; i < names.size(); ++i) {
            entry.parsed.servers.append(server(names[i], i + 1));
            const QString tag = i == 0 ? QStringLiteral("proxy") : QStringLiteral("proxy-%1").arg(i + 1);
            profile.tagByRaw.insert(entry.parsed.servers[i].raw, tag);
            profile.hostPortByTag.insert(tag, entry.parsed.servers[i].host + QStringLiteral(":443"));
        }
        servers = entry.parsed.servers;
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = servers[0].raw;
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        shell->startup._nativeVersionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("Xray 1.8.4 (mirvo 89)")}};
        ShellAutoModeFields &a = shell->autoMode;
        a._auto41SupportKnown = true;
        a._auto41Supported = true;
        a._auto41OwnProfile = true;
        a._auto41DialPins = DialPinMap {};
        a._auto41Profile = profile;
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        Ui41Host::instance().detach(shell.get());
        Theme41::instance().setDark(false);
        ShellFixture::TearDown();
    }

    // Connected, the core on Helsinki.
    void connect()
    {
        shell->autoMode._auto41SessionActive = true;
        shell->autoMode._autoModeShapeRunning = true;
        shell->conn._vpnConnected = true;
        Auto41State state;
        state.active = true;
        state.phase = QStringLiteral("holding");
        state.tag = QStringLiteral("proxy-2");
        state.host = servers[1].host;
        state.port = 443;
        shell->autoMode._auto41State = state;
        shell->autoMode._auto41StateAt = QDateTime::currentDateTime();
        refresh();
    }
    void refresh()
    {
        shell->setState([] {});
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
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        QTest::qWait(300);
        return view;
    }

    QString subLine(const ServerRows41Model &model, int i) const
    {
        return model.data(model.index(model.rowOfRaw(servers[i].raw)), ServerRows41Model::SubLineRole).toString();
    }
    bool role(const ServerRows41Model &model, int i, int r) const
    {
        return model.data(model.index(model.rowOfRaw(servers[i].raw)), r).toBool();
    }

    QList<SubscriptionServer> servers;
};

TEST_F(ServersAuto41PageTest, TheLiveNodeSwitchingAndAFailure)
{
    ServerRows41Model model;
    // Before connecting the row AUTO starts from is marked, not called current; a tap picks it.
    model.select(model.rowOfRaw(servers[2].raw));
    ASSERT_TRUE(waitUntil([&] { return shell->autoMode._auto41StartNodeKey == servers[2].host + QStringLiteral(":443"); }));
    refresh();
    EXPECT_TRUE(role(model, 2, ServerRows41Model::HighlightedRole));
    EXPECT_FALSE(role(model, 2, ServerRows41Model::CurrentRole));

    connect();
    EXPECT_TRUE(role(model, 1, ServerRows41Model::CurrentRole));
    EXPECT_EQ(subLine(model, 1), u"current");
    EXPECT_FALSE(role(model, 2, ServerRows41Model::HighlightedRole));
    EXPECT_TRUE(shell->ui41._auto41ServerRows == servers) << "the list the page shows is the one the tags are read for";

    const int token = shell->ui41._auto41RowSwitch.begin(servers[3].raw);
    refresh();
    EXPECT_EQ(subLine(model, 3), u"Switching…");
    EXPECT_TRUE(role(model, 3, ServerRows41Model::BusyRole));
    EXPECT_TRUE(role(model, 0, ServerRows41Model::DimmedRole)) << "the other rows wait";
    auto view = show({384, 620}, false);
    saveScreenShot(view->grabWindow(), QStringLiteral("servers_auto41_switching_light"));

    shell->ui41._auto41RowSwitch.end(token, true);
    // After the core ignored a node asked for, the list says picking is not possible now.
    EXPECT_TRUE(model.pickNote().isEmpty());
    shell->autoMode._auto41TargetIgnored = true;
    refresh();
    EXPECT_EQ(model.pickNote(), u"Picking a server in AUTO is unavailable right now — the server is chosen automatically.");
    EXPECT_EQ(subLine(model, 3), u"Failed, staying on the previous one");
    EXPECT_FALSE(role(model, 0, ServerRows41Model::DimmedRole));
    QTest::qWait(100);
    saveScreenShot(view->grabWindow(), QStringLiteral("servers_auto41_failed_light"));
    const QQuickItem *note = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("autoPickNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    view.reset();
    auto dark = show({320, 560}, true);
    saveScreenShot(dark->grabWindow(), QStringLiteral("servers_auto41_failed_dark_narrow"));

    // In manual mode the same rows are the plain list again.
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    refresh();
    EXPECT_FALSE(role(model, 1, ServerRows41Model::CurrentRole));
}

// The row the page brings into view is the one with the tick: in AUTO's list the node the core
// holds, not the server once picked by hand (which shows no tick there).
TEST_F(ServersAuto41PageTest, ThePageCentresTheTickedRow)
{
    ServerRows41Model model;
    shell->subs._selectedServerRaw = servers[3].raw;
    connect();
    ASSERT_TRUE(role(model, 1, ServerRows41Model::SelectedRole));
    ASSERT_FALSE(role(model, 3, ServerRows41Model::SelectedRole));
    EXPECT_EQ(model.selectedRow(), model.rowOfRaw(servers[1].raw));
    // In manual mode the hand-picked server's row again.
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    refresh();
    EXPECT_EQ(model.selectedRow(), model.rowOfRaw(servers[3].raw));
}

// The automatic list's rows are made once for the subscription's list: the syncs take them as
// they are, and only another list (a refresh's) has them made again.
TEST_F(ServersAuto41PageTest, TheRowsAreMadeOncePerList)
{
    ServerRows41Model model;
    const SubscriptionServer *rows = shell->ui41._auto41ServerRows.constData();
    ASSERT_EQ(shell->ui41._auto41ServerRows.size(), servers.size());
    connect();
    refresh();
    EXPECT_EQ(shell->ui41._auto41ServerRows.constData(), rows) << "the syncs keep the rows made for the list";
    EXPECT_TRUE(role(model, 1, ServerRows41Model::CurrentRole));

    QList<SubscriptionServer> refreshed = servers;
    refreshed[3].name = QStringLiteral("Tallinn Estonia");
    shell->subs._subscriptions[0].parsed.servers = refreshed;
    refresh();
    EXPECT_NE(shell->ui41._auto41ServerRows.constData(), rows);
    EXPECT_EQ(shell->ui41._auto41ServerRows.value(3).name, u"Tallinn Estonia");
    EXPECT_TRUE(role(model, 1, ServerRows41Model::CurrentRole)) << "the tags are read for the new rows";
}

} // namespace servers_auto41_page
} // namespace mirvo::test
