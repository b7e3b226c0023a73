/*
 * Exercises the making of a support archive and its saving to a folder the user picks, with a fake
 * tunnel and an in-memory secure store in place of the real ones. The fixture points the
 * process-wide pieces (secure store, device facts, locale tag, system log) at fixed values before
 * a test and puts them back afterwards, so tests do not see each other's state. A test then plants
 * files in the support and log folders, runs the coroutines to their end with runTask, and reads
 * the zip back entry by entry. A fixed time makes the archive's name predictable, and several
 * tests lean on this to get the same path twice.
 */
#include "diagnostics/m_support_bundle.h"

#include "core/client_identity.h"
#include "core/device_info.h"
#include "data/app_device_id.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"
#include "platform/desktop_file_save.h"

#include "support/build_paths.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/unzip_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <optional>

using namespace mirvo;
using test::runTask;

namespace {

// The secure store in memory; `failing` makes every call fail as an unreachable store would.
class MemorySecureStore : public SecureStoreBackend {
public:
    // Public so that a test can plant a value under its storage key before the code under test
    // reads it.
    std::map<QString, QString> values;
    bool failing = false;

    // A missing key gives nullopt, while a store that is down throws; code that reads the store
    // has to tell the two apart.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        fail();
        const auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        fail();
        values[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        fail();
        values.erase(key);
        co_return;
    }

private:
    // Called first in read, write and remove, so a failing store throws before it has looked up or
    // changed anything. The calls are coroutines, so the exception reaches whoever awaits the
    // task.
    void fail() const
    {
        if (failing)
            throw SecureStorePlatformError("store_down", std::nullopt, {}, false);
    }
};

// Upper case with hyphens on purpose: the technical page must show it as stored, while the
// archive's name carries it in lower case without hyphens.
const QString kStoredId = QStringLiteral("5F0B3C2A-1D4E-4F6A-8B7C-9D0E1F2A3B4C");

// Runs on top of the temporary folder fixture, whose SetUp comes first and whose TearDown comes
// last, so the folders exist for as long as the state set here is in use.
class MSupportBundleTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        store = std::make_shared<MemorySecureStore>();
        MirvoSecureStorage::setBackend(store);
        // Done after the new store is in place, so that an id loaded by an earlier test does not
        // stand in for the one this store holds.
        AppDeviceId::forgetLoadedId();
        DeviceFacts facts = DeviceInfo::systemFacts();
        // Starts from the real facts and replaces those that would differ between machines. The
        // three system numbers come out on the page as 6.1.0, and version and build together as
        // "1.4.2 (57)".
        facts.computerName = "test-pc";
        facts.osMajor = 6;
        facts.osMinor = 1;
        facts.osBuild = 0;
        facts.packageVersion = "1.4.2";
        facts.buildNumber = "57";
        DeviceInfo::overrideFacts(facts);
        ClientIdentity::overrideLocaleTag(QStringLiteral("ru-RU"));
        VpnSystemLog::instance().clear();
        // Kept for the tests that plant heap profiles, which createZip picks up from this folder.
        logs = runTask(WindowsXrayLogs::logsDir());
    }
    // These objects are shared by the whole process, so whatever SetUp replaced has to be given
    // back here, or later tests in the same run would inherit it.
    void TearDown() override
    {
        VpnSystemLog::instance().clear();
        ClientIdentity::overrideLocaleTag(std::nullopt);
        ClientIdentity::resetForTests();
        DeviceInfo::resetOverride();
        AppDeviceId::forgetLoadedId();
        MirvoSecureStorage::resetBackend();
        TempDirFixture::TearDown();
    }

    // ASSERT_TRUE leaves this helper, not the test that called it, so after a failed open the test
    // goes on and may report further failures. WriteOnly empties an existing file first, and the
    // file is flushed and closed when `out` goes out of scope.
    static void writeFile(const QString &file, const QByteArray &bytes)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Uses EXPECT because ASSERT does not compile in a function that returns a value; a missing
    // fixture is reported and yields empty bytes.
    static QByteArray readFixture(const QString &name)
    {
        QFile in(test::fixturePath("diagnostics/") + name);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }
    // Decoded as UTF-8, so that the dash in the page's heading and the ellipsis of shortened
    // secrets compare as single characters.
    static QString entryText(const QString &archive, const QString &entry)
    {
        return QString::fromUtf8(test::zipEntryData(archive, entry));
    }

    // 7 March 2025, 09:04:05.012345 local time.
    static SupportBundleOptions fixedTime()
    {
        // The millisecond part is 12 and the extra 345 are microseconds, which together print as
        // .012345 on the technical page. The archive's name uses whole seconds: 20250307_090405.
        return {.at = PreciseTime {QDateTime(QDate(2025, 3, 7), QTime(9, 4, 5, 12), Qt::LocalTime), 345}};
    }

    std::shared_ptr<MemorySecureStore> store;
    QString logs;
};

// Fills every source an archive can draw on, then checks the name, the order of the entries, their
// text, and that no planted secret is left in any of them.
TEST_F(MSupportBundleTest, ArchiveHoldsEveryPartInOrderAndNoSecret)
{
    store->values[AppDeviceId::kStorageKey] = kStoredId;
    VpnSystemLog::instance().append("signed in as ivan.petrov@example.com");
    // The fixtures go in under the names createZip looks for in the support folder. They come back
    // as .summary.json entries, not as the files themselves.
    for (const char *name : {"last_subscription_response.json", "last_api_subscription.json", "multi_subs_v1.json"})
        writeFile(AppPaths::supportFile(name), readFixture(name));
    // Ends in a line feed, and must come out byte for byte. The older profile below has none, and
    // its entry gains one.
    QByteArray profile = "heap profile: 1: 2 [3: 4] @ heap/1048576\n";
    writeFile(QDir(logs).filePath("mirvo_heap_profile.txt"), profile);
    writeFile(QDir(logs).filePath("mirvo_heap_profile_prev.txt"), "older profile");

    test::FakeTunnelChannel tunnel;
    tunnel.running = true;
    tunnel.memory = {QStringLiteral("41.3"), QStringLiteral("12.0")};
    tunnel.versionInfo = {{"xrayCoreVersion", "25.1.1 (mirvo 7)"}};
    // The first text already ends in a line feed and still gets another, so its entry reads "core
    // started\n\n". The empty one is written as "(empty)\n", which shows that the log was asked
    // for and had nothing.
    tunnel.logs = {
        {"tunnel", "core started\n", true},
        {"xray_access", "accepted vless://3f9a1c2e-7b4d-4e8a-9c1f-2a6b8d0e5f71@1.2.3.4:443", false},
        {"startup", "", true},
    };
    // The token has eight characters and is cut to "ab…", while the addresses, which support
    // needs, stay whole.
    tunnel.excludeConfigJson = R"({"enabled":true,"cidrs":["10.0.0.0/8"],"token":"abcdefgh"})";

    const QString archive = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    EXPECT_EQ(QFileInfo(archive).fileName(), "mSupport_20250307_090405_5f0b3c2a1d4e4f6a8b7c9d0e1f2a3b4c.zip");
    EXPECT_EQ(QFileInfo(archive).path(), MSupportBundle::outputFolder());
    ASSERT_TRUE(test::zipIntegrityOk(archive));
    // Compared as a list, so a changed order fails as well as a missing or extra entry.
    EXPECT_EQ(test::zipEntryNames(archive),
        QStringList({"system_app.log", "system_info.txt", "mirvo_tunnel_xray.log", "mirvo_xray_access.log",
            "mirvo_tunnel_startup_error.txt", "mirvo_heap_profile.txt", "mirvo_heap_profile_prev.txt",
            "last_subscription_response.summary.json", "last_api_subscription.summary.json",
            "multi_subs_v1.summary.json", "mirvo_tunnel_exclude.json"}));

    // The page is compared as a whole, so a new, renamed or moved line has to be changed here too.
    // The count in subscriptions_cache comes from the multi_subs_v1.json fixture, and the engine's
    // version entries follow the memory figures at the end.
    EXPECT_EQ(entryText(archive, "system_info.txt"),
        "# MirvoVPN — technical information\n"
        "generated_at=2025-03-07T09:04:05.012345\n"
        "installation_id=5F0B3C2A-1D4E-4F6A-8B7C-9D0E1F2A3B4C\n"
        "app_name=MirvoVPN\n"
        "app_version=1.4.2\n"
        "app_build=57\n"
        "display_version=1.4.2 (57)\n"
        "package_name=mirvo_vpn\n"
        "tunnel_engine=Xray Core\n"
        "platform=linux\n"
        "device_os=Linux\n"
        "device_os_version=6.1.0\n"
        "device_model=test-pc\n"
        "locale=ru-RU\n"
        "subscriptions_cache=1\n"
        "vpn_connected=true\n"
        "tunnel_resident_mb=41.3\n"
        "tunnel_heap_mb=12.0\n"
        "xrayCoreVersion=25.1.1 (mirvo 7)\n");

    const QString systemLog = entryText(archive, "system_app.log");
    // Compares the end alone, because the line starts with the moment of the append, which
    // fixedTime does not govern. Two characters of the address's name survive.
    EXPECT_TRUE(systemLog.endsWith("  signed in as iv…@example.com\n")) << systemLog.toStdString();
    EXPECT_EQ(entryText(archive, "mirvo_tunnel_xray.log"), "core started\n\n");
    EXPECT_EQ(entryText(archive, "mirvo_xray_access.log"), "accepted vless://3f9a…@1.2.3.4:443\n");
    EXPECT_EQ(entryText(archive, "mirvo_tunnel_startup_error.txt"), "(empty)\n");
    EXPECT_EQ(test::zipEntryData(archive, "mirvo_heap_profile.txt"), profile);
    EXPECT_EQ(entryText(archive, "mirvo_heap_profile_prev.txt"), "older profile\n");
    EXPECT_EQ(entryText(archive, "mirvo_tunnel_exclude.json"),
        R"({"enabled":true,"cidrs":["10.0.0.0/8"],"token":"ab…"})"
        "\n");
    const QString multi = entryText(archive, "multi_subs_v1.summary.json");
    EXPECT_TRUE(multi.contains("\"subscriptionCount\": 1")) << multi.toStdString();
    EXPECT_TRUE(multi.endsWith("}\n"));

    // `unzip -p` writes the contents of all entries to one stream, so a single search covers the
    // whole archive, including entries added later.
    const QByteArray all = test::runUnzip({"-p", archive}).output;
    for (const char *secret :
        {"3f9a1c2e-7b4d", "Xk9Pq2Lm7Rt4Vb8N", "Zk3pQv8LmN2x", "ivan.petrov", "abcdefgh", "s3cr3tT0ken77"})
        EXPECT_FALSE(all.contains(secret)) << secret;
}

// With no id, no files and an idle tunnel, the archive must still be made: an unreachable store
// gives a fixed id in place of an error.
TEST_F(MSupportBundleTest, BareInstallationGivesTheLeastArchiveInAPrivateFolder)
{
    store->failing = true; // no installation id can be read or made
    test::FakeTunnelChannel tunnel;
    const QString first = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    EXPECT_EQ(QFileInfo(first).fileName(), "mSupport_20250307_090405_00000000000040008000000000000000.zip");
    // These three are written even when there is nothing to put in them; the other entries are
    // left out.
    EXPECT_EQ(test::zipEntryNames(first),
        QStringList({"system_app.log", "system_info.txt", "mirvo_tunnel_startup_error.txt"}));
    EXPECT_EQ(entryText(first, "system_app.log"), "(empty)\n");
    const QString info = entryText(first, "system_info.txt");
    EXPECT_TRUE(info.contains("\ninstallation_id=00000000-0000-4000-8000-000000000000\n"));
    // The page ends at the connection state here, with no memory or version lines after it.
    EXPECT_TRUE(info.endsWith("\nsubscriptions_cache=missing\nvpn_connected=false\n")) << info.toStdString();

    // The folder is the caller's alone and lies in the temporary folder.
    const QFileInfo folder(MSupportBundle::outputFolder());
    EXPECT_EQ(folder.path(), AppPaths::temporary());
    EXPECT_FALSE(folder.isSymLink());
    // Masks out the owner's bits, so that the check holds whatever the owner may do; what is left
    // for group and others must be empty.
    EXPECT_EQ(folder.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther),
        QFile::Permissions());

    // A second archive in the same second replaces the first.
    VpnSystemLog::instance().append("second");
    // Same second and same fixed id give the same name. The folder must then hold one file, so
    // nothing is left over from writing the first or the second.
    const QString second = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    EXPECT_EQ(second, first);
    EXPECT_EQ(QDir(folder.filePath()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(entryText(second, "system_app.log").endsWith("  second\n"));
}

// Goes from content that is not JSON to a usable list. Blanks alone count as an empty file, broken
// JSON is an error, and valid JSON without a "subscriptions" list is unreadable. Three empty
// objects give "3": the entries are counted, not examined.
TEST_F(MSupportBundleTest, SubscriptionCacheStateOnTheTechnicalPage)
{
    const QList<QPair<QByteArray, QString>> cases = {
        {"   \n", "empty_file"},
        {"{broken", "error"},
        {"[1,2]", "unreadable"},
        {R"({"subscriptions":{}})", "unreadable"},
        {R"({"version":1,"subscriptions":[{},{},{}]})", "3"},
    };
    const QString file = AppPaths::supportFile("multi_subs_v1.json");
    EXPECT_EQ(MSupportBundle::subscriptionsCacheState(file), "missing");
    for (const auto &[content, expected] : cases) {
        writeFile(file, content);
        EXPECT_EQ(MSupportBundle::subscriptionsCacheState(file), expected) << content.toStdString();
    }
}

// Known identifiers map to fixed names, two of them, "access" and "xray_access", to the same one.
// An unknown identifier is put between "mirvo_" and ".log", so "core2" gives mirvo_core2.log.
TEST_F(MSupportBundleTest, TunnelLogEntriesAreNamedByTheEnginesIdentifier)
{
    const QList<QPair<QString, QString>> cases = {
        {"tunnel", "mirvo_tunnel_xray.log"},
        {"startup", "mirvo_tunnel_startup_error.txt"},
        {"memory", "mirvo_tunnel_memory_profile.log"},
        {"proxy_ping", "mirvo_proxy_ping_probe.log"},
        {"ios_connection_diagnostics", "ios_connection_diagnostics.jsonl"},
        {"ping_timing", "mirvo_ping_timing.log"},
        {"access", "mirvo_xray_access.log"},
        {"sniff_errors", "mirvo_sniff_routing_miss.log"},
        {"xray_access", "mirvo_xray_access.log"},
        {"core2", "mirvo_core2.log"},
    };
    for (const auto &[id, name] : cases)
        EXPECT_EQ(MSupportBundle::tunnelLogEntryName(id), name);
}

TEST_F(MSupportBundleTest, ArchiveIsCopiedToThePickedFolder)
{
    test::FakeTunnelChannel tunnel;
    const QString archive = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    // Read before anything is copied, to have the archive's first state to compare with.
    const QByteArray bytes = [&] {
        QFile in(archive);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    QString askedWith;
    // Builds a picker that gives a prepared answer and notes the button text it was asked with.
    // The coroutine reads the answer from its lambda, so the picker must outlive the task; runTask
    // finishes within the same statement, which sees to that.
    const auto picking = [&](std::optional<QString> answer) -> DirectoryPicker {
        return [&askedWith, answer](QString confirm) -> QCoro::Task<std::optional<QString>> {
            askedWith = confirm;
            co_return std::optional<QString>(answer);
        };
    };

    // A cancelled question gives nullopt and must leave the archive where it is.
    EXPECT_EQ(runTask(copyFileToPickedDirectory(archive, "Choose folder", picking(std::nullopt))), std::nullopt);
    EXPECT_EQ(askedWith, "Choose folder");
    EXPECT_TRUE(QFileInfo::exists(archive));

    const QString target = path("exports");
    QDir().mkpath(target);
    const QString copy = QDir(target).filePath(QFileInfo(archive).fileName());
    // An older file under the same name, so that the copy has to replace it and not fail or choose
    // another name.
    writeFile(copy, "an older archive");
    EXPECT_EQ(runTask(copyFileToPickedDirectory(archive, "Choose folder", picking(target))), copy);
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), bytes);

    // Picking the folder the archive is already in keeps it.
    EXPECT_EQ(
        runTask(copyFileToPickedDirectory(archive, "Choose folder", picking(QFileInfo(archive).path()))), archive);
    EXPECT_EQ(QFileInfo(archive).size(), bytes.size());
}

// An archive made only to be saved leaves the private folder once the question ends, saved or
// not; picked as the folder to save in, that folder keeps it.
TEST_F(MSupportBundleTest, AnArchiveMadeToBeSavedDoesNotStay)
{
    test::FakeTunnelChannel tunnel;
    const auto answering = [](std::optional<QString> answer) -> DirectoryPicker {
        return [answer](QString) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(answer); };
    };
    const QString target = path("exports");
    QDir().mkpath(target);
    const QString archive = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    const QString copy = QDir(target).filePath(QFileInfo(archive).fileName());
    // `saved` is the path the call must return, and `kept` tells whether the archive may still be
    // in the private folder afterwards.
    const struct {
        const char *name;
        std::optional<QString> picked;
        std::optional<QString> saved;
        bool kept;
    } cases[] = {
        {"cancelled", std::nullopt, std::nullopt, false},
        {"saved elsewhere", target, copy, false},
        {"saved in its own folder", QFileInfo(archive).path(), archive, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, because the rounds before may have removed it. The fixed time
        // and the unchanged id give the same path, so the paths worked out before the loop stay
        // valid.
        const QString made = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
        ASSERT_EQ(made, archive);
        EXPECT_EQ(runTask(saveMadeFileToPickedDirectory(made, "Choose folder", answering(c.picked))), c.saved);
        EXPECT_EQ(QFileInfo::exists(made), c.kept);
    }
    // Removing the archives made later must not touch the copy saved in the second round.
    EXPECT_TRUE(QFileInfo::exists(copy));
}

// A folder others can write to (/tmp) may hold a link planted under the archive's name: the copy
// replaces the link and neither writes nor makes the file it points at.
TEST_F(MSupportBundleTest, APlantedLinkInThePickedFolderIsReplacedNotFollowed)
{
    test::FakeTunnelChannel tunnel;
    const QString archive = runTask(MSupportBundle::createZip(tunnel, fixedTime()));
    const QString picked = path("shared");
    QDir().mkpath(picked);
    const QString target = QDir(picked).filePath(QFileInfo(archive).fileName());
    const DirectoryPicker picker
        = [&picked](QString) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(picked); };

    const struct {
        const char *name;
        std::optional<QByteArray> pointedAt; // the linked file's text, none for a dangling link
    } cases[] = {{"to a file of the user's", QByteArray("the user's own")}, {"to no file yet", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One name per case, so the file written for the first case cannot make the second one's
        // link point at something.
        const QString linked = path(QStringLiteral("linked_%1").arg(c.pointedAt ? 1 : 0));
        if (c.pointedAt)
            writeFile(linked, *c.pointedAt);
        // Clears the copy left by the round before, since QFile::link does not overwrite an
        // existing name.
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(linked, target));

        ASSERT_EQ(runTask(copyFileToPickedDirectory(archive, "Choose folder", picker)), target);
        const QFileInfo made(target);
        // Checked ahead of the size, because QFileInfo follows links and would report the size of
        // the file pointed at.
        EXPECT_FALSE(made.isSymLink());
        EXPECT_EQ(made.size(), QFileInfo(archive).size());
        // For the dangling link this is the check that matters: a write through the link would
        // have created the file.
        EXPECT_EQ(QFileInfo::exists(linked), c.pointedAt.has_value());
        if (c.pointedAt) {
            QFile untouched(linked);
            ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
            EXPECT_EQ(untouched.readAll(), *c.pointedAt);
        }
    }
}

} // namespace
