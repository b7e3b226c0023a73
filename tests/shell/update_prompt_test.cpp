/*
 * Pins down when the app may look for an update, prompt for it and open its page. The pure gate
 * functions are checked on plain values; the rest drives the one AppUpdateService instance through
 * a fixture that resets it and puts a counting fetch and a recording URL opener in its place. The
 * manifest tests reset the service again to get its real fetch back, write a config file into the
 * temporary folder, point the app at it and let the fetch talk to a loopback server. Since the
 * service, the asset root, the secrets and the device facts are process-wide, each override has to
 * be undone before the next test.
 */
#include "features/shell/shell_update_prompt_gate.h"
#include "services/app_update_service.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"

#include "core/device_info.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/update_signing_key.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtGlobal>
#include <QTest>

using namespace mirvo;
using test::runTask;
using namespace std::chrono_literals;

TEST(UpdatePromptGate, PromptOnlyInTheForegroundOncePerBuild)
{
    const UpdatePromptGate open {.mounted = true, .foreground = true};
    EXPECT_TRUE(updatePromptMayCheck(open));
    // Each gate here differs from the open one in a single field, so every condition is shown to
    // block the check by itself.
    for (UpdatePromptGate closed : {UpdatePromptGate {.mounted = false, .foreground = true},
             UpdatePromptGate {.mounted = true, .foreground = false},
             UpdatePromptGate {.mounted = true, .foreground = true, .promptBusy = true},
             UpdatePromptGate {.mounted = true, .foreground = true, .dismissed = true}})
        EXPECT_FALSE(updatePromptMayCheck(closed));

    // `entry` is the build the check found and `prompted` the build the user was last prompted
    // for; nullopt means there is none.
    struct Case {
        UpdatePromptGate gate;
        std::optional<int> entry;
        std::optional<int> prompted;
        bool show;
    };
    // The found build must be higher than the prompted one, not merely different: 121 after 120 is
    // shown, while 120 and 119 after 120 are not.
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
    // In the failure text -1 stands for an absent build.
    for (const Case &c : cases)
        EXPECT_EQ(updatePromptMayShow(c.gate, c.entry, c.prompted), c.show)
            << c.entry.value_or(-1) << " " << c.prompted.value_or(-1);

    // A manual check needs the first flag set and the other two clear; each refusal below flips
    // exactly one of them.
    EXPECT_TRUE(manualUpdateCheckMayStart(true, false, false));
    EXPECT_FALSE(manualUpdateCheckMayStart(true, true, false));
    EXPECT_FALSE(manualUpdateCheckMayStart(true, false, true));
    EXPECT_FALSE(manualUpdateCheckMayStart(false, false, false));
}

namespace {

// Fields not named here keep their defaults, so such an entry has no title of its own.
AppUpdatePlatformEntry entry(int build, QString version = QStringLiteral("2.0.0"))
{
    return {.version = version, .build = build, .updateUrl = QStringLiteral("https://mirvo.example/update")};
}

// Gives each test a service without network or browser. The fakes capture the fixture, and the
// service outlives it, so they must be removed in TearDown before the fixture is destroyed.
class AppUpdateServiceTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        // The reset comes before the fakes are installed because it also drops an installed fetch,
        // which useManifestAt relies on.
        service().resetForTests();
        service().setFetchForTests([this]() -> QCoro::Task<std::optional<AppUpdatePlatformEntry>> {
            ++fetches;
            // `published` is read when the fetch runs, not when the fake is installed, so a test
            // can change the answer halfway through.
            co_return std::optional<AppUpdatePlatformEntry>(published);
        });
        service().setOpenUrlForTests([this](QUrl url) -> QCoro::Task<bool> {
            // Records the address in place of launching anything; the true returned below reports
            // a successful launch.
            opened.append(url.toString());
            co_return true;
        });
    }
    // The overrides go first and the base class last, because they may point into its temporary
    // folder. The device facts are not restored here: tests that call useManifestAt reset them at
    // their own end.
    void TearDown() override
    {
        service().resetForTests();
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        TempDirFixture::TearDown();
    }
    static AppUpdateService &service() { return AppUpdateService::instance(); }

    std::optional<AppUpdatePlatformEntry> published = entry(200);
    // Calls of the fake fetch; a count of 0 proves that a check gave up before asking for the
    // manifest.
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
    // Starting the periodic check does not tick at once; the first tick waits for the period.
    EXPECT_EQ(ticks, 0);

    service().dismissUntilRestart();
    EXPECT_FALSE(service().periodicCheckRunning());
    // After a dismissal the automatic check returns nothing without even fetching, as the count
    // below shows.
    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
    EXPECT_EQ(fetches, 0);
    // Every way back into the periodic check is tried: resuming, releasing the last hold, which
    // otherwise ticks at once, and starting again. None may revive it after a dismissal.
    service().resumePeriodicCheck();
    service().holdPeriodicCheck();
    service().releasePeriodicCheckHold();
    service().startPeriodicCheck(countTick, true);
    EXPECT_FALSE(service().periodicCheckRunning());
    EXPECT_EQ(ticks, 0);

    // The manual check ignores the dismissal and still reports build 200 from the fake.
    const AppUpdateManualCheck manual = runTask(service().checkForUpdateManual());
    EXPECT_EQ(manual.result, AppUpdateManualCheckResult::updateAvailable);
    ASSERT_TRUE(manual.entry);
    EXPECT_EQ(manual.entry->build, 200);
}

TEST_F(AppUpdateServiceTest, HoldsPauseThePeriodicCheckAndTheLastReleaseRunsItAtOnce)
{
    service().holdPeriodicCheck();
    // A start under a hold is remembered rather than lost: nothing runs yet, but the last release
    // will begin it.
    service().startPeriodicCheck(countTick);
    EXPECT_FALSE(service().periodicCheckRunning());
    // Holds are counted. This one makes two, the first release leaves one and the check stays
    // paused; the second release reaches 0, starts it and ticks once immediately.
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
        // The dismissal comes from inside the tick itself, so the service has to cope with being
        // stopped by its own callback.
        if (++ticks == 2)
            service().dismissUntilRestart();
    });
    ASSERT_TRUE(test::waitUntil([this] { return !service().periodicCheckRunning(); }));
    QTest::qWait(60); // three periods more: no tick after the dismissal
    EXPECT_EQ(ticks, 2);
}

TEST_F(AppUpdateServiceTest, UpdatePageOpensOnlyHttpsAddresses)
{
    EXPECT_FALSE(runTask(service().openUpdatePage())); // nothing found yet
    // A successful check stores its entry, and that entry supplies the address when openUpdatePage
    // is given none.
    ASSERT_TRUE(runTask(service().checkForUpdate()));
    // An address of blanks counts as no address and falls back to the stored entry's page; the
    // next one is trimmed before it is opened.
    EXPECT_TRUE(runTask(service().openUpdatePage(QStringLiteral("   "))));
    EXPECT_TRUE(runTask(service().openUpdatePage(QStringLiteral(" https://dl.example/v2 "))));
    EXPECT_FALSE(runTask(service().openUpdatePage(QStringLiteral("http://dl.example/v2"))));
    EXPECT_FALSE(runTask(service().openUpdatePage(QStringLiteral("file:///etc/passwd"))));
    // Two addresses for five calls: the refused ones never reached the opener.
    EXPECT_EQ(opened, QStringList({QStringLiteral("https://mirvo.example/update"), QStringLiteral("https://dl.example/v2")}));

    // Nothing newer any more: the last entry is forgotten and the page has no address.
    published.reset();
    // The fake now answers with no entry, which the manual check reports as up to date rather than
    // as a failure.
    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::upToDate);
    EXPECT_FALSE(runTask(service().openUpdatePage()));
}

namespace {

QStringList capturedMessages;

// Qt takes a plain function pointer as message handler, so it cannot capture a fixture; the text
// goes into a variable at namespace scope instead.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    capturedMessages.append(text);
}

} // namespace

TEST_F(AppUpdateServiceTest, AFailedLaunchLogsThePageWithoutItsToken)
{
    service().setOpenUrlForTests([](QUrl) -> QCoro::Task<bool> { co_return false; });
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const bool opened = runTask(service().openUpdatePage(QStringLiteral("https://dl.example/v2?token=a9f3c27e51d04b8e")));
    // The previous handler is back before the expectations run, so that the list holds just what
    // the call logged.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(opened);
    const QString logged = capturedMessages.join(u'\n');
    // Checked before the token, since an empty log would also contain no token.
    EXPECT_TRUE(logged.contains(QStringLiteral("launch failed"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("a9f3c27e51d04b8e"))) << logged.toStdString();
}

namespace {

// The real manifest fetch against `address`, the running program build 120, version 3.0.0.
const test::UpdateSigningKey &publisher()
{
    // Created on first use and kept for the whole run, so that the key written into the config and
    // the signatures in the manifests belong together.
    static const test::UpdateSigningKey key;
    return key;
}

// The build's manifest address, with the publisher's key unless `withKey` is false.
void useManifestAt(const QString &root, const QString &address, bool withKey = true)
{
    // Drops the fixture's fake fetch, so that the checks after this go over the network.
    AppUpdateService::instance().resetForTests();
    QDir(root).mkpath(QStringLiteral("assets/config"));
    QFile local(root + QStringLiteral("/assets/config/mobile_app_secrets.json"));
    // WriteOnly truncates the file, so a repeated call within one test replaces the earlier
    // config. The address and key are pasted into the JSON unescaped and must hold no quotes or
    // backslashes.
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(QByteArray(R"({"updateManifestUrl": ")") + address.toUtf8() + R"(", "updatePublicKey": ")"
        + (withKey ? publisher().publicKey().toUtf8() : QByteArray()) + "\"}");
    local.close();
    AppAssets::overrideRoot(root);
    // The secrets are reset after the root has moved, so that the next read takes the file just
    // written.
    MobileAppSecrets::resetForTests();
    DeviceFacts facts = DeviceInfo::current();
    facts.packageVersion = QStringLiteral("3.0.0");
    // The blanks are deliberate: the number must still compare as 120.
    facts.buildNumber = QStringLiteral(" 120 ");
    DeviceInfo::overrideFacts(facts);
}

// The windows entry is always far newer, so picking the wrong platform would show up as an update.
QByteArray manifestWith(int build, const char *version, int schema = 1, bool signedEntry = true)
{
    const QString signature = signedEntry ? publisher().sign("the package") : QString();
    // Each arg call fills the lowest-numbered marker left, so the calls must keep the order
    // schema, version, build, signature.
    return QStringLiteral(R"({"schemaVersion": %1, "windows": {"version": "99.0.0", "build": 999,
        "updateUrl": "https://mirvo.example/win"}, "linux": {"version": "%2", "build": %3,
        "updateUrl": "https://mirvo.example/update", "title": {"en": "New", "ru": "Новая"}, "signature": "%4"}})")
        .arg(schema)
        .arg(QLatin1String(version))
        .arg(build)
        .arg(signature)
        .toUtf8();
}

} // namespace

TEST_F(AppUpdateServiceTest, ManifestAddressMustBeHttps)
{
    test::LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/manifest.json"), test::HttpAnswer::json(manifestWith(121, "3.0.0")));
    useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/manifest.json")));

    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::failed);
    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
    // The plain http address is turned down before any connection is made, although the server has
    // a newer build ready.
    EXPECT_TRUE(server.requests().isEmpty());
    DeviceInfo::resetOverride();
}

TEST_F(AppUpdateServiceTest, ManifestOverTlsDecidesAgainstTheRunningBuild)
{
    test::LoopbackHttpServer server(test::LoopbackHttpServer::Scheme::https);
    useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/manifest.json")));
    struct Case {
        QByteArray body;
        AppUpdateManualCheckResult result;
    };
    // The build decides first and the version breaks a tie: 121 wins with the lower 2.9.0, 120
    // wins only with 3.0.1 over the running 3.0.0, and 119 loses even with 9.0.0.
    const Case cases[] = {
        {manifestWith(121, "2.9.0"), AppUpdateManualCheckResult::updateAvailable},
        {manifestWith(120, "3.0.0"), AppUpdateManualCheckResult::upToDate}, // same build: the windows entry is not ours
        {manifestWith(120, "3.0.1"), AppUpdateManualCheckResult::updateAvailable},
        {manifestWith(119, "9.0.0"), AppUpdateManualCheckResult::upToDate},
        // A manifest that came but does not read: not the connection's fault.
        {manifestWith(121, "3.0.0", 0), AppUpdateManualCheckResult::invalidManifest}, // schema
        {R"({"schemaVersion": "1.5", "linux": {}})", AppUpdateManualCheckResult::invalidManifest},
        {R"({"schemaVersion": 1, "windows": {"version": "9", "build": 999, "updateUrl": "https://x"}})",
            AppUpdateManualCheckResult::invalidManifest}, // no linux entry
        {R"({"schemaVersion": 1, "linux": {"version": "9", "build": 999, "updateUrl": "HTTPS://x"}})",
            AppUpdateManualCheckResult::invalidManifest},
        // A version the privileged step would refuse.
        {manifestWith(121, "v2.9.0"), AppUpdateManualCheckResult::invalidManifest},
        {manifestWith(121, "2.9 .0"), AppUpdateManualCheckResult::invalidManifest},
        {"[1]", AppUpdateManualCheckResult::invalidManifest},
        {"   ", AppUpdateManualCheckResult::invalidManifest},
        {"{not json", AppUpdateManualCheckResult::invalidManifest},
    };
    for (const Case &c : cases) {
        // Resets the service for each row, so that no result leans on the row before.
        useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/manifest.json")));
        server.setAnswer(QStringLiteral("/manifest.json"), test::HttpAnswer::json(c.body));
        const AppUpdateManualCheck check = runTask(service().checkForUpdateManual());
        EXPECT_EQ(check.result, c.result) << c.body.toStdString();
        if (c.result == AppUpdateManualCheckResult::updateAvailable) {
            ASSERT_TRUE(check.entry);
            EXPECT_EQ(check.entry->title.forLocale(QStringLiteral("ru")), QStringLiteral("Новая"));
            EXPECT_EQ(service().lastEntry(), check.entry);
        } else if (c.result == AppUpdateManualCheckResult::upToDate) {
            EXPECT_FALSE(service().lastEntry());
            EXPECT_FALSE(runTask(service().openUpdatePage()));
        }
    }
    // The manifest host learns nothing of this client: no identity headers, JSON asked for.
    const QList<test::ReceivedRequest> requests = server.requests();
    // One request for each row: an unreadable manifest is not fetched a second time.
    ASSERT_EQ(requests.size(), int(std::size(cases)));
    for (const test::ReceivedRequest &request : requests) {
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        for (const char *identity : {"X-App-Version", "X-Hwid", "X-Device-Os", "X-Device-Locale", "X-Ver-Os"})
            EXPECT_FALSE(request.hasHeader(identity)) << identity;
    }
    DeviceInfo::resetOverride();
}

TEST_F(AppUpdateServiceTest, WithoutAManifestThePeriodicCheckStaysQuiet)
{
    service().resetForTests(); // the real manifest fetch
    // The config folder exists but holds no secrets file, so there is no manifest address to ask.
    QDir(path(QStringLiteral("assets"))).mkpath(QStringLiteral("config"));
    AppAssets::overrideRoot(path(QString()));
    MobileAppSecrets::resetForTests();
    // Static because the handler below must be a lambda without captures; it is cleared since a
    // static list would keep its lines if the test were repeated.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged.append(text); });

    EXPECT_EQ(runTask(service().checkForUpdate()), std::nullopt);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    // Asked by hand, the user still learns that no check was possible.
    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::notConfigured);
    EXPECT_FALSE(AppUpdateService::updatesConfigured());
    qInstallMessageHandler(previous);
}

TEST_F(AppUpdateServiceTest, AnUnsignedEntryOrABuildWithoutAKeyOffersNothingAndSaysWhy)
{
    test::LoopbackHttpServer server(test::LoopbackHttpServer::Scheme::https);
    static QStringList logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged.append(text); });
    struct Case {
        const char *name;
        bool withKey;
        bool signedEntry;
        AppUpdateManualCheckResult manual;
        const char *says;
        // The unsigned entry is logged by all three checks. The missing key gives 2: once for both
        // periodic checks together and once for the manual one.
        int said; // two periodic checks and a manual one
        // Three checks make three requests when a key is present, and none without one.
        int requests;
    };
    const Case cases[] = {
        {"signed", true, true, AppUpdateManualCheckResult::updateAvailable, "", 0, 3},
        {"unsigned entry", true, false, AppUpdateManualCheckResult::unverifiable,
            "[AppUpdateService] build 121 is not offered: its entry has no publisher signature", 3, 3},
        // Not even asked: nothing it could name would be trusted. The periodic check says so once.
        {"no publisher key", false, true, AppUpdateManualCheckResult::notConfigured,
            "[AppUpdateService] updates are not configured in this build: no publisher key (updatePublicKey)", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list and the server outlive a row, so both are emptied before the counts start
        // again.
        logged.clear();
        server.clearRequests();
        server.setAnswer(
            QStringLiteral("/manifest.json"), test::HttpAnswer::json(manifestWith(121, "3.0.0", 1, c.signedEntry)));
        useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/manifest.json")), c.withKey);
        EXPECT_EQ(AppUpdateService::updatesConfigured(), c.withKey);
        const std::optional<AppUpdatePlatformEntry> offered = runTask(service().checkForUpdate());
        EXPECT_EQ(offered.has_value(), c.manual == AppUpdateManualCheckResult::updateAvailable);
        EXPECT_EQ(runTask(service().checkForUpdate()).has_value(), offered.has_value());
        EXPECT_EQ(runTask(service().checkForUpdateManual()).result, c.manual);
        EXPECT_EQ(server.requests().size(), c.requests);
        if (*c.says) {
            // count matches whole list items, so the message must be equal to the text in the
            // table, not merely contain it.
            EXPECT_EQ(logged.count(QString::fromLatin1(c.says)), c.said) << logged.join(u'\n').toStdString();
        }
    }
    qInstallMessageHandler(previous);
    DeviceInfo::resetOverride();
}

TEST_F(AppUpdateServiceTest, OnlyTheManifestsOwnHostAnswersIt)
{
    test::LoopbackHttpServer server(test::LoopbackHttpServer::Scheme::https);
    // Has a valid newer manifest too, so a redirect that was followed would be seen as an
    // available update and not as a failure.
    test::LoopbackHttpServer other(test::LoopbackHttpServer::Scheme::https);
    other.setAnswer(QStringLiteral("/manifest.json"), test::HttpAnswer::json(manifestWith(121, "3.0.0")));
    server.setAnswer(QStringLiteral("/manifest.json"), test::HttpAnswer::json(manifestWith(121, "3.0.0")));
    server.setAnswer(QStringLiteral("/moved.json"),
        test::HttpAnswer::text({}, 302).withHeader("Location", server.url(QStringLiteral("/manifest.json")).toUtf8()));
    server.setAnswer(QStringLiteral("/elsewhere.json"),
        test::HttpAnswer::text({}, 302).withHeader("Location", other.url(QStringLiteral("/manifest.json")).toUtf8()));

    // Moved on its own host: followed.
    useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/moved.json")));
    EXPECT_EQ(runTask(service().checkForUpdateManual()).result, AppUpdateManualCheckResult::updateAvailable);

    // Sent to another host: refused, and the refusal names it.
    useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/elsewhere.json")));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged.append(text); });
    const AppUpdateManualCheck check = runTask(service().checkForUpdateManual());
    qInstallMessageHandler(previous);
    EXPECT_EQ(check.result, AppUpdateManualCheckResult::failed);
    EXPECT_FALSE(service().lastEntry());
    // The redirect is refused before anything is sent to the other server.
    EXPECT_TRUE(other.requests().isEmpty());
    const QString refusal = QStringLiteral("redirect to another host refused: 127.0.0.1:%1").arg(other.port());
    EXPECT_TRUE(logged.join(u'\n').contains(refusal)) << logged.join(u'\n').toStdString();
    DeviceInfo::resetOverride();
}

TEST_F(AppUpdateServiceTest, AManifestTrickledByteByByteEndsAtTheDeadline)
{
    test::LoopbackHttpServer server(test::LoopbackHttpServer::Scheme::https);
    test::HttpAnswer trickle = test::HttpAnswer::json(manifestWith(121, "3.0.0"));
    // At two seconds a byte, a manifest of more than 200 bytes would need over 400 seconds to
    // arrive.
    trickle.trickleMs = 2000;
    server.setAnswer(QStringLiteral("/manifest.json"), trickle);
    useManifestAt(path(QStringLiteral("manifest")), server.url(QStringLiteral("/manifest.json")));
    // Each byte comes well within the wait for the next: only the whole request's deadline ends it.
    const AppUpdateManualCheck check = runTask(service().checkForUpdateManual(), AppUpdateService::kManifestDeadline + 5s);
    EXPECT_EQ(check.result, AppUpdateManualCheckResult::failed);
    DeviceInfo::resetOverride();
}
