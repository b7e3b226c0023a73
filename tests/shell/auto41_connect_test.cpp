// The v4.1 power button in AUTO when something is wrong: a network helper that went away before
// the core said whether it runs AUTO, and a subscription that gives AUTO nothing to run (plain
// share links, or the panel's groups without single servers). Each leaves true words on Home and a way back without a restart.
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/subscription_parser.h"
#include "l10n/app_l10n.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "shell/ui41_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include "native/qstring_print.h"

namespace mirvo::test::auto41_connect {
namespace {

// A core hosted by a network helper: the first `unanswered` version reads get no answer, as from
// a helper that died or was killed before its hello (the next call starts another, which
// answers). Starts whatever it is asked and keeps what it was given.
class HelperTunnel : public StartingTunnel {
public:
    int unanswered = 0;
    int versionReads = 0;
    QList<TunnelStartParams> starts;

    QCoro::Task<QMap<QString, QString>> getVersionInfo() override
    {
        if (++versionReads <= unanswered)
            co_return QMap<QString, QString>();
        co_return QMap<QString, QString>(versionInfo);
    }
    QCoro::Task<void> start(TunnelStartParams params) override
    {
        starts << params;
        co_await StartingTunnel::start(std::move(params));
    }
};

// A subscription as a panel gives it for AUTO: the regular and the mobile panel balancer, which
// the link check asks for, and the nodes themselves, from which AUTO builds its two pools (a
// balancer record never joins a pool).
QString autoSubscriptionBody()
{
    const QString node = QStringLiteral(
        R"({"remarks":"%1","outbounds":[{"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"%2","port":443,)"
        R"("users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}}]})");
    QString body = QString::fromUtf8(subscriptionBody(true));
    body.chop(1);
    return body + u',' + node.arg(QStringLiteral("Frankfurt"), QStringLiteral("203.0.113.11")) + u','
        + node.arg(QStringLiteral("Helsinki"), QStringLiteral("203.0.113.12")) + u','
        + node.arg(QStringLiteral("Phone LTE"), QStringLiteral("203.0.113.13")) + u']';
}

class Auto41ConnectTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        VpnSystemLog::instance().clear();
        AppL10n::install(std::make_shared<AppL10nEn>());
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<HelperTunnel>();
        tunnel = fake.get();
        tunnel->versionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("Xray 1.8.4 (mirvo 86)")}};
        tunnel->autoApi = true;
        shell->_tunnel = std::move(fake);
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        ASSERT_TRUE(shell->_ui41Active());
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        // Nothing asked the core yet: the first Connect does.
        shell->autoMode._auto41SupportKnown = false;
        shell->autoMode._auto41Supported = false;
    }
    void TearDown() override
    {
        AppL10n::install(std::make_shared<AppL10nEn>());
        ShellFixture::TearDown();
    }

    void store(const QString &body)
    {
        SubscriptionEntry entry;
        entry.id = QStringLiteral("sub");
        entry.url = QStringLiteral("http://198.51.100.1:8080/sub");
        entry.parsed = SubscriptionParser().parse({}, body);
        entry.fetchedAt = PreciseTime::now();
        ASSERT_FALSE(entry.parsed.servers.isEmpty());
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    }

    // One tap of the power button; answers once the Connect has ended, started or not.
    void power()
    {
        const qsizetype startsBefore = tunnel->starts.size();
        shell->_auto41SetCheckMessage(std::nullopt);
        shell->_ui41PowerManual();
        ASSERT_TRUE(waitUntil([&] {
            return !shell->ui41._ui41PowerRunning && shell->pings._smartConnectPhase == SmartConnectPhase::idle
                && (shell->autoMode._auto41Message || tunnel->starts.size() > startsBefore)
                && !shell->conn._vpnStartInFlight;
        }));
    }

    std::unique_ptr<RunnerShellEnd> runner;
    HelperTunnel *tunnel = nullptr;
};

// The helper that hosts the core died before answering the version read (and the retry of the
// same Connect got nothing either): Home names the helper, nothing is decided, and the next
// Connect asks again and connects in AUTO.
TEST_F(Auto41ConnectTest, AnUnansweredVersionReadIsAskedAgainAtTheNextConnect)
{
    store(autoSubscriptionBody());
    EXPECT_FALSE(shell->_ui41Model().subRow.refusal) << "a list the link check accepts";
    tunnel->unanswered = 2;

    power();
    EXPECT_EQ(tunnel->versionReads, 2) << "the read and its retry";
    EXPECT_TRUE(tunnel->starts.isEmpty());
    EXPECT_FALSE(shell->autoMode._auto41SupportKnown) << "no answer is no decision";
    EXPECT_EQ(shell->autoMode._auto41Message, Auto41Message::helperNoAnswer);
    Shell41Model home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::off);
    EXPECT_EQ(home.copy.sub, QStringLiteral("The network helper did not answer, so AUTO could not start. Connect again"));
    AppL10n::install(std::make_shared<AppL10nRu>());
    EXPECT_EQ(shell->_ui41Model().copy.sub, QStringLiteral("Сетевой помощник не ответил, АВТО не запустился. Подключитесь ещё раз"));
    AppL10n::install(std::make_shared<AppL10nEn>());
    EXPECT_EQ(systemLogLinesContaining("АВТО: сетевой помощник не ответил на запрос версии ядра"), 1);

    power();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::on; }))
        << shell->conn._lastError.value_or(QString()).toStdString() << "\n"
        << VpnSystemLog::instance().lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(tunnel->versionReads, 3);
    EXPECT_TRUE(shell->autoMode._auto41SupportKnown);
    EXPECT_TRUE(shell->autoMode._auto41Supported);
    ASSERT_EQ(tunnel->starts.size(), 1);
    ASSERT_TRUE(tunnel->starts.first().profileContextJson);
    EXPECT_TRUE(tunnel->starts.first().profileContextJson->contains(u"\"REG\"")) << "the AUTO profile with both pools";
    EXPECT_TRUE(shell->autoMode._auto41SessionActive);
    EXPECT_FALSE(shell->_ui41Model().autoMessage);
}

// A subscription AUTO cannot run on, the words Home gives it and what the transfer page's own
// check says of it (nothing when it accepts it).
struct UnavailableCase {
    const char *name;
    QString body;
    Auto41Message message;
    const char16_t *en;
    const char16_t *ru;
    const char16_t *refusalEn;
    const char16_t *refusalRu;
};

const UnavailableCase kUnavailableCases[] = {
    // Share links only (the README's example list): AUTO has no group to run.
    {"share_links",
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@203.0.113.7:443?security=tls#Plain one\n"
                       "vless://11111111-2222-3333-4444-555555555555@203.0.113.8:443?security=tls#Plain two"),
        Auto41Message::autoUnavailable, u"AUTO unavailable: the subscription has no regular and LTE groups",
        u"АВТО недоступен: в подписке нет ни обычной, ни LTE-группы",
        u"The subscription has neither a main server group nor one for mobile networks (LTE).",
        u"В подписке нет ни основной группы серверов, ни группы для мобильной сети (LTE)."},
    // The panel's two groups and no single server: the link check accepts it, but a balancer
    // never joins AUTO's pools, so "no groups" would be false.
    {"groups_only", QString::fromUtf8(subscriptionBody(true)), Auto41Message::autoGroupsWithoutServers,
        u"AUTO unavailable: the subscription's groups hold no single servers",
        u"АВТО недоступен: в группах подписки нет отдельных серверов", nullptr, nullptr},
};

class Auto41UnavailableTest : public Auto41ConnectTest, public ::testing::WithParamInterface<UnavailableCase> { };

// Home says why AUTO cannot run, offers the manual choice in one tap, nothing connects, and after
// the tap the same button connects the selected server.
TEST_P(Auto41UnavailableTest, AutoSaysWhyAndOffersManual)
{
    const UnavailableCase &given = GetParam();
    store(given.body);
    ASSERT_EQ(shell->_ui41PrimaryEntry()->id, u"sub") << "the list is still the one Home uses";

    power();
    EXPECT_TRUE(tunnel->starts.isEmpty());
    EXPECT_EQ(shell->autoMode._auto41Message, given.message);
    const struct {
        bool russian;
        const char16_t *sub;
        const char16_t *refusal;
    } languages[] = {
        {false, given.en, given.refusalEn},
        {true, given.ru, given.refusalRu},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.russian ? "Russian" : "English");
        AppL10n::install(language.russian ? std::shared_ptr<const AppL10n>(std::make_shared<AppL10nRu>())
                                          : std::make_shared<AppL10nEn>());
        const Shell41Model home = shell->_ui41Model();
        EXPECT_EQ(home.state, Home41State::off);
        EXPECT_EQ(home.copy.sub, QString::fromUtf16(language.sub));
        EXPECT_TRUE(home.autoUnavailable);
        EXPECT_EQ(home.copy.act, Home41Act::useManual);
        // The transfer page holds the saved list to its own check.
        EXPECT_EQ(home.subRow.refusal,
            language.refusal ? std::optional<QString>(QString::fromUtf16(language.refusal)) : std::nullopt);
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    if (given.message == Auto41Message::autoUnavailable) {
        EXPECT_EQ(systemLogLinesContaining("АВТО: режим не применён (в подписке нет групп для АВТО, только отдельные серверы) — "
                                           "не подключаемся: выберите ручной режим или сервер из списка"),
            1);
    }
    EXPECT_EQ(systemLogLinesContaining("подключение обычным путём"), 0) << "nothing connects";

    // The way out: the manual choice takes the AUTO words away, and Connect starts the selected server.
    runTask(shell->_ui41SetServerMode(ServerMode41::manual));
    Shell41Model home = shell->_ui41Model();
    EXPECT_FALSE(home.autoMessage);
    EXPECT_FALSE(home.autoUnavailable);
    EXPECT_EQ(home.copy.sub, u"Tap the button to connect");
    EXPECT_EQ(home.copy.act, Home41Act::pickServer);

    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::on; }))
        << shell->conn._lastError.value_or(QString()).toStdString();
    ASSERT_EQ(tunnel->starts.size(), 1);
    EXPECT_EQ(tunnel->starts.first().raw, shell->subs._subscriptions.first().parsed.servers.first().raw);
}

INSTANTIATE_TEST_SUITE_P(Subscriptions, Auto41UnavailableTest, ::testing::ValuesIn(kUnavailableCases),
    [](const ::testing::TestParamInfo<UnavailableCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace mirvo::test::auto41_connect
