// What a start is asked to run when the subscription's own geo files are missing: the dialog on a
// normal start, nothing on a silent one, stripped rules after "Connect without geo rules", and the
// remembered choice until the files are there again. Also the server's context and the mux JSON.
#include "data/app_preferences.h"
#include "data/subscription_geo_service.h"
#include "features/shell/text_field_controller.h"
#include "shell/shell_fixture.h"
#include "support/run_task.h"

#include <QFile>

namespace mirvo::test {
namespace {

// Stands in for the dialogs: the geo question gets the scripted geoAnswer and is counted in
// geoAsked, and the other two questions get no answer. An empty geoAnswer means the dialog was
// closed without a choice.
class ScriptedPrompts : public ShellPrompts {
public:
    std::optional<GeoPromptAnswer> geoAnswer;
    int geoAsked = 0;

    QCoro::Task<std::optional<bool>> vpnDisclosure(bool, std::function<QCoro::Task<void>()>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<GeoPromptAnswer>> geoUnavailable(QString) override
    {
        ++geoAsked;
        // Returns a copy, so the same answer serves each later question until a test changes it.
        co_return std::optional<GeoPromptAnswer>(geoAnswer);
    }
    QCoro::Task<std::optional<bool>> elevationRequired() override { co_return std::nullopt; }
};

// One rule depends on geoip data and the other only on a port. Stripping must remove the first and
// leave the second.
constexpr char kRouting[] = R"({"rules":[{"type":"field","ip":["geoip:ru"],"outboundTag":"direct"},{"type":"field","port":"53","outboundTag":"proxy"}]})";

class StartParamsTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // These starts run the selected server: the power button's manual mode, stored before
        // start-up reads it.
        runTask(AppPreferences().setSmartVpnButtonMode(SmartVpnButtonMode::regular));
        // The v4.1 start has turned it to auto once before, so manual stays.
        runTask(AppPreferences().setUi41ModeMigrated());
        // The shell object already exists here, so its own field is set as well as the stored
        // preference.
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        shell->initState();
        prompts = std::make_shared<ScriptedPrompts>();
        // The fixture and the shell share one prompts object, so a test can change the answer
        // between two starts and read the count afterwards.
        shell->_prompts = prompts;
        SubscriptionServer server;
        server.protocol = QStringLiteral("vless");
        server.host = QStringLiteral("a.example");
        server.port = 443;
        server.raw = QStringLiteral("vless://u@a.example:443#a");
        server.profile.edit().routingJson = QString::fromLatin1(kRouting);
        server.mirvoHostId = 3;
        SubscriptionEntry entry;
        entry.id = QStringLiteral("geo-sub");
        entry.parsed.servers = {server};
        // The subscription names its own geo file, but nothing has been stored for it yet: this is
        // the "missing files" state the first test begins from. The address is loopback, so no
        // outside host is involved.
        entry.parsed.happGeoIpUrl = QStringLiteral("http://127.0.0.1:9/geoip.dat");
        shell->subs._subscriptions = {entry};
        shell->subs._selectedServerRaw = server.raw;
    }

    std::optional<ShellTunnelStartParams> resolve(bool silent = false)
    {
        // Runs the coroutine to its end. std::nullopt means that the start must not go on.
        return runTask(shell->_resolveTunnelStartParamsForSelectedServer(silent));
    }

    std::shared_ptr<ScriptedPrompts> prompts;
};

// The steps build on each other and their order matters: geoAsked goes 0, 2, 3 and then stays at
// 3, because the third question stores a choice that the later starts find.
TEST_F(StartParamsTest, MissingSubscriptionGeoFilesAskOnceWhenRememberedAndNotAtAllWhenSilent)
{
    EXPECT_EQ(resolve(true), std::nullopt) << "a silent start cannot ask";
    EXPECT_EQ(prompts->geoAsked, 0);

    // The second field is the "remember" mark. It is false here, so the next start asks again.
    prompts->geoAnswer = GeoPromptAnswer {GeoVpnStartChoice::cancel, false};
    EXPECT_EQ(resolve(), std::nullopt);
    prompts->geoAnswer.reset();
    EXPECT_EQ(resolve(), std::nullopt) << "no answer counts as cancel";
    EXPECT_EQ(prompts->geoAsked, 2);

    prompts->geoAnswer = GeoPromptAnswer {GeoVpnStartChoice::degraded, true};
    const auto degraded = resolve();
    ASSERT_TRUE(degraded.has_value());
    EXPECT_TRUE(degraded->stripGeoRules);
    EXPECT_FALSE(degraded->routingJson->contains("geoip:")) << degraded->routingJson->toStdString();
    EXPECT_TRUE(degraded->routingJson->contains("\"port\":\"53\"")) << "other rules stay";
    // No path is handed on, since there is no file to point to.
    EXPECT_EQ(degraded->geoIpPath, std::nullopt);
    EXPECT_EQ(degraded->mirvoHostId, QStringLiteral("3"));
    // The choice is stored under the subscription's id, so it holds for this subscription and not
    // for all of them.
    EXPECT_TRUE(runTask(AppPreferences().isGeoDegradedForSubscription(QStringLiteral("geo-sub"))));

    const auto remembered = resolve(true);
    ASSERT_TRUE(remembered.has_value()) << "remembered: even a silent start goes on without geo rules";
    EXPECT_TRUE(remembered->stripGeoRules);
    EXPECT_EQ(prompts->geoAsked, 3);

    // Once the files are there they are used again, rules intact.
    QFile file(SubscriptionGeoService::subscriptionFolder(QStringLiteral("geo-sub")) + QStringLiteral("/geoip.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content is only filler, 4096 equal bytes. Resolving the parameters accepts it, so at
    // this stage the file counts as present without being a real geo database.
    file.write(QByteArray(4096, '\x0a'));
    // Closing flushes the bytes to disk before resolve() looks for the file.
    file.close();
    const auto withFiles = resolve();
    ASSERT_TRUE(withFiles.has_value());
    // The remembered choice is still stored at this point; the files outrank it, and nobody is
    // asked.
    EXPECT_FALSE(withFiles->stripGeoRules);
    EXPECT_EQ(withFiles->geoIpPath, file.fileName());
    EXPECT_TRUE(withFiles->routingJson->contains("geoip:ru"));
    EXPECT_EQ(prompts->geoAsked, 3);
}

TEST_F(StartParamsTest, AnUnlistedRawStartsWithoutContextAndMuxJsonFollowsThePolicy)
{
    // No planted subscription holds this raw. The link itself is still started, but everything
    // that would come from a listed server (routing, DNS, profile context, host id) stays empty.
    // With no subscription behind it there is no geo question either.
    shell->subs._selectedServerRaw = QStringLiteral("vless://u@b.example:443#unlisted");
    shell->settings._xrayMuxPolicy = XrayMuxPolicy::on;
    // The text is trimmed before use, so blanks count as no mux JSON even with the policy on.
    shell->settings._muxConfigController->setText(QStringLiteral("  "));
    auto params = resolve();
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->raw, QStringLiteral("vless://u@b.example:443#unlisted"));
    EXPECT_EQ(params->routingJson, std::nullopt);
    EXPECT_EQ(params->dnsJson, std::nullopt);
    EXPECT_EQ(params->profileContextJson, std::nullopt);
    EXPECT_EQ(params->mirvoHostId, std::nullopt);
    EXPECT_EQ(params->muxConfigJson, std::nullopt) << "only blanks in the editor";
    EXPECT_FALSE(params->xrayLogLevel.isEmpty());

    shell->settings._muxConfigController->setText(QStringLiteral(" {\"enabled\":true} "));
    EXPECT_EQ(resolve()->muxConfigJson, QStringLiteral("{\"enabled\":true}"));
    // With nothing selected there is nothing to start, and the result is empty without a dialog.
    shell->subs._selectedServerRaw.reset();
    EXPECT_EQ(resolve(), std::nullopt);
}

} // namespace
} // namespace mirvo::test
