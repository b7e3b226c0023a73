#include "services/app_update_download_service.h"

#include "engine/method_channel.h"
#include "native/app_update_installer.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace mirvo;
using namespace std::chrono_literals;
using test::HttpAnswer;
using test::runTask;
using test::waitUntil;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AppUpdateDownloadTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        for (int i = 0; i < 3072; ++i)
            body.append(char('a' + i % 26));
        service().resetForTests();
        // Short enough to test, generous enough for a loaded machine.
        service().setTimingForTests({.stallTick = 100ms, .stallAfter = 600ms, .retryDelay = 300ms});
        service().setInstallerForTests([this](QString path, QString sha256) -> QCoro::Task<bool> {
            installs.append({path, sha256});
            co_return bool(installAnswer);
        });
        QObject::connect(&service(), &AppUpdateDownloadService::changed, &watcher, [this] {
            phases.append(service().phase());
            if (attempts.isEmpty() || attempts.last() != service().resumeAttempt())
                attempts.append(service().resumeAttempt());
        });
        server.setAnswer(QStringLiteral("/pkg.deb"), HttpAnswer::text(body));
    }
    void TearDown() override
    {
        QObject::disconnect(&service(), nullptr, &watcher, nullptr);
        runTask(service().cancel());
        service().resetForTests();
        TempDirFixture::TearDown();
    }
    static AppUpdateDownloadService &service() { return AppUpdateDownloadService::instance(); }

    AppUpdatePlatformEntry entry(const QByteArray &published) const
    {
        return {.version = QStringLiteral("2.4.1"), .build = 317, .updateUrl = QStringLiteral("https://mirvo.example/u"),
            .downloadUrl = server.url(QStringLiteral("/pkg.deb")),
            .sha256 = QString::fromLatin1(QCryptographicHash::hash(published, QCryptographicHash::Sha256).toHex())};
    }
    // Starts without waiting; the task is kept until the test ends.
    void startDetached(const AppUpdatePlatformEntry &e) { running = std::make_unique<QCoro::Task<void>>(service().start(e)); }
    QString expectedPath() const { return folders().applicationSupport + QStringLiteral("/app_updates/MirvoVPN_2.4.1+00317.deb"); }

    test::LoopbackHttpServer server {test::LoopbackHttpServer::Scheme::https};
    QByteArray body;
    QObject watcher;
    QList<AppUpdateDownloadPhase> phases;
    QList<int> attempts;
    QList<QPair<QString, QString>> installs;
    bool installAnswer = true;
    std::unique_ptr<QCoro::Task<void>> running;
};

} // namespace

TEST_F(AppUpdateDownloadTest, DownloadsVerifiesAndHandsThePackageOver)
{
    EXPECT_FALSE(runTask(service().installDownloaded())); // nothing downloaded yet
    EXPECT_TRUE(installs.isEmpty());

    runTask(service().start(entry(body)));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::completed);
    EXPECT_EQ(service().savePath(), expectedPath());
    EXPECT_EQ(readFile(expectedPath()), body);
    EXPECT_EQ(service().progress(), 1.0);
    EXPECT_EQ(service().totalBytes(), body.size());
    const test::ReceivedRequest request = server.requests().constLast();
    EXPECT_EQ(request.header("Accept-Encoding"), QByteArray("identity"));
    EXPECT_FALSE(request.hasHeader("X-App-Version"));
    EXPECT_FALSE(request.hasHeader("Range"));

    // Refused by the runner: the program keeps running and says why.
    installAnswer = false;
    EXPECT_FALSE(runTask(service().installDownloaded()));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().error(), QStringLiteral("install_failed"));
    EXPECT_FALSE(runTask(service().installDownloaded())); // only from `completed`

    runTask(service().start(entry(body)));
    installAnswer = true;
    EXPECT_TRUE(runTask(service().installDownloaded()));
    EXPECT_TRUE(service().installing());
    ASSERT_EQ(installs.size(), 2);
    EXPECT_EQ(installs.last(), qMakePair(expectedPath(), entry(body).sha256));
}

TEST_F(AppUpdateDownloadTest, APackageOfAnotherDigestOrNoneIsNotKept)
{
    runTask(service().start(entry("something else")));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().error(), QStringLiteral("checksum_mismatch"));
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(runTask(service().installDownloaded()));

    server.setAnswer(QStringLiteral("/pkg.deb"), HttpAnswer::text(QByteArray()));
    runTask(service().start(entry(QByteArray())));
    EXPECT_EQ(service().error(), QStringLiteral("empty_file"));

    // No checksum published, or no address at all: nothing is downloaded and nothing changes.
    const int before = server.requests().size();
    AppUpdatePlatformEntry unsigned_ = entry(body);
    unsigned_.sha256.clear();
    runTask(service().start(unsigned_));
    EXPECT_EQ(service().error(), QStringLiteral("no_download_url"));
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::failed);
    EXPECT_EQ(service().entry(), entry(QByteArray())); // the entry of the last run stays
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(installs.isEmpty());
}

TEST_F(AppUpdateDownloadTest, PauseAndResumeContinueFromTheFileOnDisk)
{
    // The transfer sits still while paused by hand: no stall may come first.
    service().setTimingForTests({.stallTick = 100ms, .stallAfter = 20s, .retryDelay = 300ms});
    for (const bool serverHonoursRange : {true, false}) {
        SCOPED_TRACE(serverHonoursRange);
        HttpAnswer first = HttpAnswer::text(body);
        first.stallAfterBytes = 1536;
        HttpAnswer rest = HttpAnswer::text(body);
        rest.honourRange = serverHonoursRange;
        server.setAnswers(QStringLiteral("/pkg.deb"), {first, rest});
        server.clearRequests();

        startDetached(entry(body));
        ASSERT_TRUE(waitUntil([] { return service().receivedBytes() == 1536; }));
        EXPECT_EQ(service().progress(), 0.5);
        service().pause();
        ASSERT_TRUE(waitUntil([] { return service().phase() == AppUpdateDownloadPhase::paused; }));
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
    EXPECT_EQ(attempts, QList<int>({0, 1, 2, 0}));
    const QList<test::ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=100-"));
}

TEST_F(AppUpdateDownloadTest, CancelDeletesTheFileAndEndsTheRetryWait)
{
    service().setTimingForTests({.stallTick = 100ms, .stallAfter = 600ms, .retryDelay = 2000ms});
    HttpAnswer silent = HttpAnswer::text(body);
    silent.stallAfterBytes = 100;
    server.setAnswer(QStringLiteral("/pkg.deb"), silent);

    startDetached(entry(body));
    ASSERT_TRUE(waitUntil([] { return service().resumeAttempt() == 1; }));
    ASSERT_TRUE(QFile::exists(expectedPath()));
    phases.clear();
    runTask(service().cancel());
    EXPECT_EQ(phases, QList<AppUpdateDownloadPhase>({AppUpdateDownloadPhase::idle, AppUpdateDownloadPhase::cancelled,
                          AppUpdateDownloadPhase::idle}));
    EXPECT_FALSE(QFile::exists(expectedPath()));
    EXPECT_FALSE(service().entry());
    EXPECT_FALSE(service().savePath());
    EXPECT_FALSE(service().error());
    test::spinEventLoop(2500ms);
    EXPECT_EQ(server.requests().size(), 1); // no attempt after the wait
    EXPECT_EQ(service().phase(), AppUpdateDownloadPhase::idle);
}

TEST(AppUpdateInstaller, AsksTheRunnerWithTheTrimmedPathAndTakesOnlyTrue)
{
    MethodChannel runner(QString::fromLatin1(AppUpdateInstaller::kChannelName), BinaryMessenger::platform());
    QList<QVariant> calls;
    QVariant answer = true;
    runner.setMethodCallHandler([&](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        calls.append(call.arguments);
        if (answer.toString() == QStringLiteral("error"))
            result->error(QStringLiteral("bad_args"), QStringLiteral("path required"));
        else
            result->success(answer);
    });
    EXPECT_FALSE(runTask(AppUpdateInstaller::install(QStringLiteral("   "), QStringLiteral("ab"))));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(runTask(AppUpdateInstaller::install(QStringLiteral(" /u/a.deb "), QStringLiteral("ab"))));
    EXPECT_EQ(calls.value(0), QVariant(QVariantMap {{QStringLiteral("path"), QStringLiteral("/u/a.deb")},
                                  {QStringLiteral("sha256"), QStringLiteral("ab")}}));
    for (const QVariant &refusal : {QVariant(false), QVariant(1), QVariant(QStringLiteral("true")), QVariant(QStringLiteral("error"))}) {
        answer = refusal;
        EXPECT_FALSE(runTask(AppUpdateInstaller::install(QStringLiteral("/u/a.deb"), QStringLiteral("ab"))))
            << refusal.toString().toStdString();
    }
    runner.setMethodCallHandler(nullptr);
}
