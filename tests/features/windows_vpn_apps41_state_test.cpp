// The per-application page's state: one list per mode in the settings, the 48-path limit, names
// from the installed programs, and the picker's rules, with the Windows path rule in force.

#include "features/v41/apps/windows_vpn_apps41_state.h"

#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "data/settings_store.h"

#include "support/temp_dir_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QVariantMap>

#include <stdexcept>

using namespace mirvo;

namespace {

// Drives the page's state over the process-wide settings store, with a scan that returns a list
// the test fills in. Tests write the stored lists before attach(), which loads them.
class WindowsVpnApps41StateTest : public test::TempDirFixture {
protected:
    SettingsStore &store() { return SettingsStore::instance(); }

    // Connects the state and waits for the load, so tests start from a settled page. The scan
    // reads the fixture through this, so the state must not outlive the fixture. The Windows rule
    // is passed explicitly, so the path checks do not hang on the system the tests run on.
    void attach(WindowsVpnApps41State &state)
    {
        state.attach(&prefs, [this]() -> QCoro::Task<QList<InstalledAppRecord>> {
            // Counted before the possible throw, so failed scans count as well.
            ++scans;
            // Inside a coroutine the exception is kept in the task and reaches the state when it
            // awaits the scan.
            if (scanFails)
                throw std::runtime_error("scan failed");
            // A copy: g++ 12 moves a member named in co_return out of the object.
            QList<InstalledAppRecord> apps = catalog;
            co_return apps;
        }, AppPathRule::windowsRule());
        settle(state);
    }
    // Runs the event loop until the state is idle, for 50 rounds at most, so a state that stays
    // busy shows up in the checks that follow instead of hanging the run.
    static void settle(WindowsVpnApps41State &state)
    {
        for (int i = 0; i < 50 && state.busy(); ++i)
            QCoreApplication::processEvents();
    }
    // Keeps the order of the rows, so comparing with a list checks the order too. A missing key
    // gives an empty string.
    static QStringList field(const QVariantList &rows, const char *name)
    {
        QStringList values;
        for (const QVariant &row : rows)
            values.append(row.toMap().value(QString::fromLatin1(name)).toString());
        return values;
    }
    // Compares the path exactly, so the caller must use the spelling the row carries. With no
    // match the map is empty, and its values read as false or as empty text.
    static QVariantMap entry(const QVariantList &rows, const QString &path)
    {
        for (const QVariant &row : rows) {
            if (row.toMap().value("path").toString() == path)
                return row.toMap();
        }
        return {};
    }

    AppPreferences prefs;
    // Read anew at each scan, so a test can change it between two scans.
    QList<InstalledAppRecord> catalog;
    bool scanFails = false;
    int scans = 0;
};

TEST_F(WindowsVpnApps41StateTest, EachModeShowsItsOwnListWithNamesFromTheCatalogue)
{
    // One path with backslashes and one with an upper-case extension: the first comes back with
    // forward slashes, the second keeps its letters as they are.
    store().setStringList("windows_vpn_apps_exclude_v1", {"C:\\Apps\\Chat.exe", "D:/Old/Gone.EXE"});
    store().setStringList("windows_vpn_apps_include_v1", {"C:/Games/Play.exe"});
    // Differs from the stored path in case and slashes, yet has to be matched to it for the name
    // and icon.
    catalog = {{.icon = QByteArray("png"), .name = "Chat", .path = "c:\\apps\\chat.exe"}};
    WindowsVpnApps41State state;
    attach(state);

    ASSERT_TRUE(state.loaded());
    // No mode was stored, so this is the default.
    EXPECT_EQ(state.mode(), WindowsVpnApps41State::ExcludeSelectedFromVpn);
    EXPECT_EQ(field(state.rows(), "path"), QStringList({"C:/Apps/Chat.exe", "D:/Old/Gone.EXE"}));
    // A program no longer installed shows its file name without ".exe".
    EXPECT_EQ(field(state.rows(), "name"), QStringList({"Chat", "Gone"}));
    EXPECT_TRUE(entry(state.rows(), "C:/Apps/Chat.exe").value("icon").toString().startsWith("data:image/png;base64,"));
    EXPECT_EQ(entry(state.rows(), "D:/Old/Gone.EXE").value("icon").toString(), QString());

    state.selectMode(WindowsVpnApps41State::VpnOnlyForSelected);
    settle(state);
    // The choice of mode is saved, while the two lists stay apart: going back below shows the
    // first list unchanged.
    EXPECT_EQ(store().getString("windows_vpn_app_filter_mode_v1"), "include_only");
    EXPECT_EQ(field(state.rows(), "path"), QStringList({"C:/Games/Play.exe"}));
    state.selectMode(WindowsVpnApps41State::ExcludeSelectedFromVpn);
    settle(state);
    EXPECT_EQ(field(state.rows(), "path"), QStringList({"C:/Apps/Chat.exe", "D:/Old/Gone.EXE"}));

    state.remove("D:/Old/Gone.EXE"); // still deletable
    settle(state);
    // Removing writes the whole list back, so the remaining path is now stored with forward
    // slashes as well.
    EXPECT_EQ(store().getStringList("windows_vpn_apps_exclude_v1"), QStringList({"C:/Apps/Chat.exe"}));
    EXPECT_FALSE(state.failed());
}

TEST_F(WindowsVpnApps41StateTest, AtMost48Paths)
{
    QStringList paths;
    // One below the limit, so a single choice reaches it: 47 + 1 = 48.
    for (int i = 0; i < 47; ++i)
        paths.append(QStringLiteral("C:/Apps/P%1.exe").arg(i));
    store().setStringList("windows_vpn_apps_exclude_v1", paths);
    catalog = {{.icon = std::nullopt, .name = "Extra", .path = "C:\\Apps\\Extra.exe"}};
    WindowsVpnApps41State state;
    attach(state);
    EXPECT_FALSE(state.atLimit());

    state.openPicker();
    EXPECT_TRUE(state.busy());
    // No settle() after openPicker(), so the choice is made while the state is still busy and must
    // count all the same.
    state.choose("C:\\Apps\\Extra.exe");
    settle(state);
    EXPECT_FALSE(state.pickerOpen());
    EXPECT_EQ(state.paths().size(), 48);
    // A chosen program goes to the end of the list, with its backslashes turned into forward
    // slashes.
    EXPECT_EQ(state.paths().last(), "C:/Apps/Extra.exe");
    EXPECT_TRUE(state.atLimit());
    state.openPicker(); // the add button is off at the limit
    EXPECT_FALSE(state.pickerOpen());
}

TEST_F(WindowsVpnApps41StateTest, PickerMarksListedProgramsAndRefusesNonPrograms)
{
    store().setStringList("windows_vpn_apps_exclude_v1", {"C:\\Apps\\X.exe"});
    // The first differs from the stored path only in case and slashes, the second is not an .exe,
    // and the third is an .exe on a network share.
    catalog = {
        {.icon = std::nullopt, .name = "Listed", .path = "c:/apps/x.EXE"},
        {.icon = std::nullopt, .name = "Script", .path = "C:/Apps/run.bat"},
        {.icon = std::nullopt, .name = "mail", .path = "\\\\server\\share\\Mail.exe"},
    };
    WindowsVpnApps41State state;
    attach(state);
    // attach() may already have scanned, so only the difference is checked.
    const int scansBefore = scans;
    state.openPicker();
    settle(state);
    EXPECT_EQ(scans, scansBefore + 1); // every opening scans afresh
    ASSERT_FALSE(state.pickerLoading());

    // The picker keeps paths as the scan gave them, so rows are looked up by the catalogue's
    // spelling.
    const QVariantMap listed = entry(state.pickerApps(), "c:/apps/x.EXE");
    EXPECT_TRUE(listed.value("listed").toBool());
    EXPECT_FALSE(listed.value("choosable").toBool());
    EXPECT_FALSE(entry(state.pickerApps(), "C:/Apps/run.bat").value("choosable").toBool());
    EXPECT_TRUE(entry(state.pickerApps(), "\\\\server\\share\\Mail.exe").value("choosable").toBool());

    state.choose("c:/apps/x.EXE"); // listed: no effect
    state.choose("C:/Apps/run.bat"); // not a program: no effect
    EXPECT_TRUE(state.pickerOpen());

    // Spaces around the query and its case are ignored, so this finds "mail" but neither "Listed"
    // nor "Script".
    state.setQuery("  MAIL ");
    EXPECT_EQ(field(state.pickerApps(), "name"), QStringList({"mail"}));
    state.setQuery("nothing");
    EXPECT_TRUE(state.pickerApps().isEmpty());

    state.closePicker();
    EXPECT_FALSE(state.busy());
    // Neither of the two refused choices changed the list.
    EXPECT_EQ(state.paths(), QStringList({"C:/Apps/X.exe"}));
}

TEST_F(WindowsVpnApps41StateTest, FailuresKeepWhatIsShown)
{
    store().setStringList("windows_vpn_apps_exclude_v1", {"C:/Apps/A.exe", "C:/Apps/B.exe"});
    scanFails = true;
    WindowsVpnApps41State state;
    attach(state);
    // Without the catalogue the rows are named from their paths.
    EXPECT_EQ(field(state.rows(), "name"), QStringList({"A", "B"}));
    state.openPicker();
    settle(state);
    // The failed scan left the page's rows usable; the failure belongs to the picker, which stays
    // open for the retry.
    EXPECT_TRUE(state.pickerFailed());
    scanFails = false;
    catalog = {{.icon = std::nullopt, .name = "Alpha", .path = "C:/Apps/A.exe"}};
    // Scans again within the open picker, now with a catalogue to return.
    state.retryScan();
    settle(state);
    EXPECT_FALSE(state.pickerFailed());
    EXPECT_EQ(state.pickerApps().size(), 1);
    state.closePicker();
}

TEST_F(WindowsVpnApps41StateTest, AStoreThatRefusesTheWriteKeepsTheList)
{
    // A folder where the settings file goes makes every write fail.
    ASSERT_TRUE(QDir().mkpath(AppPaths::supportFile(SettingsStore::fileName())));
    catalog = {{.icon = std::nullopt, .name = "Alpha", .path = "C:/Apps/A.exe"}};
    WindowsVpnApps41State state;
    attach(state);
    // Only writing is blocked: the page still loads, with an empty list.
    ASSERT_TRUE(state.loaded());
    state.openPicker();
    settle(state);
    state.choose("C:/Apps/A.exe");
    settle(state);
    EXPECT_TRUE(state.failed());
    // The choice must not appear in the list when it could not be saved.
    EXPECT_TRUE(state.paths().isEmpty());
    // A failed write must end the busy state too, or the page would stay locked.
    EXPECT_FALSE(state.busy());
}

TEST(WindowsVpnApps41NameTest, FileNameWithoutExe)
{
    // The extension is matched whatever its case, and the name keeps its own: "Tool.EXE" gives
    // "Tool".
    EXPECT_EQ(WindowsVpnApps41State::nameFromPath("C:/Apps/Tool.EXE"), "Tool");
    EXPECT_EQ(WindowsVpnApps41State::nameFromPath("C:\\Apps\\tool.exe"), "tool");
    // Without an .exe ending the whole file name stays.
    EXPECT_EQ(WindowsVpnApps41State::nameFromPath("/usr/bin/firefox"), "firefox");
}

} // namespace
