#include "features/shell/shell_update_prompt_gate.h"
#include "services/app_update_service.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace mirvo;
using test::runTask;

TEST(UpdatePromptGate, PromptOnlyInTheForegroundOncePerBuild)
{
    const UpdatePromptGate open {.mounted = true, .foreground = true};
    EXPECT_TRUE(updatePromptMayCheck(open));
    for (UpdatePromptGate closed : {UpdatePromptGate {.mounted = false, .foreground = true},
             UpdatePromptGate {.mounted = true, .foreground = false},
             UpdatePromptGate {.mounted = true, .foreground = true, .promptBusy = true},
             UpdatePromptGate {.mounted = true, .foreground = true, .dismissed = true}})
        EXPECT_FALSE(updatePromptMayCheck(closed));

    struct Case {
        UpdatePromptGate gate;
        std::optional<int> entry;
        std::optional<int> prompted;
        bool show;
    };
    const Case cases[] = {
        {open, 120, std::nullopt, true},
        {open, 121, 120, true},
        {open, 120, 120, false}, // the same build found again by the next tick
        {open, 119, 120, false},
        {open, std::nullopt, std::nullopt, false},
        // The prompt's own busy flag is set by then and does not count.
        {{.mounted = true, .foreground = true, .promptBusy = true}, 120, std::nullopt, true},
        {{.mounted = true, .foreground = false}, 120, std::nullopt, false}, // hidden during the check
        {{.mounted = true, .foreground = true, .dismissed = true}, 120, std::nullopt, false},
        {{.mounted = false, .foreground = true}, 120, std::nullopt, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(updatePromptMayShow(c.gate, c.entry, c.prompted), c.show)
            << c.entry.value_or(-1) << " " << c.prompted.value_or(-1);

    EXPECT_TRUE(manualUpdateCheckMayStart(true, false, false));
    EXPECT_FALSE(manualUpdateCheckMayStart(true, true, false));
    EXPECT_FALSE(manualUpdateCheckMayStart(true, false, true));
    EXPECT_FALSE(manualUpdateCheckMayStart(false, false, false));
}

namespace {

AppUpdatePlatformEntry entry(int build, QString version = QStringLiteral("2.0.0"))
{
    return {.version = version, .build = build, .updateUrl = QStringLiteral("https://mirvo.example/update")};
}

class AppUpdateServiceTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        service().resetForTests();
        service().setFetchForTests([this]() -> QCoro::Task<std::optional<AppUpdatePlatformEntry>> {
            ++fetches;
            co_return published;
        });
        service().setOpenUrlForTests([this](const QUrl &url) {
            opened.append(url.toString());
            return true;
        });
    }
    void TearDown() override
    {
        service().resetForTests();
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        TempDirFixture::TearDown();
    }
    static AppUpdateService &service() { return AppUpdateService::instance(); }

    std::optional<AppUpdatePlatformEntry> published = entry(200);
    int fetches = 0;
    QStringList opened;
    int ticks = 0;
    std::function<void()> countTick = [this] { ++ticks; };
};

} // namespace

TEST_F(AppUpdateServiceTest, DismissalStopsThePeriodicPathButNotTheManualCheck)
{
    service().startPeriodicCheck(countTick);
    EXPECT_TRUE(service().periodicCheckRunning());
    EXPECT_EQ(ticks, 0);

    service().dismissUntilRestart();
    EXPECT_FALSE(service().periodicCheckRunning());
    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
    EXPECT_EQ(fetches, 0);
    service().resumePeriodicCheck();
    service().holdPeriodicCheck();
    service().releasePeriodicCheckHold();
    service().startPeriodicCheck(countTick, true);
    EXPECT_FALSE(service().periodicCheckRunning());
    EXPECT_EQ(ticks, 0);

    const AppUpdateManualCheck manual = runTask(service().checkForUpdateManual());
    EXPECT_EQ(manual.result, AppUpdateManualCheckResult::updateAvailable);
    ASSERT_TRUE(manual.entry);
    EXPECT_EQ(manual.entry->build, 200);
}

TEST_F(AppUpdateServiceTest, HoldsPauseThePeriodicCheckAndTheLastReleaseRunsItAtOnce)
{
    service().holdPeriodicCheck();
    service().startPeriodicCheck(countTick);
    EXPECT_FALSE(service().periodicCheckRunning());
    service().holdPeriodicCheck();
    service().releasePeriodicCheckHold();
    EXPECT_FALSE(service().periodicCheckRunning());
    EXPECT_EQ(ticks, 0);
    service().releasePeriodicCheckHold();
    EXPECT_TRUE(service().periodicCheckRunning());
    EXPECT_EQ(ticks, 1);
    service().releasePeriodicCheckHold(); // at 0: nothing
    EXPECT_EQ(service().holdCount(), 0);
    EXPECT_EQ(ticks, 1);
}

TEST_F(AppUpdateServiceTest, PeriodTicksRunTheCallbackUntilDismissed)
{
    service().setPeriodForTests(std::chrono::milliseconds(20));
    service().startPeriodicCheck([this] {
        if (++ticks == 2)
            service().dismissUntilRestart();
    });
    QTest::qWait(200);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(service().periodicCheckRunning());
}

TEST_F(AppUpdateServiceTest, UpdatePageOpensOnlyHttpsAddresses)
{
    EXPECT_FALSE(runTask(service().openUpdatePage())); // nothing found yet
    ASSERT_TRUE(runTask(service().checkForUpdate()));
    EXPECT_TRUE(runTask(service().openUpdatePage(QStringLiteral("   "))));
    EXPECT_TRUE(runTask(service().openUpdatePage(QStringLiteral(" https://dl.example/v2 "))));
    EXPECT_FALSE(runTask(service().openUpdatePage(QStringLiteral("http://dl.example/v2"))));
    EXPECT_FALSE(runTask(service().openUpdatePage(QStringLiteral("file:///etc/passwd"))));
    EXPECT_EQ(opened, QStringList({QStringLiteral("https://mirvo.example/update"), QStringLiteral("https://dl.example/v2")}));

    // Nothing newer any more: the last entry is forgotten and the page has no address.
    published.reset();
    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::upToDate);
    EXPECT_FALSE(runTask(service().openUpdatePage()));
}

TEST_F(AppUpdateServiceTest, ManifestAddressMustBeHttps)
{
    service().resetForTests(); // the real manifest fetch
    QDir(path(QStringLiteral("assets"))).mkpath(QStringLiteral("config"));
    QFile local(path(QStringLiteral("assets/config/mobile_app_secrets.json")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(R"({"updateManifestUrl": "http://127.0.0.1:9/manifest.json"})");
    local.close();
    AppAssets::overrideRoot(path(QString()));
    MobileAppSecrets::resetForTests();

    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::failed);
    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
}

TEST_F(AppUpdateServiceTest, WithoutAManifestThePeriodicCheckStaysQuiet)
{
    service().resetForTests(); // the real manifest fetch
    QDir(path(QStringLiteral("assets"))).mkpath(QStringLiteral("config"));
    AppAssets::overrideRoot(path(QString()));
    MobileAppSecrets::resetForTests();
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged.append(text); });

    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    // Asked by hand, the user still learns that no check was possible.
    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::failed);
    qInstallMessageHandler(previous);
}

TEST(AppUpdateEntry, BuildNumberDominatesTheVersionText)
{
    struct Case {
        int build;
        const char *version;
        bool newer;
    };
    // Installed: build 120, version 3.0.0.
    const Case cases[] = {
        {121, "2.9.0", true},
        {119, "9.0.0", false},
        {120, "3.0.1", true},
        {120, "3.0", false},
        {120, "3.0.0.9", false},
        {120, "3.1-beta", false}, // a suffixed part counts as 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(entry(c.build, QString::fromUtf8(c.version)).isNewerThan(120, QStringLiteral("3.0.0")), c.newer)
            << c.build << " " << c.version;
    EXPECT_FALSE(entry(0).isValid());
    EXPECT_FALSE((AppUpdatePlatformEntry {.version = "1", .build = 1, .updateUrl = "HTTPS://x"}).isValid());
}
