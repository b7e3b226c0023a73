#pragma once

// A mounted shell controller for the v4.1 screens' tests: the runner's own shell channel answers
// the window and tray calls of start-up, the tunnel is a stand-in that stops when asked, connects
// end at a declined disclosure (counted), and a loopback server plays the subscription host.
// Subscriptions with a regular and a mobile ("LTE") panel balancer are what the screens accept.

#include "diagnostics/vpn_system_log.h"
#include "domain/subscription_parser.h"
#include "engine/deep_links.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "runner/runner_shell_end.h"
#include "services/app_update_service.h"
#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/loopback_http_server.h"
#include "ui/app_user_banners.h"

namespace mirvo::test {

// A JSON profile with a balancer over two nodes; "LTE" in its name makes it the mobile one.
inline QByteArray balancerProfile(const QString &name)
{
    const QString node = QStringLiteral(
        R"({"tag":"%1","protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.1","port":%2,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}})");
    return QStringLiteral(R"({"remarks":"%1","routing":{"balancers":[{"tag":"BEST","selector":["proxy"]}]},"outbounds":[%2,%3]})")
        .arg(name, node.arg(QStringLiteral("proxy")).arg(20001), node.arg(QStringLiteral("proxy-2")).arg(20002))
        .toUtf8();
}

inline QByteArray subscriptionBody(bool withLte)
{
    QByteArray body = "[" + balancerProfile(QStringLiteral("Auto"));
    if (withLte)
        body += "," + balancerProfile(QStringLiteral("Auto LTE"));
    return body + "]";
}

inline QByteArray userInfo(const QDateTime &expiry)
{
    return "upload=1024; download=2048; total=0; expire=" + QByteArray::number(expiry.toSecsSinceEpoch());
}

inline ParsedSubscription parse(const QByteArray &body, const QDateTime &expiry)
{
    const SubscriptionResponseHeaders headers {{QStringLiteral("subscription-userinfo"), {QString::fromUtf8(userInfo(expiry))}}};
    return SubscriptionParser().parse(headers, QString::fromUtf8(body));
}

inline SubscriptionEntry entry(const QString &id, const QString &url, ParsedSubscription parsed)
{
    SubscriptionEntry e;
    e.id = id;
    e.url = url;
    e.parsed = std::move(parsed);
    e.fetchedAt = PreciseTime::fromEpochMicros(nowEpochMicros() - 3'600'000'000LL); // an hour ago
    return e;
}

// Stops as asked; nothing is ever running after a stop.
class StoppableTunnel : public FakeTunnelChannel {
public:
    QCoro::Task<bool> stop() override
    {
        running = false;
        co_return true;
    }
};

// Counts the connects that reached the disclosure and declines them.
class CountingPrompts : public ShellPrompts {
public:
    int connects = 0;
    QCoro::Task<std::optional<bool>> vpnDisclosure(bool, std::function<QCoro::Task<void>()>) override
    {
        ++connects;
        co_return false;
    }
    QCoro::Task<std::optional<GeoPromptAnswer>> geoUnavailable(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> elevationRequired() override { co_return std::nullopt; }
};

class Ui41ShellTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        VpnSystemLog::instance().clear();
        Speedtest41FlagGuard::reset();
        DeepLinks::instance().resetForTests();
        AppUpdateService::instance().resetForTests();
        AppUpdateService::instance().setFetchForTests(
            []() -> QCoro::Task<std::optional<AppUpdatePlatformEntry>> { co_return std::nullopt; });
        // The runner's own shell channel answers the window and tray calls of start-up.
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<StoppableTunnel>();
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        shell->_prompts = prompts;
        // The loopback server is the panel too.
        shell->_apiBaseUrl = panel.url(QStringLiteral("/api"));
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        AppUserBanners::instance().attachHost(&bannerHost);
        valid = parse(subscriptionBody(true), future);
        expired = parse(subscriptionBody(true), past);
        ASSERT_EQ(validateSubscription(valid), Sub41Validity::valid);
        ASSERT_EQ(validateSubscription(parse(subscriptionBody(false), future)), Sub41Validity::noLte);
    }
    void TearDown() override
    {
        AppUserBanners::instance().detachHost(&bannerHost);
        ShellFixture::TearDown();
        AppUpdateService::instance().resetForTests();
        DeepLinks::instance().resetForTests();
    }

    void store(QList<SubscriptionEntry> entries, std::optional<QString> current)
    {
        shell->subs._subscriptions = std::move(entries);
        shell->subs._currentSubscriptionId = std::move(current);
        if (const auto primary = shell->_ui41PrimaryEntry())
            shell->subs._selectedServerRaw = primary->parsed.servers.first().raw;
    }

    const SubscriptionEntry *stored(const QString &id) const
    {
        for (const SubscriptionEntry &e : shell->subs._subscriptions)
            if (e.id == id)
                return &e;
        return nullptr;
    }

    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(30);
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-2);
    ParsedSubscription valid;
    ParsedSubscription expired;
    QObject bannerHost;
    std::unique_ptr<RunnerShellEnd> runner;
    StoppableTunnel *tunnel = nullptr;
    std::shared_ptr<CountingPrompts> prompts = std::make_shared<CountingPrompts>();
    LoopbackHttpServer panel;
};

} // namespace mirvo::test
