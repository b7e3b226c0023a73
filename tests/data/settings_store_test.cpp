/*
 * Checks a persistent key-value store by writing through one SettingsStore and then reading the
 * same path with a second instance or as raw bytes, so that only what reached the disk counts.
 * Some tests first plant damaged settings or journal files and look at what the store makes of
 * them. Crashes and a full disk are played out in a child process: a parent test starts ChildStart
 * with an action name and a support folder in MIRVO_TEST_SUPPORT, then judges the exit code, the
 * printed lines or the files left behind.
 */
#include "data/settings_store.h"

#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "data/encrypted_file_secure_store.h"
#include "data/secure_store_backend.h"

#include "support/child_run.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>

using namespace mirvo;

namespace {

// Parent tests start the child by the text "SettingsStoreTest.ChildStart", so renaming this class
// or that test means changing those strings too.
class SettingsStoreTest : public test::TempDirFixture { };

TEST_F(SettingsStoreTest, KeepsEveryTypeAcrossARestart)
{
    {
        SettingsStore &s = SettingsStore::instance();
        EXPECT_TRUE(s.setBool("b", true));
        // 1LL << 40 is 1099511627776, which does not fit in 32 bits, so narrowing anywhere between
        // setter and file would show.
        EXPECT_TRUE(s.setInt("i", 1LL << 40));
        EXPECT_TRUE(s.setDouble("d", 1.0));
        EXPECT_TRUE(s.setString("s", QStringLiteral("ünï")));
        EXPECT_TRUE(s.setStringList("l", {}));
        EXPECT_TRUE(s.setStringList("l2", {"a", "b"}));
    }
    // The singleton is still alive here, as the block above only ended a reference to it. The
    // second store therefore sees just what the setters had already put on disk.
    SettingsStore fresh(AppPaths::supportFile(SettingsStore::fileName()));
    EXPECT_EQ(fresh.getBool("b"), true);
    EXPECT_EQ(fresh.getInt("i"), 1LL << 40);
    EXPECT_EQ(fresh.getDouble("d"), 1.0); // 1.0 stays a double, not an int
    EXPECT_EQ(fresh.getString("s"), QStringLiteral("ünï"));
    EXPECT_EQ(fresh.getStringList("l"), QStringList());
    EXPECT_EQ(fresh.getStringList("l2"), QStringList({"a", "b"}));
    EXPECT_FALSE(fresh.getInt("absent").has_value());
}

TEST_F(SettingsStoreTest, WrongTypeFailsTheReadAndNothingConverts)
{
    SettingsStore &s = SettingsStore::instance();
    s.setInt("k", 1);
    // A key of another type throws, while an absent key gives an empty optional. Even the integer
    // 1 is not widened to a double.
    EXPECT_THROW(s.getBool("k"), SettingsTypeError);
    EXPECT_THROW(s.getDouble("k"), SettingsTypeError);
    EXPECT_THROW(s.getString("k"), SettingsTypeError);
    s.setDouble("d", 2.5);
    EXPECT_THROW(s.getInt("d"), SettingsTypeError);
    // JSON has no NaN, so the setter refuses it and the earlier 2.5 stays in place.
    EXPECT_FALSE(s.setDouble("d", std::nan("")));
    EXPECT_EQ(s.getDouble("d"), 2.5);
}

TEST_F(SettingsStoreTest, RemoveWritesThroughAndAbsentRemovalSucceeds)
{
    SettingsStore &s = SettingsStore::instance();
    s.setString("a", "x");
    EXPECT_TRUE(s.remove("a"));
    EXPECT_TRUE(s.remove("never"));
    SettingsStore fresh(s.filePath());
    EXPECT_FALSE(fresh.contains("a"));
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    {
        // The scope matters: destroying the store writes pending changes into the settings file
        // itself, which the raw read below depends on.
        SettingsStore before(file);
        before.setString("a", "kept");
        before.setInt("b", 7);
    }
    const QByteArray stored = test::readFile(file);
    ASSERT_FALSE(stored.isEmpty());

    // The disk answers EIO for a while.
    bool failing = true;
    int reads = 0;
    // The injected reader stands between the store and the disk; an empty optional with *error
    // filled means a failed read, and that text ends up in lastError().
    SettingsStore s(file, [&](const QString &path, QString *error) -> std::optional<QByteArray> {
        ++reads;
        if (failing) {
            *error = QStringLiteral("Input/output error");
            return std::nullopt;
        }
        return test::readFile(path);
    });
    EXPECT_EQ(s.lastError(), "settings: cannot read settings.json (Input/output error)");
    EXPECT_FALSE(s.getString("a").has_value());
    // False here means "not stored yet", not "dropped": the store holds on to this change and the
    // removal below, and applies both once a read succeeds.
    EXPECT_FALSE(s.setBool("c", true)) << "a change cannot reach the file now";
    EXPECT_FALSE(s.remove("b"));
    EXPECT_FALSE(s.flush());
    EXPECT_EQ(test::readFile(file), stored);
    EXPECT_GT(reads, 3) << "every access tries again";

    // Once the file reads again, nothing is missing and the changes made meanwhile apply.
    failing = false;
    // This access makes the retry that succeeds. The file's a and b are loaded, then c is added
    // and b removed, which leaves the a and c expected at the end.
    EXPECT_EQ(s.getString("a"), "kept");
    EXPECT_EQ(s.getBool("c"), true);
    EXPECT_FALSE(s.contains("b"));
    EXPECT_TRUE(s.lastError().isEmpty());
    EXPECT_TRUE(s.flush());
    SettingsStore after(file);
    EXPECT_EQ(after.keys(), QStringList({"a", "c"}));
}

TEST_F(SettingsStoreTest, ABatchIsJournaledWhenItClosesAndTheFileFollows)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    // Held by pointer so that the test can destroy the store midway and inspect what its
    // destructor wrote.
    auto s = std::make_unique<SettingsStore>(file);
    {
        SettingsStore::Batch batch(*s);
        for (int i = 0; i < 48; ++i)
            EXPECT_TRUE(s->setInt(QStringLiteral("k%1").arg(i), i));
        EXPECT_FALSE(QFile::exists(s->journalPath())) << "nothing on disk before the batch closes";
        // Closed by hand rather than at the end of the scope, so that the result of the write can
        // be checked.
        EXPECT_TRUE(batch.close());
    }
    // Another reader sees every change already, whether or not the file has been rewritten.
    EXPECT_EQ(SettingsStore(file).keys().size(), 48);
    // After the flush the file holds them and the journal is empty again.
    EXPECT_TRUE(s->flush());
    EXPECT_TRUE(test::readFile(s->journalPath()).isEmpty());
    EXPECT_TRUE(test::readFile(file).contains("\"k47\":47"));
    s->setString("late", "x");
    s.reset(); // a normal exit writes what is pending
    EXPECT_TRUE(test::readFile(file).contains("\"late\":\"x\""));
}

TEST_F(SettingsStoreTest, ATornJournalLineIsSkipped)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    QFile journal(file + ".journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    // Each journal line is an object of changes laid over the settings file, and null deletes a
    // key. From gone and kept in the file, the first line adds a and deletes gone, the second adds
    // b, and the third is cut short and ignored: a, b and kept remain.
    journal.write("{\"a\":1,\"gone\":null}\n{\"b\":\"x\"}\n{\"c\":tr");
    journal.close();
    QFile settings(file);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"gone":true,"kept":2})");
    settings.close();
    SettingsStore s(file);
    EXPECT_EQ(s.keys(), QStringList({"a", "b", "kept"}));
}

// The child's part of the tests below; it is given the support folder and an action.
TEST_F(SettingsStoreTest, ChildStart)
{
    const QString action = test::childAction();
    if (action.isEmpty())
        GTEST_SKIP() << "a start run by other tests of this suite in a child process";
    AppFolders folders = this->folders();
    // The parent's folder replaces the child's own before the store is first used, so the parent
    // can read the results after the child has ended.
    folders.applicationSupport = qEnvironmentVariable("MIRVO_TEST_SUPPORT");
    QDir().mkpath(folders.applicationSupport);
    AppPaths::overrideFolders(folders);
    QTextStream out(stdout);
    // AFullDiskIsNamedInTheErrors takes the absence of this line to mean that the mount failed,
    // and skips. It is flushed at once because std::_Exit discards buffered output.
    out << "child started\n";
    out.flush();
    if (action == u"reset-then-crash") {
        SettingsStore::instance().setString("account_explicit_logout_v1", "kept");
        test::runTask(AppPreferences().resetUserPreferencesToDefaults());
        test::runTask(AppPreferences().setWindowAlwaysOnTop(true));
        // A crash right after the calls returned: no exit handlers, no final write. Only this
        // child's own folder goes; what it wrote is in its parent's.
        removeFolderBeforeExit();
        std::_Exit(0);
    }
    if (action == u"torn-journal-then-crash") {
        // A crash in the middle of an append left half a line behind.
        QFile journal(AppPaths::supportFile(SettingsStore::fileName()) + ".journal");
        journal.open(QIODevice::WriteOnly);
        // The half line has no newline. If the next change were appended straight after it, the
        // two would form one unreadable line and "after" would be lost.
        journal.write("{\"a\":1}\n{\"c\":tr");
        journal.close();
        out << "set " << SettingsStore::instance().setString("after", "kept") << '\n';
        out.flush();
        removeFolderBeforeExit();
        std::_Exit(0);
    }
    if (action == u"disk-full") {
        SettingsStore &settings = SettingsStore::instance();
        EncryptedFileSecureStore secrets;
        // Both stores write once while there is room, so the later failures come from the lack of
        // space alone.
        settings.setString("first", "fits");
        test::runTask(secrets.write("k", "fits"));
        QFile filler(AppPaths::supportFile("filler"));
        filler.open(QIODevice::WriteOnly);
        // The flush is part of the condition because QFile buffers: write() alone can report
        // success for bytes the disk then refuses.
        while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) { }
        filler.close();
        // Since C++17 the operands of << are evaluated left to right, so lastError() is read after
        // setString() has failed. The 8192 characters need more room than one 4096-byte filler
        // block.
        out << "settings " << settings.setString("second", QString(8192, u'y')) << ' ' << settings.lastError() << '\n';
        try {
            test::runTask(secrets.write("k", QString(8192, u'y')));
            out << "secrets written\n";
        } catch (const SecureStorePlatformError &e) {
            out << "secrets " << e.errorMessage().value_or(QString()) << '\n';
        }
        out.flush();
        QFile::remove(AppPaths::supportFile("filler"));
    }
}

TEST_F(SettingsStoreTest, NothingIsLostByACrashAfterTheCallsReturned)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVO_TEST_SUPPORT", folders().applicationSupport);
    const test::ChildOutcome child = test::runChildTest("SettingsStoreTest.ChildStart", "reset-then-crash", env);
    ASSERT_EQ(child.exitCode, 0) << child.errors.toStdString();
    SettingsStore s(AppPaths::supportFile(SettingsStore::fileName()));
    EXPECT_EQ(s.getString("account_explicit_logout_v1"), "kept");
    // The reset stores its defaults, such as 192 here, but leaves the logout key above untouched.
    EXPECT_EQ(s.getInt("xray_udp_max_conns_v1"), 192);
    EXPECT_EQ(s.getStringList("tunnel_exclude_custom_cidrs_v1"), QStringList());
    EXPECT_EQ(s.getBool("window_always_on_top_v1"), true);
}

TEST_F(SettingsStoreTest, AChangeAfterATornJournalLineSurvivesACrash)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVO_TEST_SUPPORT", folders().applicationSupport);
    const test::ChildOutcome child = test::runChildTest("SettingsStoreTest.ChildStart", "torn-journal-then-crash", env);
    ASSERT_EQ(child.exitCode, 0) << child.errors.toStdString();
    // The 1 is setString's result: the child was told the change was stored before it died, and
    // the checks below hold the store to that.
    ASSERT_TRUE(child.output.contains("set 1\n")) << child.output.toStdString();
    SettingsStore s(AppPaths::supportFile(SettingsStore::fileName()));
    EXPECT_EQ(s.getInt("a"), 1);
    EXPECT_EQ(s.getString("after"), "kept");
    EXPECT_FALSE(s.contains("c"));
}

TEST_F(SettingsStoreTest, AFullDiskIsNamedInTheErrors)
{
    // A small file system of its own, mounted only for the child.
    QTemporaryDir mountPoint;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVO_TEST_SUPPORT", mountPoint.path() + "/support");
    // The shell receives "sh" as $0 and the mount point as $1; shift drops the latter and exec
    // runs the remaining arguments, the child's command. The && chain keeps the child from
    // starting without its 256k file system, and private propagation hides the mount from other
    // processes.
    const QStringList wrapper {"unshare", "-m", "--propagation", "private", "sh", "-c",
        R"(mount -t tmpfs -o size=256k mirvo-test "$1" && shift && exec "$@")", "sh", mountPoint.path()};
    const test::ChildOutcome child = test::runChildTest("SettingsStoreTest.ChildStart", "disk-full", env, wrapper);
    if (!child.output.contains("child started"))
        GTEST_SKIP() << "no private mount here: " << child.errors.toStdString();
    EXPECT_TRUE(child.output.contains("settings 0 settings: disk full while writing settings.json\n"))
        << child.output.toStdString();
    EXPECT_TRUE(child.output.contains("secrets secure store: disk full while writing secrets.bin\n"))
        << child.output.toStdString();
}

TEST_F(SettingsStoreTest, DamagedFileIsSetAsideNotOverwritten)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    SettingsStore s(file);
    EXPECT_TRUE(s.keys().isEmpty());
    EXPECT_TRUE(QFile::exists(file + ".corrupt"));
    // A change made after the damage must go to a new settings file and leave the copy's bytes as
    // they were.
    s.setBool("x", true);
    QFile aside(file + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{not json"));
}

TEST_F(SettingsStoreTest, ValuesOfUnknownShapeAreSkippedOnLoad)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Objects, lists that are not all strings and null match none of the store's types. Each costs
    // only its own key, so "ok" is still loaded.
    f.write(R"({"ok":3,"obj":{"a":1},"mixed":["a",1],"nul":null})");
    f.close();
    SettingsStore s(file);
    EXPECT_EQ(s.keys(), QStringList({"ok"}));
}

} // namespace
