// The servers page and its rows model against a mounted shell: one row redraws per ping result,
// spinners while a sweep waits, results and verdicts in the rows, the three layouts, and the
// pictures of the page.
#include "core/app_assets.h"
#include "domain/app_setting_enums.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/servers/servers_center41.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/qml_page_view.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "support/screen_shots.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QtMath>

#include <algorithm>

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
        // The hand-picked list: in AUTO the current subscription's rows are the automatic list.
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        servers = entry.parsed.servers;
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        Ui41Host::instance().detach(shell.get());
        Theme41::instance().setDark(false);
        ShellFixture::TearDown();
    }

    // Both tries of a flow that froze after 16 KB.
    static TspuCheck tspuBan()
    {
        TspuCheck ban;
        ban.raw = {TspuRawResult {}, TspuRawResult {}};
        ban.raw[0].rttMs = 40;
        ban.raw[0].silent = true;
        ban.raw[0].stage = QStringLiteral("push");
        ban.raw[0].sentBytes = 16000;
        ban.raw[0].steps = 3;
        ban.raw[1] = ban.raw[0];
        return ban;
    }

    // The states a sweep leaves: results, a no-answer, a pending row, a TSPU ban.
    void fillRows()
    {
        auto &p = shell->pings;
        p._pingMsByRaw.insert(servers[0].raw, 84);
        p._pingMsByRaw.insert(servers[1].raw, 312);
        p._pingMsByRaw.insert(servers[2].raw, std::nullopt);
        p._pingPendingRaws.insert(servers[3].raw);
        p._tspuChecks.insert(servers[4].raw, tspuBan());
        p._subPingRunning.insert(QStringLiteral("s1"), true);
        p._subPingProgress.insert(QStringLiteral("s1"), {servers[3].raw});
        p._pingElapsedSec = 4;
        shell->setState([] { });
        Ui41Host::instance().rebuildNow();
    }

    // The three servers of the look checks: the selected one, a locked notice, one at 87 ms.
    void fillLooks()
    {
        auto &list = shell->subs._subscriptions[0].parsed.servers;
        list = {list[0], list[1], list[2]};
        list[0].name = QStringLiteral("\U0001F1E9\U0001F1EA Berlin");
        list[1].name = QStringLiteral("Renew before Friday");
        list[1].serverDescription = QStringLiteral(".");
        list[2].name = QStringLiteral("Amsterdam");
        list[2].commentHint = QStringLiteral("NL");
        list[2].serverDescription = QStringLiteral("Fast lane");
        shell->subs._selectedServerRaw = list[0].raw;
        shell->pings._pingMsByRaw.insert(list[2].raw, 87);
        servers = list;
        shell->setState([] { });
        Ui41Host::instance().rebuildNow();
    }

    void setLayout(HomeServerLayoutMode mode)
    {
        shell->setState([&] { shell->settings._homeServerLayout = mode; });
        Ui41Host::instance().rebuildNow();
    }

    static QList<QQuickItem *> items(QQuickItem *root, const QString &name) { return itemsNamed(root, name); }
    static QQuickItem *item(QQuickItem *root, const QString &name) { return itemNamed(root, name); }

    QColor role(const ServerRows41Model &model, int row, int role) { return model.data(model.index(row), role).value<QColor>(); }

    std::unique_ptr<QQuickView> show(QSize size, bool dark)
    {
        return showQmlPage(QStringLiteral("qrc:/Mirvo/features/v41/shell/Servers41Page.qml"), size, dark);
    }

    QList<SubscriptionServer> servers;
};

TEST_F(ServersPageTest, AResultRedrawsItsOwnRowOnly)
{
    ServerRows41Model model;
    ASSERT_EQ(model.rowCount(), 7) << "a header, five servers and the add row";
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

    // Another shape of the list changes its rows.
    shell->setState([this] { shell->subs._subscriptions[0].parsed.servers.removeLast(); });
    Ui41Host::instance().rebuildNow();
    EXPECT_TRUE(waitUntil([&] { return model.rowCount() == 6; }));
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
            saveScreenShot(image,
                QStringLiteral("servers41_%1_%2_x%3").arg(dark ? "dark" : "light").arg(size.width()).arg(image.devicePixelRatio()));
            EXPECT_TRUE(hasColour(image, 0xFF34C759)) << "the quality dots";
            EXPECT_TRUE(hasColour(image, Pal41::of(dark).accent)) << "the selection tick";
            auto *list = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("serversList"));
            ASSERT_TRUE(list);
            EXPECT_EQ(list->property("count").toInt(), 7);
        }
    }
}

// The page is built hidden, as the navigator builds a pushed page: a long list still makes only
// the rows on screen (it made every one, and 20,000 servers took gigabytes).
TEST_F(ServersPageTest, ALongListMakesOnlyTheRowsOnScreen)
{
    auto &list = shell->subs._subscriptions[0].parsed.servers;
    for (int i = 6; i <= 1500; ++i)
        list.append(server(QStringLiteral("Server %1").arg(i), i));
    shell->setState([] { });
    Ui41Host::instance().rebuildNow();
    const auto view = showQmlPage(QStringLiteral("qrc:/Mirvo/features/v41/shell/Servers41Page.qml"), {400, 640}, false,
        {{QStringLiteral("visible"), false}});
    ASSERT_TRUE(view && view->rootObject());
    auto *rows = item(view->rootObject(), QStringLiteral("serversList"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->property("count").toInt(), 1502); // the header, 1,500 servers, the add row
    const auto made = [rows] { return rows->property("contentItem").value<QQuickItem *>()->childItems().size(); };
    EXPECT_LT(made(), 60) << "rows made while hidden";
    view->rootObject()->setVisible(true);
    EXPECT_TRUE(waitUntil([&] { return made() > 5; }));
    EXPECT_LT(made(), 60) << "rows made once shown";
    // Each row is made of its own kind only: a server's row holds no card header or add button.
    auto *content = rows->property("contentItem").value<QQuickItem *>();
    EXPECT_EQ(items(content, QStringLiteral("serverRow:Server 3")).size(), 1);
    EXPECT_TRUE(items(content, QStringLiteral("serversHeader:Server 3")).isEmpty());
    EXPECT_TRUE(items(content, QStringLiteral("addSubscription")).isEmpty());
}

TEST_F(ServersPageTest, RowLooksAsRoles)
{
    fillLooks();
    ServerRows41Model model;
    ASSERT_EQ(model.rowCount(), 5);
    // The flag replaces the emoji of the title; the country of a comment hint counts too.
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::TitleRole), QStringLiteral("Berlin"));
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::IsoRole), QStringLiteral("DE"));
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::IsoRole), QStringLiteral("NL"));
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::SubLineRole), QStringLiteral("VLESS/tcp"));
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::SubLineRole), QStringLiteral("Fast lane"));
    EXPECT_EQ(model.data(model.index(2), ServerRows41Model::SubLineRole), QString()) << "locked: one line";

    EXPECT_EQ(role(model, 1, ServerRows41Model::FillColorRole), QColor::fromRgba(Pal41::light.accentSoft));
    EXPECT_EQ(role(model, 3, ServerRows41Model::FillColorRole), QColor::fromRgba(0x1E767680));
    EXPECT_EQ(role(model, 1, ServerRows41Model::TickColorRole), QColor::fromRgba(Pal41::light.accent));
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::CellRole), QStringLiteral("ping"));
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::PingTextRole), QStringLiteral("87 ms"));
    EXPECT_EQ(role(model, 3, ServerRows41Model::DotColorRole), QColor::fromRgba(0xFF34C759));
    EXPECT_EQ(model.data(model.index(2), ServerRows41Model::CellRole), QStringLiteral("none"));
    EXPECT_FALSE(model.data(model.index(2), ServerRows41Model::CanPingRole).toBool());
    EXPECT_FALSE(model.data(model.index(1), ServerRows41Model::ActiveRole).toBool());

    // The selected server carries the active-tunnel look while the tunnel runs, not after.
    shell->setState([this] { shell->conn._vpnConnected = true; });
    EXPECT_TRUE(model.data(model.index(1), ServerRows41Model::ActiveRole).toBool());
    shell->setState([this] { shell->conn._vpnConnected = false; });
    EXPECT_FALSE(model.data(model.index(1), ServerRows41Model::ActiveRole).toBool());

    // A sweep over the first server only: it waits with "…", the others stay as they were.
    shell->pings._subPingRunning.insert(QStringLiteral("s1"), true);
    shell->pings._subPingProgress.insert(QStringLiteral("s1"), {servers[0].raw});
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::CellRole), QStringLiteral("pending"));
    EXPECT_FALSE(model.data(model.index(1), ServerRows41Model::CanPingRole).toBool());
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::CellRole), QStringLiteral("ping"));
    EXPECT_TRUE(model.data(model.index(3), ServerRows41Model::CanPingRole).toBool());
    shell->pings._pingPendingRaws.insert(servers[0].raw);
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::CellRole), QStringLiteral("measuring"));
    shell->_enqueuePingUiUpdate(servers[0].raw, std::nullopt, std::nullopt);
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::PingTextRole), QStringLiteral("—"));
    EXPECT_EQ(role(model, 1, ServerRows41Model::DotColorRole).alpha(), 0) << "no dot after a failure";
}

TEST_F(ServersPageTest, LayoutsRegroupTheRows)
{
    fillLooks();
    ServerRows41 rows;
    ServerRows41Model &model = rows.rows();
    QSignalSpy layouts(&rows, &ServerRows41::layoutChanged);

    setLayout(HomeServerLayoutMode::compact);
    EXPECT_EQ(rows.layout(), QStringLiteral("compact"));
    EXPECT_EQ(layouts.size(), 1);
    EXPECT_EQ(model.data(model.index(3), ServerRows41Model::SubLineRole), QString()) << "compact rows are one line";
    shell->pings._subPingRunning.insert(QStringLiteral("s1"), true);
    shell->pings._subPingProgress.insert(QStringLiteral("s1"), {servers[0].raw});
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::SubLineRole), QStringLiteral("Pinging…"))
        << "but the status of a single ping shows";
    shell->pings._subPingRunning.clear();
    shell->pings._subPingProgress.clear();

    setLayout(HomeServerLayoutMode::panels);
    rows.setColumns(2);
    ASSERT_EQ(model.rowCount(), 4) << "the header, two lines of cards and the add row";
    EXPECT_EQ(model.data(model.index(1), ServerRows41Model::KindRole), QStringLiteral("panels"));
    const QVariantList cards = model.data(model.index(1), ServerRows41Model::CardsRole).toList();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0].toMap().value(QStringLiteral("title")), QStringLiteral("Berlin"));
    EXPECT_TRUE(cards[0].toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(model.rowOfRaw(servers[2].raw), 2);
    EXPECT_EQ(model.selectedRow(), 1);

    // A result redraws the line that holds the server.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    shell->_enqueuePingUiUpdate(servers[1].raw, 40, std::nullopt);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);

    const QVariantMap grid = rows.panelGrid(828, 1000);
    EXPECT_EQ(grid.value(QStringLiteral("columns")).toInt(), 3);
    EXPECT_DOUBLE_EQ(grid.value(QStringLiteral("cardWidth")).toDouble(), 268);
    rows.setColumns(3);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(ServersPageTest, PicturesOfTheLayouts)
{
    fillLooks();
    struct Shot {
        HomeServerLayoutMode mode;
        QSize size;
        bool dark;
        const char *name;
    };
    const Shot shots[] = {
        {HomeServerLayoutMode::list, QSize(400, 420), false, "list_light"},
        {HomeServerLayoutMode::list, QSize(320, 420), true, "list_dark_320"},
        {HomeServerLayoutMode::compact, QSize(400, 420), false, "compact_light"},
        {HomeServerLayoutMode::panels, QSize(844, 420), false, "panels_light_844"},
        {HomeServerLayoutMode::panels, QSize(320, 420), true, "panels_dark_320"},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.name);
        setLayout(shot.mode);
        const auto view = show(shot.size, shot.dark);
        ASSERT_TRUE(view && view->rootObject());
        const QImage image = view->grabWindow();
        saveScreenShot(image, QStringLiteral("servers_%1_x%2").arg(QLatin1String(shot.name)).arg(qreal(image.width()) / view->width()));
        QQuickItem *root = view->rootObject();
        if (shot.mode == HomeServerLayoutMode::panels) {
            const QList<QQuickItem *> cards = items(root, QStringLiteral("serverCard"));
            ASSERT_EQ(cards.size(), 3);
            if (shot.size.width() == 844) {
                // Three cards of 268 px side by side.
                EXPECT_DOUBLE_EQ(cards[0]->width(), 268);
                EXPECT_DOUBLE_EQ(cards[0]->mapToScene({}).y(), cards[2]->mapToScene({}).y());
            } else {
                EXPECT_LT(cards[0]->mapToScene({}).y(), cards[1]->mapToScene({}).y()) << "one card a line";
            }
            continue;
        }
        // The selected row: a 20 px tick in the accent on the accent's soft fill.
        QQuickItem *berlin = item(root, QStringLiteral("serverRow:Berlin"));
        ASSERT_TRUE(berlin);
        QQuickItem *tick = item(berlin, QStringLiteral("selectionTick"));
        ASSERT_TRUE(tick && tick->isVisible());
        EXPECT_DOUBLE_EQ(tick->width(), 20);
        const QRgb accent = Pal41::of(shot.dark).accent;
        // The picture is in device pixels, whatever ratio it reports.
        const qreal dpr = qreal(image.width()) / view->width();
        const QPointF tickCentre = tick->mapToScene({10, 10}) * dpr;
        EXPECT_EQ(image.pixel(tickCentre.toPoint() + QPoint(int(-7 * dpr), 0)) & 0xffffff, accent & 0xffffff);
        // The locked notice: one line, no cell.
        QQuickItem *locked = item(root, QStringLiteral("serverRow:Renew before Friday"));
        ASSERT_TRUE(locked);
        EXPECT_FALSE(item(locked, QStringLiteral("pingCell"))->isVisible());
        EXPECT_EQ(item(locked, QStringLiteral("serverTitle"))->property("lineCount"), 1);
        // The measured one: "87 ms" and a green dot.
        QQuickItem *amsterdam = item(root, QStringLiteral("serverRow:Amsterdam"));
        ASSERT_TRUE(amsterdam);
        EXPECT_EQ(item(amsterdam, QStringLiteral("cellMs"))->property("text"), QStringLiteral("87 ms"));
        EXPECT_TRUE(hasColour(image, 0xFF34C759)) << "the green dot";
        QQuickItem *subLine = item(amsterdam, QStringLiteral("serverSubLine"));
        EXPECT_EQ(subLine->isVisible(), shot.mode == HomeServerLayoutMode::list);
    }
}

TEST_F(ServersPageTest, CardsFoldPinTheConnectedServerAndEndWithTheAddRow)
{
    ServerRows41Model model;
    auto &entries = shell->subs._subscriptions;
    SubscriptionEntry second = entries[0];
    second.id = QStringLiteral("s2");
    second.parsed.profileTitle = QStringLiteral("Travel");
    second.parsed.servers = {server(QStringLiteral("Tokyo"), 7), server(QStringLiteral("Oslo"), 8)};
    second.parsed.trafficMeta = SubscriptionTrafficMeta {.downloadBytes = 3LL << 30, .totalBytes = 50LL << 30,
        .expireUnix = QDateTime::currentDateTimeUtc().addDays(12).addSecs(3600).toSecsSinceEpoch()};
    entries[0].parsed.trafficMeta = second.parsed.trafficMeta;
    entries.append(second);
    shell->subs._selectedServerRaw = second.parsed.servers[1].raw;
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    shell->subs._subCardExpanded[QStringLiteral("s2")] = false;
    shell->setState([] {});
    Ui41Host::instance().rebuildNow();

    QStringList kinds;
    for (int row = 0; row < model.rowCount(); ++row)
        kinds.append(model.data(model.index(row), ServerRows41Model::KindRole).toString());
    EXPECT_EQ(kinds, (QStringList {"sub", "server", "server", "server", "server", "server", "sub", "pinned", "add"}));
    EXPECT_TRUE(model.data(model.index(5), ServerRows41Model::CardEndRole).toBool());
    EXPECT_TRUE(model.data(model.index(7), ServerRows41Model::SelectedRole).toBool());
    const QVariantMap open = model.data(model.index(0), ServerRows41Model::CardRole).toMap();
    EXPECT_EQ(open.value("chevron").toString(), QStringLiteral("down")) << "an open card's chevron points down";
    const QVariantList chips = open.value("chips").toList();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0].toMap().value("value").toString(), QStringLiteral("3/50 GB"));
    EXPECT_EQ(chips[1].toMap().value("value").toString(), QStringLiteral("~12d."));
    // Folded, the card of the connected server keeps its chips.
    const QVariantMap folded = model.data(model.index(6), ServerRows41Model::CardRole).toMap();
    EXPECT_EQ(folded.value("chevron").toString(), QStringLiteral("right")) << "a folded card's points right";
    EXPECT_EQ(folded.value("chips").toList().size(), 2);

    for (const bool dark : {false, true}) {
        const auto view = show({384, 620}, dark);
        const QImage image = view->grabWindow();
        saveScreenShot(image, QStringLiteral("servers_cards_%1").arg(dark ? u"dark" : u"light"));
        EXPECT_TRUE(hasColour(image, dark ? 0xFF1C1C1E : 0xFFFFFFFF)) << "the cards' background";
    }

    // A tap on the header folds the card; AUTO's tap would pick the subscription instead.
    model.tapHeader(0);
    Ui41Host::instance().rebuildNow();
    EXPECT_FALSE(shell->subs._subCardExpanded.value(QStringLiteral("s1"), true));
    EXPECT_TRUE(waitUntil([&] { return model.rowCount() == 4; })) << "two headers, the pinned row and the add row";

    // During a sweep the ping, TSPU and manage actions are blocked and refresh says why.
    shell->pings._subPingRunning.insert(QStringLiteral("s1"), true);
    shell->setState([] {});
    Ui41Host::instance().rebuildNow();
    const QVariantMap busy = model.data(model.index(0), ServerRows41Model::CardRole).toMap();
    EXPECT_TRUE(busy.value("pingBlocked").toBool());
    EXPECT_TRUE(busy.value("tspuBlocked").toBool());
    EXPECT_TRUE(busy.value("manageBlocked").toBool());
    EXPECT_EQ(busy.value("refreshTip").toString(), QStringLiteral("Cannot refresh subscription while ping is in progress."));
}

TEST_F(ServersPageTest, AnOpenCardsTopStaysOverItsScrollingServers)
{
    ServerRows41Model model;
    auto &entries = shell->subs._subscriptions;
    for (int i = 6; i <= 24; ++i)
        entries[0].parsed.servers.append(server(QStringLiteral("Server %1").arg(i), i));
    entries[0].parsed.trafficMeta = SubscriptionTrafficMeta {.downloadBytes = 3LL << 30, .totalBytes = 50LL << 30};
    SubscriptionEntry second = entries[0];
    second.id = QStringLiteral("s2");
    second.parsed.profileTitle = QStringLiteral("Travel");
    second.parsed.servers.clear();
    for (int i = 30; i < 40; ++i)
        second.parsed.servers.append(server(QStringLiteral("Far %1").arg(i), i));
    entries.append(second);
    SubscriptionEntry folded = second;
    folded.id = QStringLiteral("s3");
    folded.parsed.profileTitle = QStringLiteral("Folded");
    entries.append(folded);
    shell->subs._subCardExpanded[QStringLiteral("s3")] = false;
    shell->setState([] {});
    Ui41Host::instance().rebuildNow();

    // The rows: s1's header and 24 servers, s2's header and 10 servers, s3's header, the add row.
    ASSERT_EQ(model.rowCount(), 38);
    const QVariantMap inFirst = model.pinnedCard(12, false);
    EXPECT_EQ(inFirst.value("header").toInt(), 0);
    EXPECT_EQ(inFirst.value("end").toInt(), 24);
    EXPECT_EQ(inFirst.value("card").toMap().value("title").toString(), QStringLiteral("Home network"));
    EXPECT_EQ(model.pinnedCard(26, true).value("header").toInt(), 25);
    EXPECT_TRUE(model.pinnedCard(36, true).isEmpty()) << "a folded card's top scrolls away";
    EXPECT_TRUE(model.pinnedCard(37, true).isEmpty()) << "the add row";

    for (const bool dark : {false, true}) {
        const auto view = show({360, 560}, dark);
        auto *list = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("serversList"));
        auto *pinned = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("pinnedCard"));
        ASSERT_TRUE(list && pinned);
        EXPECT_FALSE(pinned->isVisible()) << "the card's own top is in place";

        // Amid the first card's servers its top stands at the list's upper edge.
        list->setProperty("contentY", 400);
        EXPECT_TRUE(waitUntil([&] { return pinned->isVisible(); }));
        EXPECT_EQ(pinned->y(), 0);
        EXPECT_TRUE(item(pinned, QStringLiteral("pinnedHeader:Home network")));
        EXPECT_TRUE(item(pinned, QStringLiteral("cardChips"))->isVisible()) << "the chips stay with it";
        const QImage image = view->grabWindow();
        saveScreenShot(image, QStringLiteral("servers_pinned_%1_x%2").arg(dark ? u"dark" : u"light").arg(image.devicePixelRatio()));
        EXPECT_TRUE(hasColour(image, dark ? 0xFF1C1C1E : 0xFFFFFFFF)) << "the pinned card's background";

        // A tap on the pinned top folds its card, as on the card itself.
        if (!dark) {
            QQuickItem *tap = item(pinned, QStringLiteral("cardHeaderTap"));
            ASSERT_TRUE(tap);
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, tap->mapToScene({20, tap->height() / 2}).toPoint());
            EXPECT_TRUE(waitUntil([&] { return !shell->subs._subCardExpanded.value(QStringLiteral("s1"), true); }));
            shell->setState([&] { shell->subs._subCardExpanded[QStringLiteral("s1")] = true; });
            Ui41Host::instance().rebuildNow();
            QTest::qWait(100);
        }

        // The card's foot pushes its top up; then the next card's top takes the edge.
        const int endRow = 24;
        QQuickItem *end = nullptr;
        list->setProperty("contentY", 900);
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, end), Q_ARG(int, endRow));
        ASSERT_TRUE(end);
        list->setProperty("contentY", end->y() + end->height() - 10 - pinned->height() / 2);
        EXPECT_TRUE(waitUntil([&] { return pinned->y() < 0; }));
        EXPECT_NEAR(pinned->y(), -pinned->height() / 2, 1.0);
        list->setProperty("contentY", end->y() + end->height() + 60);
        EXPECT_TRUE(waitUntil([&] { return item(pinned, QStringLiteral("pinnedHeader:Travel")) != nullptr; }));
        EXPECT_EQ(pinned->y(), 0);
    }
}

// The software renderer repaints only what changed since the last frame, so a frame can keep a
// piece of an earlier one. The gap under each card's foot in view (left of the scroll bar, below
// the pinned top) shows the page and nothing else, and the whole frame is what a whole draw of the
// same scene shows, right after a scroll, a theme switch or a language switch, and a few turns
// later. Seen: a strip of a server row under the last
// card once a long last card was scrolled to its end.
TEST_F(ServersPageTest, UnderEachCardsFootThePageShowsInEveryFrame)
{
    auto &first = shell->subs._subscriptions[0].parsed.servers;
    first = {first[0], first[1]};
    SubscriptionEntry last;
    last.id = QStringLiteral("s2");
    last.url = QStringLiteral("http://127.0.0.2/sub2");
    last.parsed.profileTitle = QStringLiteral("Office");
    for (int i = 7; i < 20; ++i)
        last.parsed.servers.append(server(QStringLiteral("Node %1").arg(i), i));
    shell->subs._subscriptions.append(last);

    // Each gap's pixels, row by row; the first one that is not the page's colour is told.
    const auto strayUnderFeet = [](QQuickView &view, int &gaps) -> std::string {
        const QImage image = view.grabWindow();
        const qreal ratio = image.devicePixelRatio();
        QQuickItem *root = view.rootObject();
        const QRgb page = root->property("color").value<QColor>().rgb();
        QQuickItem *list = item(root, QStringLiteral("serversList"));
        QQuickItem *pinned = item(root, QStringLiteral("pinnedCard"));
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width() - 10, list->height()));
        const qreal top = pinned->isVisible() ? pinned->mapRectToScene(QRectF(0, 0, pinned->width(), pinned->height())).bottom()
                                              : shown.top();
        for (QQuickItem *background : items(root, QStringLiteral("cardBackground"))) {
            QQuickItem *cardRow = background->parentItem();
            if (!cardRow->isVisible() || !cardRow->property("cardEnd").toBool())
                continue;
            const qreal foot = background->mapToScene({0, background->height()}).y();
            const qreal next = cardRow->mapToScene({0, cardRow->height()}).y();
            // A round edge spills into the pixel row past it: the gap is judged from the next.
            const int from = qCeil((std::max(foot, top) + 1) * ratio);
            const int to = qFloor(std::min(next, shown.bottom()) * ratio);
            if (from >= to)
                continue;
            ++gaps;
            for (int y = from; y < to; ++y)
                for (int x = qCeil(shown.left() * ratio); x < qFloor(shown.right() * ratio); ++x)
                    if (image.pixel(x, y) != page)
                        return QStringLiteral("%1 at (%2,%3) in the gap %4..%5 under a card's foot, page %6")
                            .arg(QColor(image.pixel(x, y)).name(), QString::number(x), QString::number(y),
                                QString::number(from), QString::number(to), QColor(page).name())
                            .toStdString();
        }
        return {};
    };

    // The frame as drawn against the same scene drawn whole (a change of the window's size makes the
    // renderer draw everything again), the scroll bar's strip aside: it fades on a clock.
    const auto unlikeAWholeDraw = [](QQuickView &view) -> std::string {
        const QImage drawn = view.grabWindow();
        const QSize size = view.size();
        view.resize(size + QSize(1, 0));
        view.grabWindow();
        view.resize(size);
        const QImage whole = view.grabWindow();
        QQuickItem *list = item(view.rootObject(), QStringLiteral("serversList"));
        const qreal ratio = drawn.devicePixelRatio();
        const int barFrom = qFloor(list->mapToScene({list->width() - 10, 0}).x() * ratio);
        const int barTo = qCeil(list->mapToScene({list->width(), 0}).x() * ratio);
        if (drawn.size() != whole.size())
            return "the window's size did not come back";
        int differing = 0;
        QPoint first;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if ((x < barFrom || x >= barTo) && drawn.pixel(x, y) != whole.pixel(x, y) && differing++ == 0)
                    first = {x, y};
        if (differing == 0)
            return {};
        return QStringLiteral("%1 pixels unlike a whole draw, the first at (%2,%3)")
            .arg(differing).arg(first.x()).arg(first.y()).toStdString();
    };
    int gaps = 0;
    const auto check = [&](QQuickView &view, const char *moment) {
        EXPECT_EQ(strayUnderFeet(view, gaps), "") << moment;
        EXPECT_EQ(unlikeAWholeDraw(view), "") << moment;
    };

    struct Case {
        const char *name;
        bool folded;
        bool toEnd;
    };
    for (const Case c : {Case {"at the end of a long last card", false, true}, Case {"at the top", false, false},
             Case {"with the last card folded", true, false}}) {
        SCOPED_TRACE(c.name);
        shell->setState([&] {
            shell->subs._subCardExpanded[QStringLiteral("s2")] = !c.folded;
            // Folded, the card still shows the connected server under its top.
            shell->subs._selectedServerRaw = shell->subs._subscriptions[c.folded ? 1 : 0].parsed.servers[0].raw;
            shell->conn._vpnConnected = c.folded;
        });
        Ui41Host::instance().rebuildNow();
        const auto view = show({400, 640}, false);
        ASSERT_TRUE(view && view->rootObject());
        const auto english = qScopeGuard([] {
            AppL10n::install(std::make_shared<AppL10nEn>());
            Ui41Host::instance().setRussian(false);
        });

        gaps = 0;
        if (c.toEnd) {
            QMetaObject::invokeMethod(item(view->rootObject(), QStringLiteral("serversList")), "positionViewAtEnd");
            check(*view, "right after the scroll");
            QTest::qWait(50);
            check(*view, "a few turns after the scroll");
        }
        check(*view, "before any switch");
        Theme41::instance().setDark(true);
        check(*view, "right after the dark theme");
        QTest::qWait(50);
        check(*view, "a few turns after the dark theme");
        AppL10n::install(std::make_shared<AppL10nRu>());
        Ui41Host::instance().setRussian(true);
        check(*view, "right after Russian");
        QTest::qWait(50);
        check(*view, "a few turns after Russian");
        Theme41::instance().setDark(false);
        check(*view, "right after the light theme again");
        EXPECT_GT(gaps, 0) << "some card's foot was in view";
    }
}

// Connected, with the pointer resting on a row, a page where nothing changes draws no frame.
TEST_F(ServersPageTest, ConnectedAndIdleThePageDrawsNoFrames)
{
    fillLooks();
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnectedSince = QDateTime::currentDateTimeUtc().addSecs(-600);
    shell->setState([] {});
    Ui41Host::instance().rebuildNow();
    const auto view = show({400, 640}, false);
    ASSERT_TRUE(view && view->rootObject());
    QQuickItem *row = item(view->rootObject(), QStringLiteral("serverRow:Amsterdam"));
    ASSERT_TRUE(row);
    QTest::mouseMove(view.get(), row->mapToScene({row->width() / 2, row->height() / 2}).toPoint());
    QTest::qWait(1000);
    int frames = 0;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&frames] { ++frames; });
    QTest::qWait(2000);
    EXPECT_EQ(frames, 0);
}

// The whole window as the program shows it, connected: Home draws as its glow breathes, and once
// a page without a clock covers Home (the servers page, the Settings tab) the window draws no
// frame while nothing it shows changes, with the pointer resting on that page, though the
// program's state changes as while connected (the tunnel's memory, read every few seconds, shown
// on Home only). Back on Home the glow breathes again.
TEST_F(ServersPageTest, ConnectedAndIdleTheWindowDrawsNoFramesOnceHomeIsCovered)
{
    fillLooks();
    // A row with a TSPU verdict (and no ping, which would be shown instead) shows its coloured chip.
    shell->pings._tspuChecks.insert(servers[0].raw, tspuBan());
    // The core runs: the shell's watch of it keeps the tunnel shown as up.
    static_cast<FakeTunnelChannel *>(shell->_tunnel.get())->running = true;
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnectedSince = QDateTime::currentDateTimeUtc().addSecs(-600);
    // The settings read: the window shows the v4.1 screens rather than its background.
    shell->setState([&] { shell->settings._uiPrefsLoaded = true; });
    Ui41Host::instance().rebuildNow();
    // The program's first-start size.
    const auto view = showQmlPage(QStringLiteral("qrc:/Mirvo/Main.qml"), {384, 620}, false);
    ASSERT_TRUE(view && view->rootObject());
    QQuickItem *root = view->rootObject();
    // Home lays out a tall and a short tier of some parts, one of them hidden.
    const auto shownItem = [root](const QString &name) -> QQuickItem * {
        for (QQuickItem *found : items(root, name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    };
    const auto clickOn = [&view](QQuickItem *target) {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
    };
    int frames = 0;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&frames] { ++frames; });

    struct Cover {
        const char *opener; // clicked on Home
        const char *page;   // what then covers Home
    };
    for (const Cover cover : {Cover {"homeAction_servers", "servers41Page"}, Cover {"tab41:gear", "settings41Page"}}) {
        SCOPED_TRACE(cover.page);
        ASSERT_TRUE(waitUntil([&] { return shownItem(QStringLiteral("homePower")) != nullptr; })) << "Home shows";
        QQuickItem *power = shownItem(QStringLiteral("homePower"));
        ASSERT_EQ(power->property("homeState").toString(), QStringLiteral("on"));
        // Home is drawn while its glow breathes: the count sees what it is there to see.
        frames = 0;
        EXPECT_TRUE(waitUntil([&] { return frames >= 3; })) << "Home's glow draws";

        QQuickItem *opener = shownItem(QString::fromLatin1(cover.opener));
        ASSERT_TRUE(opener);
        clickOn(opener);
        ASSERT_TRUE(waitUntil([&] { return shownItem(QString::fromLatin1(cover.page)) != nullptr; }));
        QQuickItem *page = shownItem(QString::fromLatin1(cover.page));
        if (page->objectName() == u"servers41Page") {
            ASSERT_TRUE(shownItem(QStringLiteral("tspuChip"))) << "the TSPU verdict's chip is among what stays still";
        }
        QTest::mouseMove(view.get(), page->mapToScene({page->width() / 2, page->height() / 2}).toPoint());
        QTest::qWait(1000); // the page's own entrance and the hover it answers
        frames = 0;
        for (const char *memory : {"91.2", "91.4"}) {
            shell->setState([&] { shell->conn._tunnelRamWorkingSetText = QString::fromLatin1(memory); });
            Ui41Host::instance().rebuildNow();
            QTest::qWait(1000);
        }
        EXPECT_EQ(frames, 0);

        Ui41Host::instance().nav()->selectTab(Tab41::home);
    }
}

// A countdown chip asks for its bar's share every second; over a long period (a day's refresh)
// that moves the bar's edge by a sliver of a pixel, which must not draw a frame. A move of whole
// pixels does.
TEST_F(ServersPageTest, AChipsBarDrawsOnlyWhenItsEdgeReachesAnotherPixel)
{
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    component.setData(R"(
import QtQuick
import Mirvo
Rectangle {
    width: 200; height: 100
    SubscriptionChip { objectName: "chip"; width: 160; label: "Refresh"; value: "23:59"; remaining: 0.5 }
}
)",
        {});
    std::unique_ptr<QObject> owned(component.create());
    auto *root = qobject_cast<QQuickItem *>(owned.get());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(view.contentItem());
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, kPatienceMs));
    QTest::qWait(300);
    QQuickItem *chip = item(root, QStringLiteral("chip"));
    QQuickItem *bar = item(root, QStringLiteral("chipBar"));
    ASSERT_TRUE(chip && bar);
    const double half = bar->width();
    int frames = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });

    chip->setProperty("remaining", 0.5 - 1.0 / 86400); // one second of a day
    QTest::qWait(500);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(bar->width(), half);

    chip->setProperty("remaining", 0.25);
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }));
    EXPECT_NEAR(bar->width(), half / 2, 1.0);
}

// A body may carry any number of "#" comment lines (tens of thousands in a generated list): the
// card shows the first few, each line bounded, and the rest only when asked, as rows of the list
// made as they scroll into view. It made every line at once in the card's header, and the page
// froze for seconds and kept hundreds of megabytes.
TEST_F(ServersPageTest, ABodysCommentLinesShowAFewAndTheRestAsRowsOnDemand)
{
    constexpr int kLines = 20000;
    QStringList &comments = shell->subs._subscriptions[0].parsed.bodyCommentLines;
    for (int i = 1; i <= kLines; ++i)
        comments.append(QStringLiteral("#Comment %1").arg(i));
    comments[1] = QStringLiteral("#") + QString(5000, u'x');
    shell->setState([] {});
    Ui41Host::instance().rebuildNow();
    ServerRows41Model model;
    ASSERT_EQ(model.rowCount(), 7) << "a header, five servers and the add row";
    const QVariantMap card = model.data(model.index(0), ServerRows41Model::CardRole).toMap();
    const QStringList head = card.value("comments").toStringList();
    ASSERT_EQ(head.size(), 3);
    EXPECT_EQ(head[0], QStringLiteral("#Comment 1"));
    EXPECT_EQ(head[1].size(), 500) << "a long line is cut";
    EXPECT_TRUE(head[1].endsWith(QChar(0x2026)));
    EXPECT_EQ(card.value("commentsToggle").toString(), QStringLiteral("Show 19,997 more lines"));

    // The page's own rows and where its list stands once the first frame is drawn and the
    // selected row, if any, is brought to the middle.
    struct Opened {
        std::unique_ptr<QQuickView> view;
        QQuickItem *list = nullptr;
        ServerRows41Model *rows = nullptr;
        double offset() const { return list->property("contentY").toDouble() - list->property("originY").toDouble(); }
    };
    const auto open = [this](QSize size, bool dark) {
        Opened opened {show(size, dark)};
        if (!opened.view || !opened.view->rootObject())
            return opened;
        QQuickItem *root = opened.view->rootObject();
        opened.list = item(root, QStringLiteral("serversList"));
        if (auto *rows = qobject_cast<ServerRows41 *>(root->property("rows").value<QObject *>()))
            opened.rows = &rows->rows();
        QSignalSpy frame(opened.view.get(), &QQuickWindow::frameSwapped);
        opened.view->update();
        EXPECT_TRUE(frame.wait(int(kPatience.count())));
        auto *centring = root->findChild<ServersCenterCurrent41 *>();
        if (centring && centring->currentIndex() >= 0) {
            EXPECT_TRUE(waitUntil([centring] { return centring->centred(); }));
        }
        return opened;
    };

    // With no server chosen the page opens at its top, however tall the card's header is.
    const std::optional<QString> chosen = shell->subs._selectedServerRaw;
    shell->setState([this] { shell->subs._selectedServerRaw.reset(); });
    Ui41Host::instance().rebuildNow();
    {
        const Opened top = open({400, 640}, false);
        ASSERT_TRUE(top.list);
        EXPECT_EQ(top.offset(), 0) << "opened at its top";
    }
    shell->setState([&] { shell->subs._selectedServerRaw = chosen; });
    Ui41Host::instance().rebuildNow();

    // With one chosen, its row stands in the middle: under this header that is a little below
    // the top.
    const Opened page = open({400, 640}, false);
    ASSERT_TRUE(page.list && page.rows);
    auto *content = page.list->property("contentItem").value<QQuickItem *>();
    EXPECT_EQ(items(content, QStringLiteral("cardComment")).size(), 3);
    QQuickItem *toggle = item(content, QStringLiteral("cardCommentsToggle"));
    ASSERT_TRUE(toggle && toggle->isVisible());
    QQuickItem *chosenRow = nullptr;
    QMetaObject::invokeMethod(page.list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, chosenRow), Q_ARG(int, 1));
    ASSERT_TRUE(chosenRow);
    const double middle = chosenRow->y() + chosenRow->height() / 2 - page.list->property("contentY").toDouble();
    EXPECT_NEAR(middle, page.list->height() / 2, 1) << "the chosen row in the middle";
    const double openedAt = page.offset();

    // The rest come as the page's rows inserted under the header: the list keeps its place and
    // makes only the rows in view.
    ServerRows41Model &rows = *page.rows;
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QTest::mouseClick(page.view.get(), Qt::LeftButton, {}, toggle->mapToScene({4, toggle->height() / 2}).toPoint());
    ASSERT_TRUE(waitUntil([&] { return page.list->property("count").toInt() == 7 + kLines - 3; }));
    EXPECT_EQ(rows.rowCount(), 7 + kLines - 3);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(rows.data(rows.index(1), ServerRows41Model::KindRole), QStringLiteral("note"));
    EXPECT_EQ(rows.data(rows.index(1), ServerRows41Model::NoteRole), QStringLiteral("#Comment 4"));
    EXPECT_EQ(rows.data(rows.index(1), ServerRows41Model::NoteToggleRole), QString());
    EXPECT_EQ(rows.data(rows.index(kLines - 3), ServerRows41Model::NoteToggleRole), QStringLiteral("Show fewer lines"));
    EXPECT_EQ(rows.data(rows.index(kLines - 2), ServerRows41Model::KindRole), QStringLiteral("server"));
    EXPECT_EQ(model.rowCount(), 7) << "another list of the same subscription stays as it was";
    const auto made = [content] { return content->childItems().size(); };
    EXPECT_TRUE(waitUntil([&] { return !items(content, QStringLiteral("cardCommentRow")).isEmpty(); }));
    EXPECT_LT(made(), 60);
    EXPECT_EQ(page.offset(), openedAt);
    const QImage opened = page.view->grabWindow();
    saveScreenShot(opened, QStringLiteral("servers_comments_open_x%1").arg(opened.devicePixelRatio()));

    // The control under the last line shows only the first few again.
    rows.toggleComments(kLines - 3);
    EXPECT_EQ(rows.rowCount(), 7);
    EXPECT_TRUE(waitUntil([&] { return page.list->property("count").toInt() == 7; }));
    EXPECT_EQ(resets.size(), 0);

    // Pictures before and after "Show more": both themes, the narrowest window, and in Russian.
    struct Look {
        const char *name;
        QSize size;
        bool dark;
        bool russian;
    } looks[] = {
        {"light", {400, 640}, false, false},
        {"dark", {400, 640}, true, false},
        {"narrow", {320, 560}, false, false},
        {"ru", {400, 640}, false, true},
    };
    for (const Look &look : looks) {
        if (look.russian) {
            AppL10n::install(std::make_shared<AppL10nRu>());
            Ui41Host::instance().setRussian(true);
        }
        const Opened shown = open(look.size, look.dark);
        ASSERT_TRUE(shown.list && shown.rows);
        QQuickItem *words = item(shown.view->rootObject(), QStringLiteral("cardCommentsToggle"));
        ASSERT_TRUE(words);
        EXPECT_EQ(words->property("text").toString(),
            look.russian ? QStringLiteral("Показать ещё 19\u00A0997 стр.") : QStringLiteral("Show 19,997 more lines"));
        EXPECT_LE(words->width(), words->parentItem()->width()) << look.name;
        const QImage image = shown.view->grabWindow();
        saveScreenShot(image, QStringLiteral("servers_comments_%1_x%2").arg(QLatin1String(look.name)).arg(image.devicePixelRatio()));
        EXPECT_TRUE(hasColour(image, Pal41::of(look.dark).accent)) << "the selection tick in view: " << look.name;
        shown.rows->toggleComments(0);
        ASSERT_TRUE(waitUntil([&] { return !items(shown.list, QStringLiteral("cardCommentRow")).isEmpty(); }));
        const QImage more = shown.view->grabWindow();
        saveScreenShot(more, QStringLiteral("servers_comments_%1_more_x%2").arg(QLatin1String(look.name)).arg(more.devicePixelRatio()));
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    Ui41Host::instance().setRussian(false);
}

} // namespace servers_page
} // namespace mirvo::test
