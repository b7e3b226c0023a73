#include "features/v41/shell/ui41_host.h"
#include "runner/app_update_handler.h"
#include "services/app_update_download_service.h"
#include "services/app_update_service.h"
#include "ui/app_update41.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/update_signing_key.h"

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

class AppUpdateInstallTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        AppUpdateDownloadService::instance().resetForTests();
        AppUpdateService::instance().resetForTests();
        // Counts the exit instead of ending the test process. It captures the fixture, so TearDown
        // has to take it out again.
        AppUpdate41::instance().setRequestExitForTests([this]() -> QCoro::Task<void> {
            ++exits;
            co_return;
        });
        // The package manager stand-in records its arguments, says what it is given and ends
        // with the given status.
        record = path(QStringLiteral("install_calls"));
        recorder = path(QStringLiteral("record_install.sh"));
        QFile script(recorder);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // "$*" joins the arguments into one line and >> appends it, so the record holds one line
        // per run. With no output file the script says nothing, and with no status file it ends
        // with 0: a test that sets neither gets a successful install.
        script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(record) + "'\ncat '"
            + QFile::encodeName(path(QStringLiteral("output"))) + "' 2>/dev/null\nexit $(cat '"
            + QFile::encodeName(path(QStringLiteral("status"))) + "' 2>/dev/null || echo 0)\n");
        // Closing flushes QFile's buffer; run earlier, the script could still be empty or cut
        // short.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        started = path(QStringLiteral("started"));
        QFile restart(path(QStringLiteral("new_version.sh")));
        ASSERT_TRUE(restart.open(QIODevice::WriteOnly));
        restart.write("#!/bin/sh\necho started > '" + QFile::encodeName(started) + "'\n");
        restart.close();
        restart.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        key.installAt(path(QStringLiteral("app")));
        // The bytes count 0 to 250 over and over, 16 full rounds and 80 bytes more. They include
        // zeros and values above 127, so code that took the package for text would spoil its
        // digest.
        for (int i = 0; i < 4096; ++i)
            package.append(char(i % 251));
        server.setAnswer(QStringLiteral("/pkg.deb"), test::HttpAnswer::text(package));
    }
    void TearDown() override
    {
        if (AppUpdate41::instance().dialogOpen())
            AppUpdate41::instance().cancel();
        // The resets below wait for the dialog to be gone; with none open this returns at once.
        test::waitUntil([] { return !AppUpdate41::instance().dialogOpen(); });
        AppUpdate41::instance().setRequestExitForTests({});
        AppUpdateDownloadService::instance().resetForTests();
        AppUpdateService::instance().resetForTests();
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        TempDirFixture::TearDown();
    }

    // The signature is made over the real package whatever digest is passed, so a test can vary
    // the digest alone.
    AppUpdatePlatformEntry entry(QString sha256) const
    {
        return {.version = QStringLiteral("2.4.1"), .build = 317, .updateUrl = QStringLiteral("https://mirvo.example/u"),
            .downloadUrl = server.url(QStringLiteral("/pkg.deb")), .sha256 = std::move(sha256), .signature = key.sign(package)};
    }
    // "install" is only the first argument: the handler adds the path, digest, signature, version
    // and build after it, as the recorded line shows.
    AppUpdateHandler::Options runnerOptions() const
    {
        return {.updateFolder = folders().applicationSupport + QStringLiteral("/app_updates"),
            .installCommand = {recorder, QStringLiteral("install")},
            .publicKey = key.publicKey(),
            .restartCommand = {path(QStringLiteral("new_version.sh"))}};
    }
    void packageManagerEnds(const char *status, const QByteArray &output)
    {
        QFile statusFile(path(QStringLiteral("status")));
        ASSERT_TRUE(statusFile.open(QIODevice::WriteOnly));
        statusFile.write(status);
        statusFile.close();
        QFile outputFile(path(QStringLiteral("output")));
        ASSERT_TRUE(outputFile.open(QIODevice::WriteOnly));
        outputFile.write(output);
    }
    QString digest() const
    {
        return QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    }
    // No file means the installer was never run, which reads as empty.
    QByteArray recorded() const
    {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    test::LoopbackHttpServer server {test::LoopbackHttpServer::Scheme::https};
    // The server's answer, digest() and the signature all come from these bytes, so they must not
    // change after SetUp.
    QByteArray package;
    QString record;
    QString recorder;
    QString started;
    test::UpdateSigningKey key;
    int exits = 0;
};

} // namespace

TEST_F(AppUpdateInstallTest, UpdateThenInstallHandsTheVerifiedPackageToTheInstallerAndExits)
{
    const AppUpdateHandler runner(BinaryMessenger::platform(), runnerOptions());
    Ui41Host &host = Ui41Host::instance();
    // The dialog layer presses "Update".
    const QMetaObject::Connection answering = QObject::connect(&host, &Ui41Host::dialogRequested, &host,
        [&host](int id, const QVariantMap &) { host.answerDialog(id, 1, false); }, Qt::QueuedConnection);
    int pagesOpened = 0;
    test::runTask(host.updatePrompt(entry(digest()), [] {}, [&pagesOpened] { ++pagesOpened; }));
    QObject::disconnect(answering);
    EXPECT_EQ(pagesOpened, 0);

    // The prompt may return while the download is still under way, so its end is waited for.
    ASSERT_TRUE(test::waitUntil([] { return AppUpdate41::instance().phase() == QStringLiteral("completed"); }));
    EXPECT_TRUE(AppUpdate41::instance().dialogOpen());
    EXPECT_EQ(AppUpdateService::instance().holdCount(), 1); // the open dialog holds the periodic check
    test::runTask(AppUpdate41::instance().installAndExit());
    EXPECT_EQ(exits, 1);
    // canonicalFilePath() is empty for a folder that does not exist, so this is worked out only
    // after the download has made it. Build 317 is padded to five digits in the name: 00317.
    const QString installed
        = QFileInfo(folders().applicationSupport + QStringLiteral("/app_updates")).canonicalFilePath()
        + QStringLiteral("/MirvoVPN_2.4.1+00317.deb");
    EXPECT_EQ(recorded(),
        "install " + QFile::encodeName(installed) + ' ' + digest().toLatin1() + ' ' + key.sign(package).toLatin1()
            + " 2.4.1 317\n"); // ended before the exit
    EXPECT_FALSE(QFile::exists(installed)); // the package has served
    // The program, closed, starts the installed version.
    EXPECT_TRUE(runner.installed());
    EXPECT_TRUE(runner.startInstalledProgram());
    // The start does not wait for the script to finish, so its file may appear a little later.
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(started); }));
}

TEST_F(AppUpdateInstallTest, ARefusedPasswordOrAFailingPackageManagerIsShownAndInstallWorksAgainWithoutADownload)
{
    const AppUpdateHandler runner(BinaryMessenger::platform(), runnerOptions());
    AppUpdateDownloadService &downloads = AppUpdateDownloadService::instance();
    AppUpdate41 &model = AppUpdate41::instance();
    test::runTask(downloads.start(entry(digest())));
    ASSERT_EQ(downloads.phase(), AppUpdateDownloadPhase::completed);
    const QString kept = *downloads.savePath();
    struct Case {
        const char *status;
        QByteArray output;
        bool russian;
        QString dialog;
    };
    // 126 and 127 both read as a password not given, and the output of 126 is not shown. 20 is a
    // failure that quotes the "E:" line, not the progress line before it.
    const Case cases[] = {
        {"126", "Error executing command as another user: Request dismissed\n", false,
            QStringLiteral("Installation cancelled: the administrator password was not given.")},
        {"127", "", true, QStringLiteral("Установка отменена: пароль администратора не введён.")},
        {"20", "Reading package lists...\nE: Unable to acquire the dpkg frontend lock\n", false,
            QStringLiteral("Installation failed\nThe installer said: E: Unable to acquire the dpkg frontend lock")},
    };
    // Nothing is reset between the cases, so the later ones also install from the failed phase.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        packageManagerEnds(c.status, c.output);
        model.setRussian(c.russian);
        test::runTask(model.installAndExit());
        EXPECT_EQ(exits, 0);
        EXPECT_EQ(model.phase(), QStringLiteral("failed"));
        EXPECT_EQ(model.dialogText(), c.dialog);
        EXPECT_FALSE(model.installing());
        EXPECT_FALSE(runner.installed());
        // The verified package stays: Install again, not Retry's second download.
        EXPECT_TRUE(model.canInstall());
        EXPECT_FALSE(model.canRetry());
        EXPECT_TRUE(QFile::exists(kept));
    }
    model.setRussian(false);
    // The bar has a single line: the dialog's line break becomes a colon.
    EXPECT_EQ(model.barText(), QStringLiteral("Installation failed: The installer said: E: Unable to acquire the dpkg frontend lock"));

    packageManagerEnds("0", "Setting up mirvo-vpn (2.4.1+00317) ...\n");
    test::runTask(model.installAndExit());
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(runner.installed());
    EXPECT_EQ(server.requests().size(), 1); // the one download served every try
    // Three failed runs and the successful one, a line each.
    EXPECT_EQ(recorded().count('\n'), 4);
    EXPECT_FALSE(QFile::exists(kept));
}

TEST_F(AppUpdateInstallTest, ARefusedInstallKeepsTheProgramRunning)
{
    // The runner computes the digest itself: a package changed on disk after the download is refused.
    const AppUpdateHandler runner(BinaryMessenger::platform(), runnerOptions());
    AppUpdateDownloadService &downloads = AppUpdateDownloadService::instance();
    test::runTask(downloads.start(entry(digest())));
    ASSERT_EQ(downloads.phase(), AppUpdateDownloadPhase::completed);
    QFile file(*downloads.savePath());
    // Append keeps the 4096 good bytes and adds 8, so only the digest of the whole file tells the
    // difference.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tampered");
    file.close();

    test::runTask(AppUpdate41::instance().installAndExit());
    EXPECT_EQ(exits, 0);
    // Not the published package: it is never installed; the program deletes it and downloads the
    // update again rather than offering what failed.
    EXPECT_TRUE(test::waitUntil([&] { return downloads.phase() == AppUpdateDownloadPhase::completed; }));
    // The path is asked for anew, as this is another download.
    QFile again(*downloads.savePath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_FALSE(again.readAll().endsWith("tampered"));
    EXPECT_EQ(server.requests().size(), 2);
    // An install that must not happen cannot be waited for; this gives a late one time to leave
    // its line.
    test::spinEventLoop(200ms);
    EXPECT_TRUE(recorded().isEmpty());

    // An entry without an installer to download opens the update page instead.
    Ui41Host &host = Ui41Host::instance();
    const QMetaObject::Connection answering = QObject::connect(&host, &Ui41Host::dialogRequested, &host,
        [&host](int id, const QVariantMap &) { host.answerDialog(id, 1, false); }, Qt::QueuedConnection);
    int pagesOpened = 0;
    // The entry still has its download address: the empty digest alone sends the user to the page.
    test::runTask(host.updatePrompt(entry(QString()), [] {}, [&pagesOpened] { ++pagesOpened; }));
    QObject::disconnect(answering);
    EXPECT_EQ(pagesOpened, 1);
    EXPECT_FALSE(AppUpdate41::instance().dialogOpen());
}
