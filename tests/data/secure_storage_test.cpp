/*
 * Checks how secrets are kept at several levels: the static MirvoSecureStorage front with its
 * retry, the account data and installation id built on it, the encrypted file store, and the
 * routed store that chooses between a service and a file. The front and the routed store are
 * mostly run against scripted backends, which record calls, hold values in a map and take the
 * outcome of a call from a queue. The file store works on real files in a temporary folder. The
 * front's backend and the loaded id are shared by the whole process, so tests that change them
 * must put them back. One test starts another of its suite in a child process to see a read-only
 * file system.
 */
#include "data/app_device_id.h"
#include "data/auth_storage.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "data/routed_secure_store.h"
#include "data/settings_store.h"

#include "support/child_run.h"
#include "support/run_task.h"
#include "support/scripted_secure_store.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <deque>
#include <map>
#include <sys/stat.h>

using namespace mirvo;
using test::runTask;

namespace {

using test::ScriptedBackend;
using test::keychainLocked;

// Carries the status as text and has no details, so isUnavailability can recognise it only by
// searching the text.
SecureStorePlatformError notAllowed()
{
    return {QStringLiteral("-25291"), std::nullopt};
}
// The integer details of -1 settle that this is no unavailability, so the front neither retries
// nor wraps it.
SecureStorePlatformError otherFailure()
{
    return {QStringLiteral("Unexpected"), QStringLiteral("bad"), -1};
}

// Puts a scripted backend behind the static front for the length of one test.
class SecureStorageTest : public test::TempDirFixture {
protected:
    // The id is forgotten as well as the backend replaced: an id loaded by an earlier test would
    // otherwise still be given by hwid() without a read of the new backend.
    void SetUp() override
    {
        TempDirFixture::SetUp();
        backend = std::make_shared<ScriptedBackend>();
        MirvoSecureStorage::setBackend(backend);
        AppDeviceId::forgetLoadedId();
    }
    // Undoes SetUp in reverse, so the shared backend and id are let go while the temporary folders
    // still exist.
    void TearDown() override
    {
        MirvoSecureStorage::resetBackend();
        AppDeviceId::forgetLoadedId();
        TempDirFixture::TearDown();
    }
    // The very object the front uses, so a test can script and inspect it between calls. Each
    // script entry is the outcome of one call: an error is thrown, nullopt lets the call through
    // to values, and so does an empty script.
    std::shared_ptr<ScriptedBackend> backend;
};

TEST_F(SecureStorageTest, OneUnavailabilityIsWaitedOutAndRetried)
{
    backend->values["k"] = "v";
    for (const SecureStorePlatformError &first : {keychainLocked(), notAllowed()}) {
        backend->calls.clear();
        // The first attempt throws and the nullopt lets the retry reach the stored value, which is
        // why the same call is recorded twice.
        backend->script = {first, std::nullopt};
        EXPECT_EQ(runTask(MirvoSecureStorage::read("k")), QStringLiteral("v"));
        EXPECT_EQ(backend->calls, QStringList({"read k", "read k"}));
    }
    // A write is retried in the same way, and the value is in place after the second attempt.
    backend->script = {keychainLocked(), std::nullopt};
    runTask(MirvoSecureStorage::write("w", "1"));
    EXPECT_EQ(backend->values["w"], "1");
}

TEST_F(SecureStorageTest, SecondFailureBecomesUnavailableWithTheRetryAsCause)
{
    // This text is made for the test, so the message checked below shows which of the two errors
    // was kept as the cause.
    const SecureStorePlatformError retryError {QStringLiteral("Unexpected"), QStringLiteral("still locked"), 0};
    backend->script = {keychainLocked(), retryError};
    try {
        runTask(MirvoSecureStorage::read("k"));
        FAIL() << "no error";
    } catch (const SecureStorageUnavailable &e) {
        // The first check ties the wrapper to message(), the second spells the text out, so a
        // change in the format of message() itself is noticed too.
        EXPECT_EQ(e.message(), "SecureStorageUnavailable(" + retryError.message() + ")");
        EXPECT_EQ(e.message(), "SecureStorageUnavailable(SecureStorePlatformError(Unexpected, still locked, 0))");
    }
    // One attempt and one retry; a second failure ends it.
    EXPECT_EQ(backend->calls.size(), 2);
}

TEST_F(SecureStorageTest, OtherErrorsPassThroughWithoutRetry)
{
    backend->script = {otherFailure()};
    try {
        runTask(MirvoSecureStorage::write("k", "v"));
        FAIL() << "no error";
    } catch (const SecureStorageUnavailable &) {
        // Caught ahead of the plain error so that a wrapped one is reported by name.
        FAIL() << "wrapped";
    } catch (const SecureStorePlatformError &e) {
        EXPECT_EQ(e.details(), QVariant(-1));
    }
    EXPECT_EQ(backend->calls, QStringList({"write k"}));
}

// Each row sets up one source of the verdict. An integer in the details decides even against the
// text: "-25308" as code with details -1 is false. Without an integer, a status found in the code,
// message or textual details is enough. The last row names neither status and sets the fourth
// argument instead.
TEST_F(SecureStorageTest, UnavailabilityTestFollowsDetailsThenText)
{
    struct Case {
        SecureStorePlatformError error;
        bool unavailable;
    };
    const Case cases[] = {
        {{QStringLiteral("x"), std::nullopt, -25308}, true},
        {{QStringLiteral("x"), std::nullopt, -25291}, true},
        {{QStringLiteral("-25308"), std::nullopt, -1}, false}, // integer details decide alone
        {{QStringLiteral("x"), QStringLiteral("OSStatus -25291")}, true},
        {{QStringLiteral("x"), std::nullopt, QStringLiteral("code -25308")}, true},
        {{QStringLiteral("x"), QStringLiteral("other")}, false},
        {{QStringLiteral("timeout"), std::nullopt, {}, true}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MirvoSecureStorage::isUnavailability(c.error), c.unavailable) << c.error.message().toStdString();
}

TEST_F(SecureStorageTest, DeleteRemovesTheLegacyEntryAndIsNeverRetried)
{
    // The legacy entry lives in the plain settings under the key with "mirvo_secure_" in front, so
    // client_jwt becomes mirvo_secure_client_jwt.
    SettingsStore::instance().setString("mirvo_secure_client_jwt", "old");
    runTask(MirvoSecureStorage::delete_("client_jwt")); // absent in the store: still fine
    EXPECT_FALSE(SettingsStore::instance().contains("mirvo_secure_client_jwt"));

    SettingsStore::instance().setString("mirvo_secure_x", "old");
    backend->calls.clear();
    // An error that a read would retry. Here a single call is made, yet the error still arrives
    // wrapped as SecureStorageUnavailable.
    backend->script = {keychainLocked()};
    EXPECT_THROW(runTask(MirvoSecureStorage::delete_("x")), SecureStorageUnavailable);
    EXPECT_EQ(backend->calls, QStringList({"delete x"}));
    // The legacy entry stays when the store's deletion fails, so a later deletion still finds both
    // to remove.
    EXPECT_TRUE(SettingsStore::instance().contains("mirvo_secure_x"));
}

TEST_F(SecureStorageTest, AccountWipeDeletesSixKeysAndKeepsTheInstallId)
{
    for (const QString &key : AuthStorage::accountKeys())
        backend->values[key] = "secret";
    // Placed beside the account keys so that the wipe has something it must spare.
    backend->values[AppDeviceId::kStorageKey] = "id";
    AuthStorage auth;
    runTask(auth.wipeAllSecureUserData());
    EXPECT_EQ(backend->values.size(), 1u);
    EXPECT_EQ(backend->values.count(AppDeviceId::kStorageKey), 1u);

    // One failed deletion fails the wipe after all six ran.
    backend->calls.clear();
    // The first deletion passes, the second fails, and the other four find the script used up and
    // pass. The error comes out unwrapped because it is no unavailability.
    backend->script = {std::nullopt, otherFailure()};
    EXPECT_THROW(runTask(auth.wipeAllSecureUserData()), SecureStorePlatformError);
    EXPECT_EQ(backend->calls.size(), 6);

    runTask(auth.writeRefreshToken(QStringLiteral("r1")));
    EXPECT_EQ(backend->values["client_refresh_jwt"], "r1");
    // A null token removes the entry instead of storing an empty one.
    runTask(auth.writeRefreshToken(QString()));
    // count is used because operator[] on the map would add the missing key.
    EXPECT_EQ(backend->values.count("client_refresh_jwt"), 0u);
}

TEST_F(SecureStorageTest, InstallIdIsZeroUntilLoadedThenARandomV4Uuid)
{
    // Before an id is loaded, hwid() answers with this fixed value and does not fail.
    EXPECT_EQ(AppDeviceId::hwid(), "00000000-0000-4000-8000-000000000000");
    runTask(AppDeviceId::ensureInitialized());
    const QString id = AppDeviceId::hwid();
    // The 4 opening the third group and the 8 to b opening the fourth are the version and variant
    // marks of a random UUID. The zero id has both as well (4000 and 8000), so telling it from a
    // real id takes a comparison with kZeroId.
    static const QRegularExpression v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(v4.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(backend->values[AppDeviceId::kStorageKey], id);
    EXPECT_NE(AppDeviceId::createId(), AppDeviceId::createId());

    // Clears the stored id and the loaded one together, so hwid() is back at zero without a
    // restart.
    runTask(AppDeviceId::wipeInstallId());
    EXPECT_EQ(AppDeviceId::hwid(), AppDeviceId::kZeroId);
    EXPECT_EQ(backend->values.count(AppDeviceId::kStorageKey), 0u);
}

TEST_F(SecureStorageTest, StoredInstallIdIsTrimmedAndABlankOneReplaced)
{
    backend->values[AppDeviceId::kStorageKey] = "  abc  ";
    // Trimming applies to the id held in memory; the stored text keeps its spaces.
    runTask(AppDeviceId::ensureInitialized());
    EXPECT_EQ(AppDeviceId::hwid(), "abc");
    EXPECT_EQ(backend->values[AppDeviceId::kStorageKey], "  abc  "); // not rewritten

    // Without this, the "abc" already loaded would hide the new stored value.
    AppDeviceId::forgetLoadedId();
    backend->values[AppDeviceId::kStorageKey] = "   ";
    runTask(AppDeviceId::ensureInitialized());
    // 36 characters are 32 hex digits and four dashes, so a new id was made from the blank one.
    EXPECT_EQ(AppDeviceId::hwid().size(), 36);
    EXPECT_EQ(backend->values[AppDeviceId::kStorageKey], AppDeviceId::hwid());

    // A failing store leaves the id unloaded.
    AppDeviceId::forgetLoadedId();
    // One entry is enough, as this error is not retried.
    backend->script = {otherFailure()};
    EXPECT_THROW(runTask(AppDeviceId::ensureInitialized()), SecureStorePlatformError);
    // No id is made up when the read fails: a new one could take the place of an id the store
    // still holds.
    EXPECT_EQ(AppDeviceId::hwid(), AppDeviceId::kZeroId);
}

// Gives temporary folders only. The front's backend is not replaced here, so a test that sets one
// has to reset it itself.
class EncryptedFileStoreTest : public test::TempDirFixture { };

// One start's view: the service answered or not, over the same two stores and record file.
class RoutedSecureStoreTest : public test::TempDirFixture {
protected:
    // Builds the routed store as a new start would. The flag both picks the service backend and is
    // handed on as the last argument. Since the backends are shared pointers, what one start
    // writes is there for the next.
    RoutedSecureStore start(bool keychainAnswers)
    {
        return RoutedSecureStore(keychainAnswers ? keychain : unreachable, file, record, keychainAnswers);
    }

    std::shared_ptr<ScriptedBackend> keychain = std::make_shared<ScriptedBackend>();
    std::shared_ptr<ScriptedBackend> file = std::make_shared<ScriptedBackend>();
    // A separate object for the service that does not answer, so its errors do not use up the
    // script of keychain or touch its values.
    std::shared_ptr<ScriptedBackend> unreachable = std::make_shared<ScriptedBackend>();
    // Path of the file whose presence tells later starts that something has been kept in the
    // service.
    QString record;

    void SetUp() override
    {
        test::TempDirFixture::SetUp();
        record = AppPaths::supportFile("secure_store/keychain_in_use");
        unreachable->values = keychain->values;
        // One call uses up one entry. A test that made more than sixteen calls to the unreachable
        // service would see the later ones succeed, so raise the number for a longer test.
        for (int i = 0; i < 16; ++i)
            unreachable->script.push_back(SecureStorePlatformError("timeout", std::nullopt, {}, true));
    }
};

TEST_F(RoutedSecureStoreTest, FileEntriesMoveIntoTheServiceOnceItAnswers)
{
    runTask(start(false).write("id", "first"));
    EXPECT_EQ(file->values.at("id"), "first");
    EXPECT_FALSE(QFile::exists(record)) << "nothing is in the service yet";

    RoutedSecureStore withService = start(true);
    // Reading is enough to move an entry: the value comes back from the file store, and afterwards
    // the service alone holds it and the record exists.
    EXPECT_EQ(runTask(withService.read("id")), "first");
    EXPECT_EQ(keychain->values.at("id"), "first");
    EXPECT_EQ(file->values.count("id"), 0u);
    EXPECT_TRUE(QFile::exists(record));
    // With the service answering, a key found in neither place is truly absent and gives nullopt,
    // not an error.
    EXPECT_EQ(runTask(withService.read("absent")), std::nullopt);

    // From now on a start without the service reports it instead of answering "absent".
    RoutedSecureStore locked = start(false);
    try {
        // The record exists and the file store has no "id". Answering nullopt would tell the
        // caller that nothing was ever stored, and it might then make a new value over the old
        // one.
        runTask(locked.read("id"));
        FAIL() << "no error";
    } catch (const SecureStorePlatformError &e) {
        EXPECT_TRUE(MirvoSecureStorage::isUnavailability(e));
    }
    // The copy in the service cannot be reached, so reporting success would let the entry come
    // back at a later start.
    EXPECT_THROW(runTask(locked.remove("id")), SecureStorePlatformError);
    // What it writes meanwhile is found at once and wins over the service's older copy later.
    runTask(locked.write("id", "newer"));
    EXPECT_EQ(runTask(locked.read("id")), "newer");
    // A fresh start with the service: the file's "newer" replaces the service's "first", and the
    // file store ends up empty.
    EXPECT_EQ(runTask(start(true).read("id")), "newer");
    EXPECT_EQ(keychain->values.at("id"), "newer");
    EXPECT_TRUE(file->values.empty());

    // A deletion removes both copies.
    runTask(locked.write("gone", "x"));
    runTask(start(true).remove("gone"));
    EXPECT_EQ(runTask(start(true).read("gone")), std::nullopt);
}

// Answers every read ("absent") but keeps nothing, as a service without a collection to keep a
// secret in does.
class KeepsNothingBackend : public ScriptedBackend {
public:
    QCoro::Task<void> write(QString key, QString) override
    {
        // This override bypasses the script, so it has to record the call itself for the list
        // checked later.
        calls << QStringLiteral("write ") + key;
        throw SecureStorePlatformError(QStringLiteral("5"), QStringLiteral("no collection"), {}, true);
        // Not reached, but it makes the function a coroutine, so the error travels in the task and
        // is thrown where the task is awaited, not by the call itself.
        co_return;
    }
};

TEST_F(RoutedSecureStoreTest, AServiceThatKeepsNothingGivesWayToTheFileWhileNothingWasKeptThere)
{
    auto keepsNothing = std::make_shared<KeepsNothingBackend>();
    {
        // The block ends this start, so the next store knows only what the file store and the
        // record tell it.
        RoutedSecureStore first(keepsNothing, file, record, true);
        EXPECT_EQ(runTask(first.read("id")), std::nullopt);
        runTask(first.write("id", "first"));
        EXPECT_EQ(runTask(first.read("id")), "first");
    }
    EXPECT_EQ(file->values.at("id"), "first");
    EXPECT_FALSE(QFile::exists(record));
    // A later start tries the service once, and keeps the file copy where it cannot be moved.
    RoutedSecureStore later(keepsNothing, file, record, true);
    EXPECT_EQ(runTask(later.read("id")), "first");
    runTask(later.write("id", "second"));
    runTask(later.remove("gone"));
    EXPECT_EQ(file->values.at("id"), "second");
    // The first start reads "id" from the service and has its write refused, then stays with the
    // file store. The later start's read tries to move the file's copy, which is the second
    // refused write. Its own write and removal no longer ask the service.
    EXPECT_EQ(keepsNothing->calls, QStringList({"read id", "write id", "write id"}));

    // Once something was kept in the service, a write it refuses fails instead.
    QDir().mkpath(QFileInfo(record).path());
    // Made by hand to stand for an earlier start that did keep something in the service.
    test::writeFile(record, "1\n");
    RoutedSecureStore used(keepsNothing, file, record, true);
    // With the record present the write is not diverted to the file store: the caller gets the
    // error, and the file's "second" stays as it was.
    EXPECT_THROW(runTask(used.write("id", "third")), SecureStorePlatformError);
    EXPECT_EQ(file->values.at("id"), "second");
}

// Keeps the nine permission bits, so the result compares directly with octal values such as 0600.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST_F(EncryptedFileStoreTest, KeepsSecretsEncryptedOwnerOnlyAndAcrossRestarts)
{
    // The letters outside ASCII would show a wrong text encoding on the way to disk and back; the
    // plain start of the text is searched for in the raw file below.
    const QString secret = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.token-Ünïcode");
    {
        EncryptedFileSecureStore store;
        EXPECT_EQ(runTask(store.read("client_jwt")), std::nullopt);
        runTask(store.write("client_jwt", secret));
        runTask(store.write("other", "x"));
        // Removed in the same start that wrote it, and checked again after reopening. Removing a
        // key that was not there is no error.
        runTask(store.remove("other"));
        runTask(store.remove("never-there"));
        EXPECT_EQ(modeOf(EncryptedFileSecureStore::defaultFolder()), 0700u);
        EXPECT_EQ(modeOf(store.dataFile()), 0600u);
        EXPECT_EQ(modeOf(store.keyFile()), 0600u);
        QFile data(store.dataFile());
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        EXPECT_FALSE(bytes.contains("eyJhbGci"));
        // Entry names must be as unreadable as the values.
        EXPECT_FALSE(bytes.contains("client_jwt"));
    }
    // Nothing reaches the plain settings file.
    EXPECT_FALSE(QFile::exists(AppPaths::supportFile(SettingsStore::fileName())));

    // A new object holds nothing in memory, so it has to open the data with the key file on disk.
    EncryptedFileSecureStore again;
    EXPECT_EQ(runTask(again.read("client_jwt")), secret);
    EXPECT_EQ(runTask(again.read("other")), std::nullopt);
}

TEST_F(EncryptedFileStoreTest, AChangedFileIsSetAsideAndTheStoreStartsEmpty)
{
    EncryptedFileSecureStore store;
    runTask(store.write("k", "v"));
    QFile data(store.dataFile());
    ASSERT_TRUE(data.open(QIODevice::ReadWrite));
    QByteArray bytes = data.readAll();
    // Flipping one bit of the last byte keeps the length, so the change can be noticed only by
    // checking the contents.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);
    data.seek(0);
    data.write(bytes);
    // Closing writes out the buffered bytes before the store reads the file.
    data.close();

    // Taken before the read, because that read sets the key file aside.
    const QByteArray key = test::readFile(store.keyFile());
    // The object that wrote the secret notices the change too, so it does not answer from a copy
    // in memory.
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
    // Both are set aside as they were; the store goes on with a key of its own.
    EXPECT_EQ(test::readFile(store.dataFile() + ".corrupt"), bytes);
    EXPECT_EQ(test::readFile(store.keyFile() + ".corrupt"), key);
    runTask(store.write("k", "v2"));
    EXPECT_EQ(runTask(store.read("k")), "v2");
    EXPECT_NE(test::readFile(store.keyFile()), key);
}

TEST_F(EncryptedFileStoreTest, AnEmptyKeyFileIsMadeAgainOnlyWhileNothingIsSealedWithIt)
{
    EncryptedFileSecureStore store;
    // A first start cut short while it made the key.
    QDir().mkpath(EncryptedFileSecureStore::defaultFolder());
    // Opening for writing creates a file of 0 bytes, and the temporary QFile closes it at the end
    // of the statement.
    QFile(store.keyFile()).open(QIODevice::WriteOnly);
    runTask(store.write("k", "v"));
    EXPECT_EQ(runTask(store.read("k")), "v");
    EXPECT_EQ(test::readFile(store.keyFile()).size(), 32);
    // No data file existed yet, so no secret depended on the empty key and there was nothing to
    // set aside.
    EXPECT_FALSE(QFile::exists(store.keyFile() + ".corrupt"));

    // Cut to 0 bytes while secrets are sealed with it: nothing is sealed anew with another key
    // over them; they are kept aside, byte for byte.
    const QByteArray sealed = test::readFile(store.dataFile());
    QFile(store.keyFile()).open(QIODevice::WriteOnly | QIODevice::Truncate);
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
    EXPECT_EQ(test::readFile(store.dataFile() + ".corrupt"), sealed);
    EXPECT_TRUE(QFile::exists(store.keyFile() + ".corrupt"));
    runTask(store.write("k", "again"));
    EXPECT_EQ(runTask(EncryptedFileSecureStore().read("k")), "again");
    // No temporary files stay behind.
    EXPECT_EQ(QDir(EncryptedFileSecureStore::defaultFolder()).entryList(QDir::Files).size(), 4);
}

TEST_F(EncryptedFileStoreTest, ReadingAStoreNeverWrittenLeavesNoFiles)
{
    EncryptedFileSecureStore store;
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
    // A removal must not create a key either when there is nothing to remove.
    runTask(store.remove("k"));
    EXPECT_FALSE(QFile::exists(store.keyFile()));
    EXPECT_FALSE(QFile::exists(store.dataFile()));
}

TEST_F(EncryptedFileStoreTest, InstallIdSurvivesARestartThroughTheFileStore)
{
    MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>());
    AppDeviceId::forgetLoadedId();
    runTask(AppDeviceId::ensureInitialized());
    const QString first = AppDeviceId::hwid();

    // A new store together with a forgotten id amounts to a restart: the id can come only from the
    // files.
    MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>());
    AppDeviceId::forgetLoadedId();
    runTask(AppDeviceId::ensureInitialized());
    EXPECT_EQ(AppDeviceId::hwid(), first);
    // Two starts that both stayed at the zero id would compare equal as well, so that is ruled out
    // here.
    EXPECT_NE(first, AppDeviceId::kZeroId);

    MirvoSecureStorage::resetBackend();
    AppDeviceId::forgetLoadedId();
}

// The child's part of the test below: reads and writes the store in the folder it is given.
TEST_F(EncryptedFileStoreTest, ChildStart)
{
    // In an ordinary run of the suite no action is set and the test skips itself.
    if (test::childAction().isEmpty())
        GTEST_SKIP() << "a start run by another test of this suite in a child process";
    EncryptedFileSecureStore store(qEnvironmentVariable("MIRVO_TEST_SECURE_STORE"));
    QTextStream out(stdout);
    // Read and write have a try each, so a failed read still lets the write be tried. The parent
    // matches the printed lines word for word, so their text and order must change in both places.
    try {
        out << "read " << runTask(store.read("k")).value_or("none") << '\n';
    } catch (const SecureStorePlatformError &e) {
        out << "read failed: " << e.errorMessage().value_or(QString()) << '\n';
    }
    try {
        runTask(store.write("k", "changed"));
        out << "written\n";
    } catch (const SecureStorePlatformError &e) {
        out << "write failed: " << (MirvoSecureStorage::isUnavailability(e) ? "unavailable" : "other") << '\n';
    }
}

TEST_F(EncryptedFileStoreTest, AStoreOnAReadOnlyFileSystemIsReadAndOnlyAWriteFails)
{
    const QString folder = AppPaths::supportFile("secure_store");
    // Written while the folder can still be changed, so the child finds both key and data in
    // place.
    runTask(EncryptedFileSecureStore(folder).write("k", "kept"));
    // Left readable by others by an earlier version: reading does not need to narrow it.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVO_TEST_SECURE_STORE", folder);
    // The support folder mounted read-only for the child alone.
    const QStringList wrapper {"unshare", "-m", "--propagation", "private", "sh", "-c",
        R"(mount -o bind,ro "$1" "$1" && shift && exec "$@")", "sh", folders().applicationSupport};
    // The shell gets the support folder as $1, binds it onto itself read-only inside its own mount
    // namespace, shifts it away and runs the remaining arguments. The parent's view of the folder
    // stays writable.
    const test::ChildOutcome child = test::runChildTest("EncryptedFileStoreTest.ChildStart", "read-only", env, wrapper);
    // If the mount is not permitted, the && chain stops before exec and the child never prints its
    // RUN line. That tells a machine without the privilege from a store that failed.
    if (!child.output.contains("[ RUN      ]"))
        GTEST_SKIP() << "no private mount here: " << child.errors.toStdString();
    EXPECT_TRUE(child.output.contains("read kept\nwrite failed: unavailable\n")) << child.output.toStdString();
    // The child tried to write "changed"; the old value shows that the failed write left the data
    // whole.
    EXPECT_EQ(runTask(EncryptedFileSecureStore(folder).read("k")), "kept");
}

TEST_F(EncryptedFileStoreTest, AnUnusableFolderIsReportedAsUnavailable)
{
    // A plain file stands where a parent folder is needed, so "blocked/inner" cannot be created.
    // Unlike narrowed permissions, this also holds when the test runs as root.
    QFile blocker(AppPaths::supportFile("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EncryptedFileSecureStore store(AppPaths::supportFile("blocked/inner"));
    try {
        runTask(store.write("k", "v"));
        FAIL() << "no error";
    } catch (const SecureStorePlatformError &e) {
        EXPECT_TRUE(MirvoSecureStorage::isUnavailability(e));
    }
}

} // namespace
