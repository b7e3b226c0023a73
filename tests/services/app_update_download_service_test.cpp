/*
 * Drives an application update from its published entry to the installed package, against a local
 * HTTPS server and an installer that only records what it is handed. The fixture signs a small
 * body with a key placed in the app's folder; the tests then vary the answer, digest, signature,
 * file on disk or timing. Results are read from the service's phase and error, the saved file, the
 * server's request list and the recorded hand-overs. The service is one instance for the whole
 * process, so it is reset around each test. The last test leaves it out and checks the installer's
 * channel call itself.
 */
#include "services/app_update_download_service.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"
#include "engine/method_channel.h"
#include "engine/platform_exception.h"
#include "native/app_update_installer.h"
#include "data/settings_store.h"
#include "services/app_update_service.h"
#include "ui/app_update41.h"

#include "support/child_run.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/update_signing_key.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace mirvo;
using namespace std::chrono_literals;
using test::HttpAnswer;
using test::runTask;
using test::waitUntil;

namespace {

// A file that cannot be opened reads as empty, so a missing file looks like an empty one here;
// where absence matters, the tests ask QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test a freshly reset service, a package body served at /pkg.deb and an installer that
// reports success until the test changes installAnswer.
class AppUpdateDownloadTest : public test::TempDirFixture {
protected:
    // The reset comes before the timing and the installer are set, so that it cannot undo them.
    // The base set-up runs first because the folders used below come from it.
    void SetUp() override
    {
        TempDirFixture::SetUp();
        // 3072 bytes, so a transfer held at 1536 is exactly half done and progress can be compared
        // with 0.5. The running alphabet makes a shifted or repeated piece visible in a
        // comparison.
        for (int i = 0; i < 3072; ++i)
            body.append(char('a' + i % 26));
        service().resetForTests();
        // Short enough to test, generous enough for a loaded machine.
        service().setTimingForTests({.stallTick = 100ms, .stallAfter = 600ms, .retryDelay = 300ms});
        // The call is recorded before the answer is given, so refused hand-overs are counted too.
        // The lambda uses the fixture's members, which is why TearDown resets the service while
        // they still exist.
        service().setInstallerForTests(
            [this](QString path, AppUpdatePlatformEntry published) -> QCoro::Task<AppUpdateInstallOutcome> {
                installs.append({path, published.sha256});
                signatures.append(published.signature);
                const AppUpdateInstallOutcome answer = installAnswer; // a copy: co_return moves from what it names
                co_return answer;
            });
        // Without an installed key a start ends in "no_update_key" before any request, as the end
        // of OnlyAPackageSignedWithTheInstalledKeyIsKept shows.
        key.installAt(path(QStringLiteral("app")));
        // phases gets an entry for every notification, repeats included, while attempts gets one
        // only when the number changes: notifications with 0, 0, 1, 1, 2, 0 leave {0, 1, 2, 0}.
        QObject::connect(&service(), &AppUpdateDownloadService::changed, &watcher, [this] {
            phases.append(service().phase());
            if (attempts.isEmpty() || attempts.last() != service().resumeAttempt())
                attempts.append(service().resumeAttempt());
        });
        server.setAnswer(QStringLiteral("/pkg.deb"), HttpAnswer::text(body));
    }
    // The watcher is cut off first, so the notifications of the cancel reach neither the lists nor
    // a lambda whose captured locals are gone. The cancel is then run to its end before the reset,
    // so that no transfer is carried into the next test.
    void TearDown() override
    {
        QObject::disconnect(&service(), nullptr, &watcher, nullptr);
        runTask(service().cancel());
        service().resetForTests();
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        TempDirFixture::TearDown();
    }
    static AppUpdateDownloadService &service() { return AppUpdateDownloadService::instance(); }

    // Digest and signature are made from the bytes passed in, while the server goes on sending
    // whatever answer is set. Passing anything but the served bytes therefore describes a package
    // that the download cannot match.
    AppUpdatePlatformEntry entry(const QByteArray &published) const
    {
        return {.version = QStringLiteral("2.4.1"), .build = 317, .updateUrl = QStringLiteral("https://mirvo.example/u"),
            .downloadUrl = server.url(QStringLiteral("/pkg.deb")),
            .sha256 = QString::fromLatin1(QCryptographicHash::hash(published, QCryptographicHash::Sha256).toHex()),
            .signature = key.sign(published)};
    }
    // Starts without waiting; the task is kept until the test ends.
    void startDetached(const AppUpdatePlatformEntry &e) { running = std::make_unique<QCoro::Task<void>>(service().start(e)); }
    // The name carries version and build, the build with leading zeros: 317 appears as 00317. It
    // has to change together with the values in entry().
    QString expectedPath() const { return folders().applicationSupport + QStringLiteral("/app_updates/MirvoVPN_2.4.1+00317.deb"); }

    test::LoopbackHttpServer server {test::LoopbackHttpServer::Scheme::https};
    QByteArray body;
    // Context object of the connections, those made inside a test included, so that a single
    // disconnect in TearDown removes them together.
    QObject watcher;
    QList<AppUpdateDownloadPhase> phases;
    QList<int> attempts;
    test::UpdateSigningKey key;
    QList<QPair<QString, QString>> installs;
    QStringList signatures;
    // Read at the moment of each hand-over, so a test can change it between two installs of the
    // same package.
    AppUpdateInstallOutcome installAnswer {.installed = true};
    std::unique_ptr<QCoro::Task<void>> running;
};

} // namespace

// One download serves three hand-overs: a failed, a refused and a successful one. The request
// count of 1 at the end proves that neither failure fetched the package again.
TEST_F(AppUpdateDownloadTest, DownloadsVerifiesAndHandsThePackageOver)
{
    // With no package at hand the call answers false by itself and the installer is not reached.
    EXPECT_FALSE(runTask(service().installDownloaded())); // nothing downloaded yet
    EXPECT_TRUE(installs.isEmpty());

    runTask(service().start(entry(body)));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::completed);
    EXPECT_EQ(service().savePath(), expectedPath());
    EXPECT_EQ(readFile(expectedPath()), body);
    EXPECT_EQ(service().progress(), 1.0);
    EXPECT_EQ(service().totalBytes(), body.size());
    const test::ReceivedRequest request = server.requests().constLast();
    // Without content coding the received bytes are the package itself, so sizes, range offsets
    // and the digest refer to the same data.
    EXPECT_EQ(request.header("Accept-Encoding"), QByteArray("identity"));
    EXPECT_FALSE(request.hasHeader("X-App-Version"));
    EXPECT_FALSE(request.hasHeader("Range"));

    // Refused or failed in the package manager: the program keeps running and says why, and the
    // verified package stays to be installed again.
    installAnswer = {.error = QStringLiteral("install_failed"), .detail = QStringLiteral("E: Sub-process /usr/bin/dpkg returned an error code (1)")};
    EXPECT_FALSE(runTask(service().installDownloaded()));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().error(), QStringLiteral("install_failed"));
    EXPECT_EQ(service().errorDetail(), installAnswer.detail);
    EXPECT_FALSE(service().installing());
    EXPECT_TRUE(service().canInstall());
    installAnswer = {.error = QStringLiteral("install_refused")};
    EXPECT_FALSE(runTask(service().installDownloaded())); // again, without a download
    EXPECT_EQ(service().error(), QStringLiteral("install_refused"));
    EXPECT_EQ(readFile(expectedPath()), body);

    installAnswer = {.installed = true};
    EXPECT_TRUE(runTask(service().installDownloaded()));
    // After a success installing() stays true, whereas the failure above had set it back to false.
    EXPECT_TRUE(service().installing());
    EXPECT_EQ(server.requests().size(), 1);
    // The failed, the refused and the successful one; the call made before the download does not
    // count.
    ASSERT_EQ(installs.size(), 3);
    EXPECT_EQ(installs.last(), qMakePair(expectedPath(), entry(body).sha256));
    EXPECT_EQ(signatures.last(), key.sign(body));
    // Installed: the package has served.
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(service().canInstall());
}

// A file the step refuses is not kept. Where the step refused the published package itself
// (signed and intact, but not this program's at that version, not newer, another architecture),
// the same package would be refused again: no Retry downloads it, and no check offers its entry
// again, in this run or the next, until the manifest publishes another package. A file that
// changed after the app's check is downloaded again.
TEST_F(AppUpdateDownloadTest, APackageThePrivilegedStepRefusesIsNotKept)
{
    // A second process-wide service, which the fixture does not reset; the test does so itself
    // here and at its end.
    AppUpdateService &updates = AppUpdateService::instance();
    updates.resetForTests();
    // The fetch below reads this variable at each check, so assigning to it is how the test
    // publishes another manifest entry.
    std::optional<AppUpdatePlatformEntry> published;
    updates.setFetchForTests([&published]() -> QCoro::Task<std::optional<AppUpdatePlatformEntry>> {
        std::optional<AppUpdatePlatformEntry> answer = published; // a copy: co_return moves from what it names
        co_return answer;
    });
    struct Case {
        const char *refusal;
        bool offeredAgain;
    };
    const Case cases[] = {
        {"checksum_mismatch", true},
        {"signature_mismatch", true},
        {"package_mismatch", false},
        {"package_not_newer", false},
        {"package_wrong_architecture", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusal);
        // A refusal remembered from the previous case would keep the same entry from being offered
        // at the check below.
        SettingsStore::instance().remove(QStringLiteral("app_update_refused_release_v1"));
        published = entry(body);
        ASSERT_EQ(runTask(updates.checkForUpdate()), published);
        runTask(service().start(*published));
        ASSERT_TRUE(service().canInstall());
        installAnswer = {.error = QString::fromLatin1(c.refusal), .detail = QStringLiteral("E: refused")};
        EXPECT_FALSE(runTask(service().installDownloaded()));
        EXPECT_EQ(service().error(), QString::fromLatin1(c.refusal));
        EXPECT_FALSE(service().canInstall());
        EXPECT_FALSE(QFile::exists(expectedPath()));
        // The refused file is gone, so a second try has nothing to hand over and fails as well.
        EXPECT_FALSE(runTask(service().installDownloaded()));
        // Retry has to agree with the checks: possible after "checksum_mismatch", where a new
        // download can help, but not after "package_not_newer", where it would bring the same
        // package.
        EXPECT_EQ(AppUpdate41::instance().canRetry(), c.offeredAgain);

        SettingsStore::instance().reload(); // as at the next start
        EXPECT_EQ(runTask(updates.checkForUpdate()).has_value(), c.offeredAgain);
        const AppUpdateManualCheck manual = runTask(updates.checkForUpdateManual());
        // A manual check tells a refused release from an available one and names the reason: after
        // "package_mismatch" it gives the result refused with that same code, after
        // "signature_mismatch" updateAvailable with an empty one.
        EXPECT_EQ(manual.result,
            c.offeredAgain ? AppUpdateManualCheckResult::updateAvailable : AppUpdateManualCheckResult::refused);
        EXPECT_EQ(manual.refusal, c.offeredAgain ? QString() : QString::fromLatin1(c.refusal));
        // Another package of the same version and build (a corrected one) is offered.
        published->sha256 = QString(64, u'0');
        // Only the digest has changed, so the remembered refusal must not go by version and build
        // alone.
        EXPECT_EQ(runTask(updates.checkForUpdate()), published);
    }
    updates.resetForTests();
}

// The verified package replaced by a link (or by other bytes) before Install: it is not handed
// over, where it would fail the same way at every try; it goes and is downloaded again.
TEST_F(AppUpdateDownloadTest, APackageReplacedAfterItsCheckIsDownloadedAgain)
{
    runTask(service().start(entry(body)));
    ASSERT_TRUE(service().canInstall());
    const QString elsewhere = path(QStringLiteral("elsewhere.deb"));
    // The verified bytes are moved aside and linked back, so reading through the link still gives
    // the right digest. Only the link itself can give the replacement away.
    ASSERT_TRUE(QFile::rename(expectedPath(), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, expectedPath()));

    EXPECT_FALSE(runTask(service().installDownloaded()));
    EXPECT_TRUE(installs.isEmpty());
    // installDownloaded has answered false, but the new download it set off may still be running,
    // so its end is waited for. Together with the first download this makes the two requests
    // counted below.
    ASSERT_TRUE(test::waitUntil([] { return service().phase() == AppUpdateDownloadPhase::completed; }, 30s));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(QFileInfo(expectedPath()).isSymLink());
    EXPECT_EQ(readFile(elsewhere), body) << "the link's target is left alone";
    EXPECT_TRUE(runTask(service().installDownloaded()));
    ASSERT_EQ(installs.size(), 1);
    EXPECT_EQ(installs.first().first, expectedPath());
}

TEST_F(AppUpdateDownloadTest, APackageOfAnotherDigestOrNoneIsNotKept)
{
    // The server still sends body, which fits neither the digest nor the signature of "something
    // else". The expected error shows that the digest is judged first.
    runTask(service().start(entry("something else")));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().error(), QStringLiteral("checksum_mismatch"));
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(runTask(service().installDownloaded()));

    server.setAnswer(QStringLiteral("/pkg.deb"), HttpAnswer::text(QByteArray()));
    // The digest is that of zero bytes and so matches the answer; an empty package is refused all
    // the same, with an error of its own.
    runTask(service().start(entry(QByteArray())));
    EXPECT_EQ(service().error(), QStringLiteral("empty_file"));

    // No checksum published, or no address at all: nothing is downloaded and nothing changes.
    const int before = server.requests().size();
    AppUpdatePlatformEntry unsigned_ = entry(body);
    // The address and the signature stay in place, yet the missing digest is reported with the
    // same "no_download_url" as a missing address.
    unsigned_.sha256.clear();
    runTask(service().start(unsigned_));
    EXPECT_EQ(service().error(), QStringLiteral("no_download_url"));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().entry(), entry(QByteArray())); // the entry of the last run stays
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(installs.isEmpty());
}

// The digest fits the served body in every case, so the signature alone decides. The signed case
// comes last and leaves a finished package behind for the check without a key.
TEST_F(AppUpdateDownloadTest, OnlyAPackageSignedWithTheInstalledKeyIsKept)
{
    const test::UpdateSigningKey stranger;
    struct Case {
        const char *name;
        QString signature;
        QString error;
        // False where the signature is absent or not readable as base64, which is found before any
        // request. A well-formed signature can be judged only against the received file, so those
        // cases cost one request.
        bool downloaded;
    };
    const Case cases[] = {
        // Nothing that could not be installed is downloaded.
        {"unsigned", QString(), QStringLiteral("signature_missing"), false},
        {"not base64", QStringLiteral("not a signature"), QStringLiteral("signature_missing"), false},
        {"another key", stranger.sign(body), QStringLiteral("signature_mismatch"), true},
        {"another file", key.sign(body + "!"), QStringLiteral("signature_mismatch"), true},
        {"signed", key.sign(body), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppUpdatePlatformEntry published = entry(body);
        published.signature = c.signature;
        const int before = server.requests().size();
        runTask(service().start(published));
        // One request at most per case: a wrong signature is final and is not retried like a
        // stall.
        EXPECT_EQ(server.requests().size(), before + (c.downloaded ? 1 : 0));
        if (c.error.isEmpty()) {
            EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::completed);
            EXPECT_EQ(readFile(expectedPath()), body);
            continue;
        }
        EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
        EXPECT_EQ(service().error(), c.error);
        EXPECT_FALSE(QFile::exists(expectedPath()));
        EXPECT_FALSE(runTask(service().installDownloaded()));
    }
    EXPECT_TRUE(installs.isEmpty());

    // A build without a publisher key trusts nothing, and downloads nothing.
    QFile::remove(path(QStringLiteral("app/assets/config/mobile_app_secrets.json")));
    const int before = server.requests().size();
    runTask(service().start(entry(body)));
    // The downloads above already used the key, so its removal takes effect only if the start
    // reads it afresh.
    EXPECT_EQ(service().error(), QStringLiteral("no_update_key"));
    EXPECT_EQ(server.requests().size(), before);
    // The signed case had left a verified package at this path. A start that is turned down for
    // want of a key must not leave that one there to be installed.
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(service().canInstall());
}

// Covers both ways past the cap of 262144 bytes: a body of 307200 bytes, and an endless chunked
// one that gives no length, so only counting the received bytes can stop it.
TEST_F(AppUpdateDownloadTest, AnEndlessBodyStopsAtTheCapAndLeavesNoFile)
{
    service().setMaxPackageBytesForTests(256 * 1024);
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced);
        HttpAnswer endless;
        endless.endlessChunked = !announced;
        endless.body = announced ? QByteArray(300 * 1024, 'x') : QByteArray();
        server.setAnswer(QStringLiteral("/pkg.deb"), endless);
        runTask(service().start(entry(body)));
        EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
        EXPECT_EQ(service().error(), QStringLiteral("download_too_large"));
        EXPECT_FALSE(QFile::exists(expectedPath()));
    }
}

// The test runs itself a second time as a child process: the parent prepares the mount and starts
// the child, and the child does the download on the small disk.
TEST_F(AppUpdateDownloadTest, AFullDiskSaysSoAndLeavesNoFile)
{
    if (test::childAction() == QStringLiteral("small disk")) {
        // Here the temporary folder, and so the application-support folder, is a 512 KiB disk.
        // Only the disk may end this download: a busy machine that delivers nothing for a while
        // must not make it a stall instead.
        service().setTimingForTests({.stallTick = 1h, .stallAfter = 1h, .retryDelay = 300ms});
        // 1048576 bytes, twice the size of the disk. The entry is made from the same bytes, so
        // digest and signature give no other reason to fail.
        const QByteArray large(1 << 20, 'x');
        server.setAnswer(QStringLiteral("/pkg.deb"), HttpAnswer::text(large));
        runTask(service().start(entry(large)));
        EXPECT_EQ(service().error(), QStringLiteral("disk_full"));
        EXPECT_FALSE(QFile::exists(expectedPath()));
        return;
    }
    // A child started with some other action must stop here, or it would go on to start a child of
    // its own.
    if (!test::childAction().isEmpty())
        GTEST_SKIP();
    if (geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own needs a mount namespace";
    const QString disk = path(QStringLiteral("small_disk"));
    QDir().mkpath(disk);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), disk);
    // unshare gives the child a mount namespace of its own, and private propagation keeps the
    // tmpfs from appearing in the parent's. The shell mounts it over TMPDIR and then replaces
    // itself with the test program through exec "$0" "$@", so the exit code read below is that of
    // the test run.
    const test::ChildOutcome outcome = test::runChildTest(QStringLiteral("AppUpdateDownloadTest.AFullDiskSaysSoAndLeavesNoFile"),
        QStringLiteral("small disk"), environment,
        {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("mount -t tmpfs -o size=512k none \"$TMPDIR\" && exec \"$0\" \"$@\"")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString() << outcome.errors.toStdString();
    // A run that skipped its test or matched none also exits with 0, so the summary has to name
    // one passed test.
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << outcome.output.toStdString();
}

TEST_F(AppUpdateDownloadTest, AFolderLinkPlantedInPlaceOfTheUpdateFolderIsNotFollowed)
{
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, folders().applicationSupport + QStringLiteral("/app_updates")));
    runTask(service().start(entry(body)));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    // The start has to fail before anything is written through the link; even a partial file in
    // the target would show here.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(AppUpdateDownloadTest, PauseAndResumeContinueFromTheFileOnDisk)
{
    // The transfer sits still while paused by hand: no stall may come first.
    service().setTimingForTests({.stallTick = 100ms, .stallAfter = 20s, .retryDelay = 300ms});
    // With false the second answer is the whole body again although a range was asked for. The
    // service then has to start the file over: appending would leave 1536 + 3072 = 4608 bytes.
    for (const bool serverHonoursRange : {true, false}) {
        SCOPED_TRACE(serverHonoursRange);
        HttpAnswer first = HttpAnswer::text(body);
        first.stallAfterBytes = 1536;
        HttpAnswer rest = HttpAnswer::text(body);
        rest.honourRange = serverHonoursRange;
        // Answers are used in order, the held one for the start and the full one for the resume.
        server.setAnswers(QStringLiteral("/pkg.deb"), {first, rest});
        server.clearRequests();

        // The server holds the transfer at half, so awaiting the start here would block before the
        // pause is reached.
        startDetached(entry(body));
        ASSERT_TRUE(waitUntil([] { return service().receivedBytes() == 1536; }));
        EXPECT_EQ(service().progress(), 0.5);
        service().pause();
        ASSERT_TRUE(waitUntil([] { return service().phase() == AppUpdateDownloadPhase::paused; }));
        // Pausing keeps the partial file, and its size is the offset of the next request: 1536
        // bytes on disk become "bytes=1536-".
        EXPECT_EQ(readFile(expectedPath()), body.left(1536));

        runTask(service().resume());
        EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::completed);
        EXPECT_EQ(readFile(expectedPath()), body); // the body once, whether the range was honoured or not
        const QList<test::ReceivedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests.last().header("Range"), QByteArray("bytes=1536-"));
    }
}

TEST_F(AppUpdateDownloadTest, TwoStallsAreRetriedAndTheThirdFails)
{
    HttpAnswer silent = HttpAnswer::text(body);
    silent.stallAfterBytes = 100;
    server.setAnswer(QStringLiteral("/pkg.deb"), silent);

    runTask(service().start(entry(body)));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().error(), QStringLiteral("download_stalled"));
    // The first try, two retries, and back to 0 once the service gives up. This matches the three
    // requests below, of which the second continues after the 100 bytes already received.
    EXPECT_EQ(attempts, QList<int>({0, 1, 2, 0}));
    const QList<test::ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=100-"));
    EXPECT_FALSE(QFile::exists(expectedPath())); // nothing continues from it
}

TEST_F(AppUpdateDownloadTest, ATrickleIsAStallToo)
{
    // Something arrives every 50 ms, so a watch for mere silence over 600 ms would not fire.
    // stallBelowBytes makes too little data, here less than 1024 bytes, count as a stall too.
    service().setTimingForTests({.stallTick = 100ms, .stallAfter = 600ms, .stallBelowBytes = 1024, .retryDelay = 100ms});
    HttpAnswer trickle = HttpAnswer::text(body);
    trickle.trickleMs = 50;
    server.setAnswer(QStringLiteral("/pkg.deb"), trickle);

    runTask(service().start(entry(body)));
    EXPECT_EQ(service().error(), QStringLiteral("download_stalled"));
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(QFile::exists(expectedPath()));
}

TEST_F(AppUpdateDownloadTest, ABodyCompletingAsTheStallWatchFiresIsComplete)
{
    // Every tick finds a stall, and only the one fired here ticks.
    service().setTimingForTests({.stallTick = 1h, .stallAfter = 0ms, .stallBelowBytes = 1 << 30, .retryDelay = 300ms});
    bool fired = false;
    // The tick is fired from within the notification that the last byte has arrived, while the
    // phase is still downloading. fired is set before the tick, since a notification sent during
    // it would otherwise enter this branch again.
    QObject::connect(&service(), &AppUpdateDownloadService::changed, &watcher, [&] {
        if (!fired && service().phase() == AppUpdateDownloadPhase::downloading
            && service().receivedBytes() == body.size()) {
            fired = true;
            service().stallWatchTickForTests();
        }
    });
    runTask(service().start(entry(body)));
    // Without this the test would also pass when the moment it is about had not occurred.
    EXPECT_TRUE(fired);
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::completed);
    EXPECT_EQ(readFile(expectedPath()), body);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(attempts, QList<int>({0}));
}

TEST_F(AppUpdateDownloadTest, CancelDeletesTheFileAndEndsTheRetryWait)
{
    // The long retry delay leaves time for the cancel to fall into the wait between two attempts.
    service().setTimingForTests({.stallTick = 100ms, .stallAfter = 600ms, .retryDelay = 2000ms});
    HttpAnswer silent = HttpAnswer::text(body);
    silent.stallAfterBytes = 100;
    server.setAnswer(QStringLiteral("/pkg.deb"), silent);

    startDetached(entry(body));
    ASSERT_TRUE(waitUntil([] { return service().resumeAttempt() == 1; }));
    // During the wait the partial file is still there for the retry to continue from, so its
    // absence further down is the work of the cancel.
    ASSERT_TRUE(QFile::exists(expectedPath()));
    // Drops what the start has reported, so that the list compared below holds the cancel's own
    // notifications.
    phases.clear();
    runTask(service().cancel());
    EXPECT_EQ(phases, QList<AppUpdateDownloadPhase>({AppUpdateDownloadPhase::idle, AppUpdateDownloadPhase::cancelled,
                          AppUpdateDownloadPhase::idle}));
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(service().entry());
    EXPECT_FALSE(service().savePath());
    EXPECT_FALSE(service().error());
    // Longer than the retry delay of 2000 ms: a wait that had survived the cancel would have sent
    // its request by now.
    test::spinEventLoop(2500ms);
    EXPECT_EQ(server.requests().size(), 1); // no attempt after the wait
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::idle);
}

// The test plays the runner's side of the channel: a handler under the installer's channel name
// records the arguments and gives the reply chosen through answer.
TEST(AppUpdateInstaller, AsksTheRunnerWithTheTrimmedPathAndTakesOnlyTrue)
{
    MethodChannel runner(QString::fromLatin1(AppUpdateInstaller::kChannelName), BinaryMessenger::platform());
    QList<QVariant> calls;
    // The texts "refused" and "apt" select an error reply; any other value is returned as the
    // success result with its type unchanged.
    QVariant answer = true;
    runner.setMethodCallHandler([&](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        calls.append(call.arguments);
        if (answer.toString() == QStringLiteral("refused"))
            result->error(QStringLiteral("install_refused"), QStringLiteral("the administrator password was not given"));
        else if (answer.toString() == QStringLiteral("apt"))
            result->error(QStringLiteral("install_failed"), QStringLiteral("E: Broken packages"));
        else
            result->success(answer);
    });
    const AppUpdatePlatformEntry published {.version = QStringLiteral("2.4.1"),
        .build = 317,
        .sha256 = QStringLiteral("ab"),
        .signature = QStringLiteral("c2ln")};
    const auto install
        = [&](const char *path) { return runTask(AppUpdateInstaller::install(QString::fromLatin1(path), published)); };
    // A path of blanks is empty after trimming and is turned down before the runner is asked.
    EXPECT_FALSE(install("   ").installed);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(install(" /u/a.deb ").installed);
    // The whole map is compared, so a missing, renamed or additional argument fails, and the path
    // must arrive without its blanks.
    EXPECT_EQ(calls.value(0),
        QVariant(QVariantMap {{QStringLiteral("path"), QStringLiteral("/u/a.deb")},
            {QStringLiteral("sha256"), QStringLiteral("ab")}, {QStringLiteral("signature"), QStringLiteral("c2ln")},
            {QStringLiteral("version"), QStringLiteral("2.4.1")}, {QStringLiteral("build"), 317}}));
    // 1 and the text "true" would both convert to true in a QVariant, so the installer has to look
    // at the type as well as the value.
    for (const QVariant &refusal : {QVariant(false), QVariant(1), QVariant(QStringLiteral("true"))}) {
        answer = refusal;
        const AppUpdateInstallOutcome outcome = install("/u/a.deb");
        EXPECT_FALSE(outcome.installed) << refusal.toString().toStdString();
        EXPECT_EQ(outcome.error, QStringLiteral("install_failed"));
    }
    answer = QStringLiteral("refused");
    EXPECT_EQ(install("/u/a.deb").error, QStringLiteral("install_refused"));
    answer = QStringLiteral("apt");
    const AppUpdateInstallOutcome failed = install("/u/a.deb");
    EXPECT_EQ(failed.error, QStringLiteral("install_failed"));
    EXPECT_EQ(failed.detail, QStringLiteral("E: Broken packages"));
    // The handler refers to local variables while the platform messenger outlives the test, so it
    // is removed before they go.
    runner.setMethodCallHandler(nullptr);
}
