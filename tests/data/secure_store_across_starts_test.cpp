// Two starts of the program over one home folder, one with the desktop's credential service and
// one without, in both orders: the sign-in and the installation id written by the first are what
// the second finds (or, when the service that holds them cannot be reached, reported as
// unavailable, never replaced).

#include "core/app_paths.h"
#include "data/app_device_id.h"
#include "data/mirvo_secure_storage.h"

#include "support/child_run.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mirvo;

namespace {

const QString kChildTest = QStringLiteral("SecureStoreAcrossStarts.OneStart");
const QString kTokenKey = QStringLiteral("client_refresh_jwt");

// What one start saw: its installation id and refresh token, or the error it met.
struct Start {
    QString id;
    QString token;
    QString all;
};

class SecureStoreAcrossStarts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("run")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are installed by scripts/setup.sh";
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS"));
        // The test program's own temporary folder: a start that ends with _Exit cannot remove the
        // one it would make in /tmp.
        env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
        return env;
    }

    // A start inside its own session bus with an unlocked keyring kept in the home folder.
    Start withKeychain(const QString &action)
    {
        const QStringList wrapper {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("sh"),
            QStringLiteral("-c"),
            // Bounded: an unlock that never returns must fail the start, not outlive the test.
            QStringLiteral("printf %s mirvo-test | timeout 20 gnome-keyring-daemon --unlock --components=secrets"
                           " >/dev/null && exec \"$@\""),
            QStringLiteral("sh")};
        return run(action, environment(), wrapper);
    }

    // A start whose credential service has no login collection (no keyring was ever unlocked):
    // it answers a read ("absent") and cannot keep a secret.
    Start withEmptyKeychain(const QString &action)
    {
        const QStringList wrapper {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("timeout 20 gnome-keyring-daemon --start --components=secrets >/dev/null && exec \"$@\""),
            QStringLiteral("sh")};
        return run(action, environment(), wrapper);
    }

    // A start where no session bus, so no credential service, can be reached.
    Start withoutKeychain(const QString &action)
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("run/no-bus")));
        return run(action, env, {});
    }

    Start run(const QString &action, const QProcessEnvironment &env, const QStringList &wrapper)
    {
        test::ChildOutcome outcome = test::runChildTest(kChildTest, action, env, wrapper, 30000);
        // On a machine loaded to the hilt a start has been seen to hang in the session bus
        // before it did anything; such a start is killed and made once more.
        if (outcome.errors.startsWith(QLatin1String("timed out")))
            outcome = test::runChildTest(kChildTest, action, env, wrapper, 30000);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString() << outcome.errors.toStdString();
        Start start;
        start.all = outcome.output;
        for (const QString &line : outcome.output.split(u'\n')) {
            if (line.startsWith(QLatin1String("ID ")))
                start.id = line.mid(3);
            else if (line.startsWith(QLatin1String("TOKEN ")))
                start.token = line.mid(6);
        }
        return start;
    }

    QString supportFile(const QString &name) const { return m_home.filePath(QStringLiteral("support/") + name); }

    QTemporaryDir m_home;
};

bool isInstallId(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return form.match(id).hasMatch() && id != AppDeviceId::kZeroId;
}

// The child's part: one start of the program's secure storage over the home folder it is given.
// "sign-in:<token>" loads the installation id and stores the refresh token; "start" loads the id
// and reads the token.
TEST_F(SecureStoreAcrossStarts, OneStart)
{
    const QString action = test::childAction();
    if (action.isEmpty())
        GTEST_SKIP() << "a start run by the other tests of this suite in a child process";
    const QString home = qEnvironmentVariable("HOME");
    AppFolders folders {home + QStringLiteral("/support"), home + QStringLiteral("/programdata"),
        home + QStringLiteral("/local"), home + QStringLiteral("/roaming"), home + QStringLiteral("/tmp")};
    for (const QString &folder : {folders.applicationSupport, folders.temporary})
        QDir().mkpath(folder);
    AppPaths::overrideFolders(folders);
    MirvoSecureStorage::resetBackend();
    AppDeviceId::forgetLoadedId();

    QTextStream out(stdout);
    try {
        test::runTask(AppDeviceId::ensureInitialized());
        out << "ID " << AppDeviceId::hwid() << '\n';
    } catch (const std::exception &e) {
        out << "ID error: " << e.what() << '\n';
    }
    try {
        if (action.startsWith(QLatin1String("sign-in:"))) {
            test::runTask(MirvoSecureStorage::write(kTokenKey, action.mid(8)));
            out << "TOKEN stored\n";
        } else {
            const std::optional<QString> token = test::runTask(MirvoSecureStorage::read(kTokenKey));
            out << "TOKEN " << token.value_or(QStringLiteral("none")) << '\n';
        }
    } catch (const std::exception &e) {
        out << "TOKEN error: " << e.what() << '\n';
    }
    out.flush();
    std::fflush(stdout);
    // Ends like a process that is closed: a credential service call still pending must not hold
    // the start open. The fixture's own folder (this child works in its parent's) goes first, as
    // no destructor runs after this.
    m_home.remove();
    std::_Exit(0);
}

TEST_F(SecureStoreAcrossStarts, FileStoreFirstThenKeychain)
{
    const Start first = withoutKeychain(QStringLiteral("sign-in:refresh-1"));
    ASSERT_TRUE(isInstallId(first.id)) << first.all.toStdString();
    ASSERT_EQ(first.token, QStringLiteral("stored")) << first.all.toStdString();
    EXPECT_TRUE(QFile::exists(supportFile(QStringLiteral("secure_store/secrets.bin"))));

    const Start second = withKeychain(QStringLiteral("start"));
    EXPECT_EQ(second.id, first.id) << second.all.toStdString();
    EXPECT_EQ(second.token, QStringLiteral("refresh-1")) << second.all.toStdString();
    EXPECT_TRUE(QFile::exists(supportFile(QStringLiteral("secure_store/keychain_in_use"))));

    // Moved, not copied: the next start with the service finds them there alone.
    const Start third = withKeychain(QStringLiteral("start"));
    EXPECT_EQ(third.id, first.id) << third.all.toStdString();
    EXPECT_EQ(third.token, QStringLiteral("refresh-1")) << third.all.toStdString();
}

TEST_F(SecureStoreAcrossStarts, KeychainFirstThenFileStore)
{
    const Start first = withKeychain(QStringLiteral("sign-in:refresh-2"));
    ASSERT_TRUE(isInstallId(first.id)) << first.all.toStdString();
    ASSERT_EQ(first.token, QStringLiteral("stored")) << first.all.toStdString();

    // The service that holds them does not answer (a keyring still locked at login): the start
    // says so instead of making a new installation id or signing the user out.
    const Start locked = withoutKeychain(QStringLiteral("start"));
    EXPECT_TRUE(locked.id.startsWith(QLatin1String("error: SecureStorageUnavailable("))) << locked.all.toStdString();
    EXPECT_TRUE(locked.token.startsWith(QLatin1String("error: SecureStorageUnavailable(")))
        << locked.all.toStdString();

    const Start later = withKeychain(QStringLiteral("start"));
    EXPECT_EQ(later.id, first.id) << later.all.toStdString();
    EXPECT_EQ(later.token, QStringLiteral("refresh-2")) << later.all.toStdString();

    // A sign-in at such a start is kept in the file store and is the newer one afterwards.
    const Start signedInLocked = withoutKeychain(QStringLiteral("sign-in:refresh-3"));
    EXPECT_EQ(signedInLocked.token, QStringLiteral("stored")) << signedInLocked.all.toStdString();
    const Start unlocked = withKeychain(QStringLiteral("start"));
    EXPECT_EQ(unlocked.id, first.id) << unlocked.all.toStdString();
    EXPECT_EQ(unlocked.token, QStringLiteral("refresh-3")) << unlocked.all.toStdString();
}

TEST_F(SecureStoreAcrossStarts, AServiceWithoutALoginCollectionGivesWayToTheFileStore)
{
    const Start first = withEmptyKeychain(QStringLiteral("sign-in:refresh-4"));
    ASSERT_TRUE(isInstallId(first.id)) << first.all.toStdString();
    EXPECT_EQ(first.token, QStringLiteral("stored")) << first.all.toStdString();
    EXPECT_TRUE(QFile::exists(supportFile(QStringLiteral("secure_store/secrets.bin"))));
    EXPECT_FALSE(QFile::exists(supportFile(QStringLiteral("secure_store/keychain_in_use"))));

    const Start second = withEmptyKeychain(QStringLiteral("start"));
    EXPECT_EQ(second.id, first.id) << second.all.toStdString();
    EXPECT_EQ(second.token, QStringLiteral("refresh-4")) << second.all.toStdString();
    const Start withoutService = withoutKeychain(QStringLiteral("start"));
    EXPECT_EQ(withoutService.id, first.id) << withoutService.all.toStdString();
    EXPECT_EQ(withoutService.token, QStringLiteral("refresh-4")) << withoutService.all.toStdString();
}

TEST_F(SecureStoreAcrossStarts, ABusThatNeverAnswersHoldsTheStartOnlyBriefly)
{
    // A session bus that takes connections and never says a word.
    const QByteArray socketPath = QFile::encodeName(m_home.filePath(QStringLiteral("run/silent-bus")));
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + QFile::decodeName(socketPath));

    const test::ChildOutcome child = test::runChildTest(kChildTest, QStringLiteral("start"), env, {}, test::kPatienceMs);
    ::close(silent);
    EXPECT_EQ(child.exitCode, 0) << child.errors.toStdString();
    // The program's own bound ended the wait, not the bus's far longer time-out (25 s), however
    // slowly the child ran: the probe says how long it waited and its bound.
    static const QRegularExpression probeLine(QStringLiteral(
        R"(probe failed after (\d+) ms \(bound (\d+) ms\): the credential service did not answer in time)"));
    const QRegularExpressionMatch probe = probeLine.match(child.errors);
    ASSERT_TRUE(probe.hasMatch()) << child.errors.toStdString();
    const qint64 waited = probe.captured(1).toLongLong();
    const qint64 bound = probe.captured(2).toLongLong();
    EXPECT_LE(bound, 3000) << "a start is held at most a few seconds";
    // A coarse timer may end up to a twentieth early.
    EXPECT_GE(waited, bound * 9 / 10) << "the bound, not an answer, ended the wait";
    EXPECT_LT(waited, 25000) << "the bus's own time-out ended the wait";
    EXPECT_TRUE(child.output.contains(QLatin1String("ID "))) << child.output.toStdString();
    EXPECT_FALSE(child.output.contains(QLatin1String("ID error"))) << child.output.toStdString();
}

} // namespace
