// The diagnostics page over a scripted log reader: its tabs, the tunnel tab's combined text,
// the live refresh period, export into a picked folder, the support archive and the clears.

#include "features/settings/vpn_logs_page.h"

#include "data/settings_store.h"
#include "diagnostics/m_support_bundle.h"
#include "diagnostics/vpn_system_log.h"

#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <memory>

using namespace mirvo;

namespace {

// Expected on the tunnel tab and on the data tab alike whenever there is nothing to show.
const QString kTunnelHint = QStringLiteral("(tunnel log empty — enable VPN once; entries appear after traffic flows)");

class VpnLogsPageTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        // The system log is shared by the whole process and is part of the tunnel tab. It is
        // emptied before and after each test, so lines of one test cannot turn up in another.
        VpnSystemLog::instance().clear();
        // Shared with the page, so a test can script the logs and read the call counters while the
        // page uses the same object.
        tunnel = std::make_shared<test::FakeTunnelChannel>();
    }
    void TearDown() override
    {
        // The page goes first, while the log and the temporary folder it works with are still
        // there.
        page.reset();
        VpnSystemLog::instance().clear();
        TempDirFixture::TearDown();
    }
    // The page after its first read of the active tab and of the stored period.
    VpnLogsPageState &open()
    {
        // The assignment builds the new page before it destroys an old one, so a test that reopens
        // calls page.reset() first and never has two pages at work.
        page = std::make_unique<VpnLogsPageState>(tunnel);
        EXPECT_TRUE(test::waitUntil([&] { return tunnel->readAllCalls > 0; }));
        // The counter only tells that the reader was called; these turns of the event loop let the
        // results reach the page.
        test::spinEventLoop(std::chrono::milliseconds(20));
        return *page;
    }
    // Answers every folder question with `folder` ("" cancels).
    void answerFolders(const QString &folder)
    {
        FolderQuestions *questions = page->folders();
        // Queued, so the answer comes after requested() has returned, as it would from a real
        // dialog. The questions object is sender and context at once, so the connection ends with
        // it.
        QObject::connect(
            questions, &FolderQuestions::requested, questions,
            [questions, folder](int id, const QString &) { questions->answer(id, folder); }, Qt::QueuedConnection);
    }

    std::shared_ptr<test::FakeTunnelChannel> tunnel;
    std::unique_ptr<VpnLogsPageState> page;
};

} // namespace

TEST(VpnLogsPageTexts, TitlesFileNamesAndHints)
{
    struct Case {
        QString id, english, russian, file;
    };
    // An id without an entry of its own, such as "custom", is its own title in both languages and
    // gets the file name "mirvo_vpn_" + id + ".txt".
    const Case cases[] = {
        {"tunnel", "Tunnel", "Туннель", "mirvo_tunnel_xray.log"},
        {"xray_access", "Data", "Данные", "mirvo_xray_access.log"},
        {"startup", "Startup error", "Ошибка старта", "mirvo_tunnel_startup_error.txt"},
        {"proxy_ping", "Ping (probe)", "Пинг (probe)", "mirvo_proxy_ping_probe.log"},
        {"custom", "custom", "custom", "mirvo_vpn_custom.txt"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vpnLogsTabTitle(c.id, false), c.english);
        EXPECT_EQ(vpnLogsTabTitle(c.id, true), c.russian);
        EXPECT_EQ(vpnLogsShareFileName(c.id), c.file);
    }
    EXPECT_EQ(vpnLogsShareFileName(std::nullopt), "mirvo_system_app.log");
    EXPECT_EQ(vpnLogsEmptyHint("startup", false),
        "(no tunnel startup error — file is empty or VPN has not failed on connect yet)");
    EXPECT_EQ(vpnLogsEmptyHint("xray_access", false), kTunnelHint);

    EXPECT_EQ(vpnLogsTunnelCombinedText({}, " \n", "", false), kTunnelHint);
    // Each part is trimmed and the parts are joined by one blank line: " boom \n" becomes "boom",
    // and "\ncore\n" becomes "core". When all three are blank, as above, the hint stands in for
    // them.
    EXPECT_EQ(vpnLogsTunnelCombinedText({"l1", "l2"}, " boom \n", "\ncore\n", false), "l1\nl2\n\nboom\n\ncore");
    EXPECT_TRUE(vpnLogsMapsEqual({{"a", "1"}}, {{"a", "1"}}));
    EXPECT_FALSE(vpnLogsMapsEqual({{"a", "1"}}, {{"a", "2"}}));
    // A key with an empty value still counts, so a tab that appears without text makes the maps
    // differ.
    EXPECT_FALSE(vpnLogsMapsEqual({{"a", "1"}}, {{"a", "1"}, {"b", ""}}));
}

TEST_F(VpnLogsPageTest, OpensOnTheTunnelTabWithTheSystemLog)
{
    VpnLogsPageState &logs = open();
    EXPECT_EQ(logs.tabs(), QStringList({"tunnel", "xray_access", "startup"}));
    EXPECT_EQ(logs.tabTitles(), QStringList({"Tunnel", "Data", "Startup error"}));
    EXPECT_EQ(logs.activeIdText(), "tunnel");
    EXPECT_EQ(logs.activeText(), kTunnelHint);
    // The hint is for display only. The raw text stays empty, which lets the export tell that
    // there is nothing to share.
    EXPECT_TRUE(logs.rawTextForCurrentTab().isEmpty());

    QSignalSpy changed(&logs, &VpnLogsPageState::activeTextChanged);
    VpnSystemLog::instance().append(QStringLiteral("Server mode: manual"));
    // No event loop runs between the append and this check, so the page must react to the log
    // directly and not at its next refresh.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(logs.activeText().endsWith(QStringLiteral("Server mode: manual")));
    EXPECT_FALSE(logs.activeColourCoding());
}

TEST_F(VpnLogsPageTest, FullRefreshKeepsTheTabsAndTheSelection)
{
    tunnel->logs = {{"tunnel", "core up\n", true}, {"xray_access", "a [direct]\n", true}, {"startup", "", true}};
    VpnLogsPageState &logs = open();
    logs.setCurrentIndex(1);
    // A tab's text comes from an asynchronous read, so the test waits for the cache and not merely
    // for the new index.
    ASSERT_TRUE(test::waitUntil([&] { return logs.cache().value("xray_access") == "a [direct]\n"; }));
    EXPECT_TRUE(logs.activeColourCoding());

    QSignalSpy tabs(&logs, &VpnLogsPageState::tabsChanged);
    test::runTask(logs.refreshFull());
    EXPECT_EQ(logs.tabTitles(), QStringList({"Tunnel", "Data", "Startup error"}));
    EXPECT_EQ(tabs.count(), 0) << "the tabs stay as they opened";
    EXPECT_EQ(logs.currentIndex(), 1);
    EXPECT_FALSE(logs.fullRefreshRunning());

    // The same texts again change nothing.
    QSignalSpy text(&logs, &VpnLogsPageState::activeTextChanged);
    // The first full refresh has filled the cache, so this one finds equal texts and must stay
    // silent. A signal here would redraw the log at every period without a reason.
    test::runTask(logs.refreshFull());
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(text.count(), 0);

    logs.setCurrentIndex(2);
    EXPECT_EQ(logs.activeText(), "(no tunnel startup error — file is empty or VPN has not failed on connect yet)");
}

TEST_F(VpnLogsPageTest, RefreshPeriodOffFiveAndAStoredSeven)
{
    VpnLogsPageState &logs = open();
    // Nothing is stored yet, so this is the default of 10 s, with the timer already running.
    EXPECT_EQ(logs.period(), 10);
    EXPECT_TRUE(logs.liveTimerActive());
    EXPECT_EQ(logs.liveTimerIntervalMs(), 10000);

    // Zero stands for "Off": it stops the timer and has a label of its own in the list.
    logs.choosePeriod(0);
    EXPECT_FALSE(logs.liveTimerActive());
    EXPECT_EQ(logs.periodLabels().at(logs.periodIndex()), "Off");

    // Taken before the choice, so that the refresh made at once is counted as well. The read after
    // it then has to come from the 5 s timer, for which the 20 s limit leaves room.
    const int readsBefore = tunnel->readAllCalls;
    logs.choosePeriodAt(1);
    EXPECT_EQ(logs.period(), 5);
    EXPECT_TRUE(logs.liveTimerActive());
    EXPECT_EQ(logs.liveTimerIntervalMs(), 5000);
    EXPECT_TRUE(test::waitUntil([&] { return tunnel->readAllCalls > readsBefore; })) << "a refresh at once";
    EXPECT_TRUE(test::waitUntil([&] { return tunnel->readAllCalls > readsBefore + 1; }, std::chrono::seconds(20)))
        << "and again after the period";
    EXPECT_EQ(SettingsStore::instance().getInt("logs_live_refresh_sec_v1"), 5);

    // Reopened, the page shows the choice; a stored 7 shows and works as 10.
    page.reset();
    // `logs` referred to the page that was just destroyed, so from here on the test goes through
    // `page`.
    open();
    EXPECT_EQ(page->period(), 5);
    SettingsStore::instance().setInt("logs_live_refresh_sec_v1", 7);
    page.reset();
    open();
    // Seven is not among the periods on offer. Value, label and timer must all fall back to 10
    // together, or the list would show something other than what runs.
    EXPECT_EQ(page->period(), 10);
    EXPECT_EQ(page->periodLabels().at(page->periodIndex()), "10 s");
    EXPECT_EQ(page->liveTimerIntervalMs(), 10000);
}

TEST_F(VpnLogsPageTest, ExportWritesTheSanitisedTabIntoThePickedFolder)
{
    tunnel->logs = {{"tunnel", "core up password=hunter2secret\n", true}, {"xray_access", "", true},
        {"startup", "", true}};
    VpnLogsPageState &logs = open();
    const QString picked = path("picked");
    QDir().mkpath(picked);
    // Must come after open(), since it connects to the questions of the current page.
    answerFolders(picked);

    logs.setCurrentIndex(1);
    test::runTask(logs.exportCurrentTab());
    // The data tab has no text, so the export ends with a message instead of saving an empty file.
    EXPECT_EQ(logs.lastMessage(), "Nothing to share — this tab is empty.");

    logs.setCurrentIndex(0);
    VpnSystemLog::instance().append(QStringLiteral("connected"));
    const QString target = QDir(picked).filePath("mirvo_tunnel_xray.log");
    {
        // An older export of the same name must not stop the new one. The inner block closes this
        // file before the page writes to it.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export");
    }
    // Without this wait the export could run before the tab's text has been read, and the core log
    // would be missing from the file.
    ASSERT_TRUE(test::waitUntil([&] { return logs.cache().value("tunnel").startsWith("core up"); }));
    test::runTask(logs.exportCurrentTab());
    EXPECT_EQ(logs.lastMessage(), "File saved: " + QDir::toNativeSeparators(target));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    // The system log's lines come first, then a blank line and the tunnel's own text, in the order
    // in which the tab shows them.
    EXPECT_TRUE(text.contains("connected\n\ncore up")) << text.toStdString();
    EXPECT_FALSE(text.contains("hunter2secret")) << "passed the sanitiser";

    // The file made for the copy went once it was saved, and never sat in the shared temporary
    // folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(MSupportBundle::outputFolder()).filePath("mirvo_tunnel_xray.log")));
    EXPECT_FALSE(QFileInfo::exists(QDir(folders().temporary).filePath("mirvo_tunnel_xray.log")));
}

TEST_F(VpnLogsPageTest, ArchiveRunsOnceAndACancelledPickerSaysNothing)
{
    VpnLogsPageState &logs = open();
    int questions = 0;
    int pending = -1;
    // Only notes the question and leaves it open, so the test decides how long the archive has to
    // wait for its folder.
    QObject::connect(logs.folders(), &FolderQuestions::requested, [&](int id, const QString &confirm) {
        ++questions;
        pending = id;
        EXPECT_EQ(confirm, "Choose folder");
    });
    QStringList messages;
    QObject::connect(&logs, &VpnLogsPageState::message, [&](const QString &text) { messages.append(text); });

    logs.sendSupportBundle();
    // The flag is set before sendSupportBundle() returns, so a second press is already refused
    // while the archive is being made.
    EXPECT_TRUE(logs.archiveRunning());
    ASSERT_TRUE(test::waitUntil([&] { return questions == 1; }));
    logs.sendSupportBundle();
    test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(questions, 1) << "a second press while the archive is made does nothing";

    // An empty folder means cancelled: the run ends, and the one message remains the one sent at
    // the start.
    logs.folders()->answer(pending, QString());
    ASSERT_TRUE(test::waitUntil([&] { return !logs.archiveRunning(); }));
    EXPECT_EQ(messages, QStringList({"Preparing support archive…"}));

    // Picked: the archive lands in the folder.
    const QString picked = path("archive");
    QDir().mkpath(picked);
    // The first listener is still connected and will count this question too, but it gives no
    // answer; the one added here does.
    answerFolders(picked);
    test::runTask(logs.sendSupportBundleTask());
    ASSERT_TRUE(logs.lastMessage().startsWith("Archive saved: ")) << logs.lastMessage().toStdString();
    EXPECT_TRUE(QFileInfo::exists(logs.lastMessage().mid(QStringLiteral("Archive saved: ").size())));
}

// The page goes while its folder dialog is open: the export's wait for the answer ends with it.
TEST_F(VpnLogsPageTest, APageClosedWithItsFolderDialogOpenEndsTheExport)
{
    tunnel->logs = {{"tunnel", "core up\n", true}, {"xray_access", "", true}, {"startup", "", true}};
    VpnLogsPageState &logs = open();
    ASSERT_TRUE(test::waitUntil([&] { return logs.cache().value("tunnel").startsWith("core up"); }));
    bool asked = false;
    // Never answers, so the export stays suspended at its question until the page goes.
    QObject::connect(logs.folders(), &FolderQuestions::requested, [&asked] { asked = true; });
    bool ended = false;
    // The lambda object is a temporary, gone after this statement, so the coroutine must not use
    // captures. Its pointers are parameters, which are copied into the coroutine's frame and last
    // as long as it does.
    auto exporting = [](VpnLogsPageState *page, bool *ended) -> QCoro::Task<void> {
        co_await page->exportCurrentTab();
        *ended = true;
    }(&logs, &ended);
    ASSERT_TRUE(test::waitUntil([&] { return asked; }));
    // Destroys the page together with its folder questions while the export waits. The flag is set
    // only when co_await returns, so a wait that never ended would fail the next check.
    page.reset();
    EXPECT_TRUE(test::waitUntil([&] { return ended; }, std::chrono::seconds(5)));
}

// A folder dialog that cannot open (its implementation did not load) is said so, and the export
// ends rather than doing nothing.
TEST_F(VpnLogsPageTest, APickerThatCannotOpenSaysSo)
{
    tunnel->logs = {{"tunnel", "core up\n", true}, {"xray_access", "", true}, {"startup", "", true}};
    VpnLogsPageState &logs = open();
    FolderQuestions *questions = logs.folders();
    // Reports each question as impossible to show. It is queued, so the export is already waiting
    // when the refusal arrives.
    QObject::connect(
        questions, &FolderQuestions::requested, questions,
        [questions](int id, const QString &) { questions->unavailable(id); }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return logs.cache().value("tunnel").startsWith("core up"); }));
    const QString expected = folderPickerUnavailableText(false);
    test::runTask(logs.exportCurrentTab());
    EXPECT_EQ(logs.lastMessage(), expected);
    // The archive takes the same way out: the same message, and its running flag must be cleared,
    // or no further archive could be started.
    test::runTask(logs.sendSupportBundleTask());
    EXPECT_EQ(logs.lastMessage(), expected);
    EXPECT_FALSE(logs.archiveRunning());
}

TEST_F(VpnLogsPageTest, ClearTunnelFilesAlsoEmptiesTheSystemLog)
{
    VpnSystemLog::instance().append(QStringLiteral("connected"));
    VpnLogsPageState &logs = open();
    // The scripted files are empty, so it is the system log's line alone that keeps the hint away.
    EXPECT_NE(logs.activeText(), kTunnelHint);
    test::runTask(logs.clearTunnelTask());
    // The channel clears the tunnel's files, one call in all, while the log in this process has to
    // be emptied as well. If either were left, the tab would not go back to its hint.
    EXPECT_TRUE(VpnSystemLog::instance().lines().isEmpty());
    EXPECT_EQ(tunnel->clearCalls, 1);
    EXPECT_EQ(logs.activeText(), kTunnelHint);
    EXPECT_EQ(logs.lastMessage(), "Tunnel log files cleared.");

    test::runTask(logs.clearAllLogsTask());
    EXPECT_EQ(logs.lastMessage(), "All diagnostic logs cleared.");
    // Clearing empties the texts and leaves the tabs themselves in place.
    EXPECT_EQ(logs.tabs().size(), 3);
}
