// The subscription list's cards and sheets: the about sheet's facts and formats, a card's chips
// and expiry warning, the sheets' follow-up actions, the header's actions, folding and the pinned
// row; and the status displays' latency label, flag and split power control.
#include "features/shell/home_sub_card.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/subscription_sheets.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "ui/app_user_banners.h"

#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// The LL suffix makes the product 64-bit; 10 * kGiB, used below, would not fit in 32 bits.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

// Each number gives a different raw, which matters because the raw is what selects a server. The
// balancer variant gets one candidate and a probe interval of 30 s with a sampling of 4. The
// rotation period is their product, 120 s, seen below as "2 min" and as a chip period of 120s.
SubscriptionServer node(int i, bool balancer = false)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.host = QStringLiteral("203.0.113.%1").arg(i);
    s.port = 443;
    s.name = QStringLiteral("Node %1").arg(i);
    s.raw = QStringLiteral("vless://u@203.0.113.%1:443?type=tcp#Node%1").arg(i);
    if (balancer) {
        s.profile.edit().balancerCandidates = QList<BalancerCandidate> {BalancerCandidate {}};
        s.profile.edit().profileContextJson = QStringLiteral(R"({"burstObservatory":{"pingConfig":{"interval":"30s","sampling":4}}})");
    }
    return s;
}

TEST(SubscriptionSheets, IntervalsAndMoments)
{
    // The cases pin down rounding and units. Values are cut and not rounded: 59 min 59 s gives "59
    // min" and 90 s gives "1 min". Seconds appear only below one minute, and a zero minute part is
    // dropped, so 3 h stays "3 h".
    struct Case {
        std::chrono::milliseconds d;
        const char *english;
        const char *russian;
    };
    const Case cases[] = {
        {3h, "3 h", "3 ч"},
        {3h + 5min, "3 h 5 min", "3 ч 5 мин"},
        {59min + 59s, "59 min", "59 мин"},
        {90s, "1 min", "1 мин"},
        {59s, "59 s", "59 с"},
        {0ms, "0 s", "0 с"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(aboutInterval(c.d, false), QString::fromUtf8(c.english));
        EXPECT_EQ(aboutInterval(c.d, true), QString::fromUtf8(c.russian));
    }
    // Built in local time and passed in as UTC, so the expected text is the same in whatever time
    // zone the test runs.
    const QDateTime local(QDate(2026, 3, 5), QTime(7, 4), Qt::LocalTime);
    EXPECT_EQ(aboutDateTime(local.toUTC()), QStringLiteral("05.03.2026, 07:04"));
}

TEST(SubscriptionSheets, AboutGroups)
{
    // A fixed moment is handed to the builders, so the remaining days and the countdown do not
    // depend on the clock.
    const QDateTime now = at("2026-03-01T12:00:00Z");
    SubscriptionEntry entry;
    entry.id = QStringLiteral("s1");
    entry.url = QStringLiteral("  https://panel.example/sub  ");
    entry.fetchedAt.dateTime = now.addSecs(-3600);
    entry.parsed.servers = {node(1), node(2, true)};
    entry.parsed.updateInterval = QStringLiteral("12");
    entry.parsed.announceDecoded = QStringLiteral("  Maintenance tonight  ");
    // Used is 0.5 + 1 = 1.5 GB of 10 GB, which gives the progress 0.15 and 8.5 GB left. The expiry
    // lies five hours before now.
    entry.parsed.trafficMeta = SubscriptionTrafficMeta {
        .uploadBytes = kGiB / 2, .downloadBytes = kGiB, .totalBytes = 10 * kGiB, .expireUnix = now.addSecs(-5 * 3600).toSecsSinceEpoch()};

    QList<AboutSubGroup> groups = buildAboutSubGroups(entry, {.now = now, .nextAutoUpdate = now.addSecs(-1)});
    QStringList titles;
    for (const AboutSubGroup &g : groups)
        titles.append(g.title);
    // The order counts as well as the set, because the checks below reach the groups by index.
    EXPECT_EQ(titles, (QStringList {"VALIDITY", "TRAFFIC", "SERVERS", "REFRESH", "PANEL ANNOUNCEMENT"}));
    // Expired five hours ago: still "0 days".
    EXPECT_EQ(groups[0].rows.value(1), (AboutSubRow {"Remaining", "0 days"}));
    EXPECT_DOUBLE_EQ(*groups[1].progress, 0.15);
    EXPECT_EQ(groups[1].note, QStringLiteral("1.5 GB of 10.0 GB · 8.5 GB left"));
    // Each figure picks its own unit: half a GiB is shown as 512 MB, a whole one as 1.0 GB.
    EXPECT_EQ(groups[1].rows,
        (QList<AboutSubRow> {{"Uploaded", "512 MB"}, {"Downloaded", "1.0 GB"}}));
    // The balancer is counted among the two nodes and once more on its own row. Rotation is 30 s *
    // 4 = 120 s, written as "2 min".
    EXPECT_EQ(groups[2].rows,
        (QList<AboutSubRow> {{"Nodes", "2"}, {"Balancers", "1"}, {"Rotation", "2 min"}}));
    // The auto-update time has passed: no "Next in".
    EXPECT_EQ(groups[3].rows.size(), 2);
    EXPECT_EQ(groups[3].rows[0], (AboutSubRow {"Interval", "12 h"}));
    EXPECT_EQ(groups[4].body, QStringLiteral("Maintenance tonight"));

    // Two days after the expiry only "Active until"; use above the total: a full bar and nothing left.
    entry.parsed.trafficMeta->expireUnix = now.addDays(-2).toSecsSinceEpoch();
    // The upload stays at 0.5 GB, so use is 11.5 GB of 10 GB. The bar is held at 1.0 and the
    // remainder at 0, neither above full nor negative.
    entry.parsed.trafficMeta->downloadBytes = 11 * kGiB;
    groups = buildAboutSubGroups(entry, {.now = now, .nextAutoUpdate = now.addSecs(600)});
    EXPECT_EQ(groups[0].rows.size(), 1);
    EXPECT_DOUBLE_EQ(*groups[1].progress, 1.0);
    EXPECT_TRUE(groups[1].note.endsWith(QStringLiteral("· 0 B left")));
    // The update is 600 s away, shown as minutes and seconds: "10:00".
    EXPECT_EQ(groups[3].rows.last(), (AboutSubRow {"Next in", "10:00"}));

    // Only a total: progress 0 and no rows; nothing at all: no traffic group.
    entry.parsed.trafficMeta = SubscriptionTrafficMeta {.totalBytes = 10 * kGiB};
    groups = buildAboutSubGroups(entry, {.now = now});
    EXPECT_EQ(groups[0].title, QStringLiteral("TRAFFIC"));
    EXPECT_DOUBLE_EQ(*groups[0].progress, 0.0);
    EXPECT_TRUE(groups[0].rows.isEmpty());
    // A total of 0 with no use counts as no traffic data, so SERVERS becomes the first group.
    entry.parsed.trafficMeta = SubscriptionTrafficMeta {.totalBytes = 0};
    entry.parsed.servers = {node(1)};
    groups = buildAboutSubGroups(entry, {.now = now});
    EXPECT_EQ(groups[0].title, QStringLiteral("SERVERS"));
    EXPECT_EQ(groups[0].rows.size(), 1) << "no balancer: no Balancers or Rotation rows";
}

TEST(SubscriptionSheets, SheetsOfTheMainSubscriptionAndOfOneWithoutALink)
{
    SubscriptionEntry entry;
    entry.id = QStringLiteral("s1");
    entry.isOriginal = true;
    entry.parsed.profileTitle = QStringLiteral("Mine");
    // Collects the actions' words, the values a sheet hands back when one is chosen, and not the
    // labels on screen. The comparisons below therefore check both the set and its order.
    const auto words = [](const ShellSheet &sheet) {
        QStringList list;
        for (const ShellSheetAction &a : sheet.actions)
            list.append(a.word);
        return list;
    };
    EXPECT_EQ(words(subscriptionManageSheet(entry, false)), (QStringList {"about", "refresh", "ping"}));
    // This entry has no link and is marked as the original one, which removes four of the five
    // possible actions. The same entry with a link and without the mark, further down, gets all
    // five.
    const ShellSheet about = subscriptionAboutSheet(entry, {}, false);
    EXPECT_EQ(about.subtitle, QStringLiteral("the account's main subscription"));
    EXPECT_EQ(words(about), QStringList {"refresh"}) << "no link: no copy, open or QR; the main one: no delete";
    entry.isOriginal = false;
    entry.url = QStringLiteral("https://panel.example/sub");
    EXPECT_EQ(words(subscriptionAboutSheet(entry, {}, false)), (QStringList {"copy", "open", "qr", "refresh", "delete"}));
    // The name is placed inside the quotation marks of the chosen language; the English form is
    // checked with the delete action below.
    EXPECT_EQ(deleteSubscriptionDialog(QStringLiteral("Mine"), true).text,
        QStringLiteral("Удалить «Mine»?\n\nЭто действие нельзя отменить."));
}

TEST(HomeSubCard, ChipsAndTheExpiryWarning)
{
    const QDateTime now = at("2026-03-01T12:00:00Z");
    const std::shared_ptr<const AppL10n> en = AppL10n::of();
    SubscriptionEntry entry;
    entry.parsed.servers = {node(1)};
    // The first header turns the expiry warning on, the other two supply its button. The button
    // text arrives as "base64:" followed by the encoded word, and the card must show it decoded,
    // as "Renew".
    entry.parsed.responseHeaders = {{"notification-subs-expire", "1"}, {"sub-expire-button-link", "https://pay.example/renew"},
        {"sub-info-button-text", "base64:" + QString::fromLatin1(QByteArray("Renew").toBase64())}};
    struct Case {
        qint64 expiresInSecs;
        QString validity;
        QString warning;
    };
    // Days are cut to whole ones. 3 days 23 hours counts as 3 and warns, while exactly 4 days does
    // not. Five hours past the expiry is cut towards zero, so it is still 0 days and "expires
    // today". Two days past gives a dash, and the warning no longer names a number.
    const Case cases[] = {
        {3 * 86400 + 23 * 3600, "~3d.", "Your subscription expires in 3 days"},
        {4 * 86400, "~4d.", ""},
        {-5 * 3600, "expires today", "Your subscription expires in 0 days"},
        {-2 * 86400, "—", "Your subscription expires soon"},
    };
    for (const Case &c : cases) {
        entry.parsed.trafficMeta = SubscriptionTrafficMeta {.expireUnix = now.toSecsSinceEpoch() + c.expiresInSecs};
        const HomeSubCard card = homeSubCard(entry, {.now = now}, *en);
        // Fatal, because chips[1] is read next. There are two chips since this entry has neither a
        // balancer nor an update time.
        ASSERT_EQ(card.chips.size(), 2);
        EXPECT_EQ(card.chips[1].value, c.validity);
        EXPECT_EQ(card.warning, c.warning);
        // The button goes with the warning: without a warning its text is empty, though the
        // headers still carry one.
        EXPECT_EQ(card.warningButton, c.warning.isEmpty() ? QString() : QStringLiteral("Renew"));
    }
    // Without metadata both chips say "—" and have no bar.
    entry.parsed.trafficMeta.reset();
    HomeSubCard card = homeSubCard(entry, {.now = now}, *en);
    EXPECT_EQ(card.chips[0], (HomeSubChip {.label = "Traffic", .value = "—"}));
    EXPECT_EQ(card.chips[1], (HomeSubChip {.label = "Subscription", .value = "—"}));

    // Traffic with a total: the shared unit and the remaining share.
    entry.parsed.trafficMeta = SubscriptionTrafficMeta {.downloadBytes = kGiB + kGiB / 2, .totalBytes = 10 * kGiB};
    card = homeSubCard(entry, {.now = now}, *en);
    EXPECT_EQ(card.chips[0].value, QStringLiteral("1.5/10 GB"));
    EXPECT_DOUBLE_EQ(*card.chips[0].remaining, 0.85);

    // A balancer: selected it counts down from the uptime start; otherwise muted "not selected".
    entry.parsed.servers = {node(1), node(2, true)};
    // Here the plain node is selected, so the balancer's chip appears but has nothing to count.
    card = homeSubCard(entry, {.now = now, .selectedRaw = entry.parsed.servers[0].raw}, *en);
    EXPECT_EQ(card.chips[2], (HomeSubChip {.label = "Rotation", .value = "not selected", .dimmed = true}));
    // Now the balancer itself is selected and connected. The chip gets a period and an anchor, not
    // a ready text, so the countdown can be worked out from the two at a later moment. The update
    // time adds a fourth chip with a deadline.
    card = homeSubCard(entry, {.now = now, .shownConnected = true, .selectedRaw = entry.parsed.servers[1].raw,
        .uptimeStart = now.addSecs(-10), .nextAutoUpdate = now.addSecs(3600)}, *en);
    EXPECT_EQ(card.chips[2].period, 120s);
    EXPECT_EQ(card.chips[2].anchor, now.addSecs(-10));
    EXPECT_EQ(card.chips[3].label, QStringLiteral("Refresh"));
    EXPECT_EQ(card.chips[3].deadline, now.addSecs(3600));

    // Folded, the chips stay only for the card holding the connected server.
    EXPECT_TRUE(homeSubCard(entry, {.now = now, .open = false}, *en).chips.isEmpty());
    EXPECT_FALSE(homeSubCard(entry, {.now = now, .open = false, .shownConnected = true,
        .selectedRaw = entry.parsed.servers[0].raw}, *en).chips.isEmpty());
}

// Whatever a body holds, the card's text is a few bounded lines and the words that show the rest.
TEST(HomeSubCard, CommentLinesShowTheirHeadAndSayHowManyMore)
{
    const AppL10nEn en;
    const AppL10nRu ru;
    struct Case {
        int lines;
        bool open;
        bool russian;
        qsizetype head;
        const char *toggle;
    } cases[] = {
        {0, false, false, 0, ""},
        {3, false, false, 3, ""},
        {4, false, false, 3, "Show 1 more line"},
        {25003, false, false, 3, "Show 25,000 more lines"},
        {25003, true, false, 3, "Show fewer lines"},
        {25003, false, true, 3, "Показать ещё 25\u00A0000 стр."},
        {25003, true, true, 3, "Свернуть строки"},
    };
    for (const Case &c : cases) {
        SubscriptionEntry entry;
        for (int i = 0; i < c.lines; ++i)
            entry.parsed.bodyCommentLines.append(QStringLiteral("#note %1").arg(i));
        // The cast gives both branches of the conditional a common type; two different derived
        // classes would not compile there.
        const HomeSubCard card = homeSubCard(entry, {.now = {}, .commentsOpen = c.open}, c.russian ? static_cast<const AppL10n &>(ru) : en);
        EXPECT_EQ(card.comments.size(), c.head) << c.lines;
        // The lower bound covers the empty body, where 0 - 3 would give a negative count.
        EXPECT_EQ(card.commentsMore, std::max(0, c.lines - 3)) << c.lines;
        EXPECT_EQ(card.commentsToggle, QString::fromUtf8(c.toggle)) << c.lines << c.open << c.russian;
        // A folded card shows none of them.
        EXPECT_TRUE(homeSubCard(entry, {.now = {}, .open = false}, en).comments.isEmpty());
    }

    // Each line is cut, never between the halves of a character.
    const QString clef = QStringLiteral("\U0001D11E");
    // A long line, a line with a pair near the limit, and one of 500 letters. In the second the
    // pair fills positions 498 and 499 of 504 units, so a cut after 499 units would part its
    // halves.
    for (const QString &line : {QString(600, u'a'), QString(498, u'a') + clef + QStringLiteral("tail"), QString(500, u'a')}) {
        const QString shown = homeSubShownLine(line);
        EXPECT_LE(shown.size(), homeSubShownLineChars);
        if (line.size() > homeSubShownLineChars) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            // The last unit is the ellipsis, so the one before it is the last unit kept from the
            // line. A high surrogate there would have lost its other half and be invalid text.
            EXPECT_FALSE(shown.at(shown.size() - 2).isHighSurrogate());
        } else {
            EXPECT_EQ(shown, line);
        }
    }
}

TEST(HomeSubCard, OnlyWebLinksOpenFromHeaders)
{
    EXPECT_TRUE(subscriptionHeaderWebLink(QStringLiteral("https://pay.example/renew")));
    EXPECT_TRUE(subscriptionHeaderWebLink(QStringLiteral("http://pay.example/")));
    for (const char *bad : {"file:///etc/passwd", "javascript:alert(1)", "mirvo://import?url=x", "not a link", "https://"})
        EXPECT_FALSE(subscriptionHeaderWebLink(QString::fromLatin1(bad))) << bad;
}

// Runs the shell's sheet flows without a screen. Sheets, dialogs and banners are recorded in
// lists; answers supplies the word chosen on each successive sheet, and confirm the reply to every
// dialog. The shell starts with one subscription of two nodes, the first of them selected.
class SubscriptionSheetsShellTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // Replaced before initState(), so that start-up already meets the fake tunnel.
        shell->_tunnel = std::make_unique<FakeTunnelChannel>();
        shell->initState();
        entry.id = QStringLiteral("s1");
        entry.url = QStringLiteral("http://127.0.0.2:9/sub");
        entry.parsed.profileTitle = QStringLiteral("Home");
        entry.parsed.servers = {node(1), node(2)};
        shell->subs._subscriptions = {entry};
        shell->subs._selectedServerRaw = entry.parsed.servers[0].raw;
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        shell->_sheets = [this](ShellSheet sheet) -> QCoro::Task<std::optional<QString>> {
            sheets.append(sheet);
            std::optional<QString> word;
            // Words are used up from the front, one for each sheet. When none is left the sheet
            // returns nothing, which the shell takes as dismissed; this is also what ends a chain
            // of sheets.
            if (!answers.isEmpty())
                word = answers.takeFirst();
            co_return word;
        };
        shell->_dialogs.show = [this](ShellDialog dialog) -> QCoro::Task<bool> {
            dialogs.append(dialog);
            const bool yes = confirm;
            co_return yes;
        };
        AppUserBanners::instance().attachHost(&bannerHost);
        // AppUserBanners is shared by the whole process and outlives the fixture. With bannerHost
        // as the context object, Qt drops the connection when the fixture is destroyed, so the
        // lambda is not called on a dead object.
        QObject::connect(&AppUserBanners::instance(), &AppUserBanners::bannerChanged, &bannerHost,
            [this] { banners.append(AppUserBanners::instance().text()); });
    }
    void TearDown() override
    {
        // Detached while bannerHost still exists and before the base fixture takes the shell down.
        AppUserBanners::instance().detachHost(&bannerHost);
        ShellFixture::TearDown();
    }

    SubscriptionEntry entry;
    QList<ShellSheet> sheets;
    QStringList answers;
    QList<ShellDialog> dialogs;
    bool confirm = false;
    QObject bannerHost;
    QStringList banners;
};

TEST_F(SubscriptionSheetsShellTest, ManageSheetFollowUps)
{
    // While a ping runs, refresh is refused with its banner; while connecting it does nothing.
    shell->pings._subPingRunning[entry.id] = true;
    answers = {QStringLiteral("refresh")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    // value() gives an empty string when no banner was shown (index -1), so the check fails
    // without reading outside the list.
    EXPECT_EQ(banners.value(banners.size() - 1), QStringLiteral("Cannot refresh subscription while ping is in progress."));
    // A ping of this subscription already runs: "Ping servers" does nothing either.
    answers = {QStringLiteral("ping")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    EXPECT_TRUE(shell->pings._subPingRunning.value(entry.id));
    // The ping mark has to be cleared first; otherwise the next step would meet the ping refusal
    // and not the connecting state.
    shell->pings._subPingRunning.clear();
    shell->conn._vpnConnecting = true;
    // The count is remembered because silence is what is being tested: no new banner, and no
    // refresh in flight either.
    const qsizetype seen = banners.size();
    answers = {QStringLiteral("refresh")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    EXPECT_EQ(banners.size(), seen);
    EXPECT_TRUE(shell->subs._subRefreshInFlight.isEmpty());
    shell->conn._vpnConnecting = false;

    // Delete asks first; declined, the subscription stays; confirmed, it goes.
    answers = {QStringLiteral("delete")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].text, QStringLiteral("Delete \"Home\"?\n\nThis action cannot be undone."));
    EXPECT_EQ(shell->subs._subscriptions.size(), 1);
    // confirm is false until here, so the first dialog was declined. The fixture's entry is a
    // separate copy and remains usable after the shell has dropped its own.
    confirm = true;
    answers = {QStringLiteral("delete")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
}

// The add sheet's third way, a link typed or pasted by hand, leads to the transfer page's link
// field; the earlier screens, which have no such page, are not offered it.
TEST_F(SubscriptionSheetsShellTest, AddSheetLeadsToTheLinkField)
{
    Shell41Nav &nav = *shell->_shell41Nav;
    // A page is opened on the settings tab first, so the stack afterwards shows that the transfer
    // page was pushed on top of it and did not replace it.
    nav.selectTab(Tab41::settings);
    nav.push(Sub41::advanced);
    answers = {QStringLiteral("link")};
    runTask(shell->_showHomeAddSubscriptionSheet());
    ASSERT_EQ(sheets.size(), 1);
    QStringList words;
    for (const ShellSheetAction &action : sheets[0].actions)
        words << action.word;
    EXPECT_EQ(words, (QStringList {"clipboard", "qr", "link"}));
    EXPECT_EQ(sheets[0].actions.last().label, QStringLiteral("Enter a link"));
    EXPECT_EQ(nav.stack(), QList<Sub41>({Sub41::advanced, Sub41::subscriptionTransfer}));
    EXPECT_TRUE(nav.takeLinkField());
    EXPECT_EQ(shell->subs._subscriptions.size(), 1) << "nothing added before a link is checked";

    // With this preference off the shell offers only two ways. No answer is left, so the second
    // sheet is dismissed and leads nowhere.
    shell->settings._ui41EnabledPref = false;
    runTask(shell->_showHomeAddSubscriptionSheet());
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[1].actions.size(), 2);
    EXPECT_EQ(addSubscriptionSheet(true, true).actions.last().label, QStringLiteral("Ввести ссылку"));
}

TEST_F(SubscriptionSheetsShellTest, AboutSheetCopyAndQr)
{
    // Two words drive three sheets: "about" answers the manage sheet, "qr" answers the about
    // sheet, and the QR sheet finds no word left and closes the chain.
    answers = {QStringLiteral("about"), QStringLiteral("qr")};
    runTask(shell->_showSubscriptionManageSheet(entry));
    ASSERT_EQ(sheets.size(), 3);
    EXPECT_EQ(sheets[1].kind, ShellSheet::Kind::about);
    EXPECT_EQ(sheets[2].kind, ShellSheet::Kind::qr);
    EXPECT_EQ(sheets[2].qrText, entry.url);
    answers = {QStringLiteral("copy")};
    runTask(shell->_showSubscriptionAboutSheet(entry));
    EXPECT_EQ(banners.value(banners.size() - 1), QStringLiteral("Subscription link copied"));
    // Dismissed: nothing more.
    const qsizetype seen = sheets.size();
    // The answers are used up, so the about sheet itself is the only one added: seen + 1.
    runTask(shell->_showSubscriptionAboutSheet(entry));
    EXPECT_EQ(sheets.size(), seen + 1);
}

TEST_F(SubscriptionSheetsShellTest, LatencyLabelFlagAndSplitControl)
{
    // The probe maps are keyed by the trimmed raw; an untrimmed key could miss its entry.
    const QString key = entry.parsed.servers[0].raw.trimmed();
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    // Three maps describe one probe: the latest text, whether it succeeded, and the last text that
    // did succeed. The failure below changes the first two and leaves the third, which is what the
    // label then shows.
    shell->conn._connProbeTextByRaw[key] = QStringLiteral("87 ms");
    shell->conn._connProbeOkByRaw[key] = true;
    shell->conn._connProbeLastOkTextByRaw[key] = QStringLiteral("87 ms");
    EXPECT_EQ(shell->_vpnButtonConnectivityLatencyLabel(), QStringLiteral("87 ms"));
    // A failed probe keeps the last good latency on screen.
    shell->conn._connProbeTextByRaw[key] = QStringLiteral("timeout");
    shell->conn._connProbeOkByRaw[key] = false;
    EXPECT_EQ(shell->_vpnButtonConnectivityLatencyLabel(), QStringLiteral("87 ms"));
    EXPECT_EQ(islandLatencyMs(shell->_vpnButtonConnectivityLatencyLabel()), 87);
    // An interval of 0 gives a dash even though a good latency is still stored, so this setting
    // outranks the kept value.
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    EXPECT_EQ(shell->_vpnButtonConnectivityLatencyLabel(), QStringLiteral("—"));

    // The exit country wins over the server's name; "uk" is shown as GB; a bad code falls back.
    shell->subs._subscriptions[0].parsed.servers[0].name = QStringLiteral("Berlin DE");
    shell->subs._selectedServerRaw = shell->subs._subscriptions[0].parsed.servers[0].raw;
    shell->conn._vpnExitCountryCode = QStringLiteral("uk");
    EXPECT_EQ(shell->_islandFlagIso(), QStringLiteral("GB"));
    // "X1" has two characters, but one is a digit, so it is not accepted as a country code.
    shell->conn._vpnExitCountryCode = QStringLiteral("X1");
    EXPECT_EQ(shell->_islandFlagIso(), QStringLiteral("DE"));

    // The split power control: semi-automatic, idle and off only.
    shell->conn._vpnConnected = false;
    // Both flags left from the latency checks are cleared to reach the off state. After that one
    // condition at a time is broken, first by a running ping and then by the mode, and each alone
    // must turn the split control off.
    shell->conn._vpnUserWants = false;
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::semiAuto;
    EXPECT_TRUE(shell->_vpnSplitToggleActive());
    shell->pings._subPingRunning[entry.id] = true;
    EXPECT_FALSE(shell->_vpnSplitToggleActive());
    // The ping is cleared before the mode is changed, so the last check fails or passes on the
    // mode alone.
    shell->pings._subPingRunning.clear();
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    EXPECT_FALSE(shell->_vpnSplitToggleActive());
}

} // namespace
} // namespace mirvo::test
