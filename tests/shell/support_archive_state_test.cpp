// Diagnostics → "Send technical info" while the VPN is on: the page the screen makes asks the tunnel
// the window runs (the shell's, through Ui41Host), so the archive's technical information says the
// VPN is connected. A facade of its own would know of no running core.
#include "features/settings/vpn_logs_page.h"
#include "features/v41/shell/ui41_host.h"
#include "platform/folder_questions.h"
#include "shell/ui41_fixture.h"
#include "support/unzip_reader.h"

#include <QDir>

namespace mirvo::test {
namespace {

// The mounted shell of the screens' tests (its start-up answered by the runner's own shell
// channel), attached as the window attaches it.
class SupportArchiveStateTest : public Ui41ShellTest {
protected:
    void SetUp() override
    {
        Ui41ShellTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        Ui41Host::instance().detach(shell.get());
        Ui41ShellTest::TearDown();
    }

    // Every folder question of the page is answered with a folder of the test's.
    void pickFolders(VpnLogsPageState &page)
    {
        const QString picked = path(QStringLiteral("picked"));
        QDir().mkpath(picked);
        FolderQuestions *questions = page.folders();
        QObject::connect(
            questions, &FolderQuestions::requested, questions,
            [questions, picked](int id, const QString &) { questions->answer(id, picked); }, Qt::QueuedConnection);
    }
    // The archive the page makes, copied into the picked folder: its technical information.
    QString archivedSystemInfo(VpnLogsPageState &page)
    {
        runTask(page.sendSupportBundleTask());
        const QString saved = QStringLiteral("Archive saved: ");
        EXPECT_TRUE(page.lastMessage().startsWith(saved)) << page.lastMessage().toStdString();
        return QString::fromUtf8(zipEntryData(page.lastMessage().mid(saved.size()), QStringLiteral("system_info.txt")));
    }
};

TEST_F(SupportArchiveStateTest, TheDiagnosticsArchiveSaysTheVpnIsOnWhileConnected)
{
    tunnel->running = true;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnected = true;
    VpnLogsPageState page; // as the screen makes it
    pickFolders(page);
    EXPECT_TRUE(archivedSystemInfo(page).contains(u"\nvpn_connected=true\n"));

    // Off again: the same page says so.
    tunnel->running = false;
    EXPECT_TRUE(archivedSystemInfo(page).contains(u"\nvpn_connected=false\n"));
}

} // namespace
} // namespace mirvo::test
