// The network helper, the one process holding CAP_NET_ADMIN, started by a user who lacks it: it
// loads nothing its caller names, takes a channel only from the user it serves, and serves only
// accounts polkit lets connect.
#include "runner/private_polkit.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int kNobody = 65534;

// The output of helper_caller (corehelper/test_caller): the helper's hello, its identity, one
// line per call and how it ended. Under `polkit`, the helper asks that authority about its caller.
QString callHelper(const QStringList &arguments, const mirvo::test::PrivatePolkit *polkit = nullptr)
{
    if (polkit)
        return polkit->run(mirvo::test::binPath("helper_tests/helper_caller"), arguments);
    QProcess caller;
    caller.setProcessEnvironment(QProcessEnvironment());
    caller.start(mirvo::test::binPath("helper_tests/helper_caller"), arguments);
    if (!caller.waitForFinished(120000))
        return QStringLiteral("did not finish");
    return QString::fromUtf8(caller.readAllStandardOutput()) + QString::fromUtf8(caller.readAllStandardError());
}

bool setcap(const QString &file, const QString &capabilities)
{
    QProcess process;
    process.start(QStringLiteral("setcap"), {capabilities, file});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// A program folder as `make install` lays it out, in a temporary folder "nobody" can enter: the
// helper (a copy that holds the capability, and one that does not) and the core library beside
// each.
class HelperFolder {
public:
    HelperFolder()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        for (const char *kind : {"granted", "plain"}) {
            const QString folder = m_dir.filePath(QString::fromLatin1(kind));
            QDir().mkpath(folder);
            QFile::copy(mirvo::test::binPath("mirvo_core_helper"), folder + QStringLiteral("/mirvo_core_helper"));
            QFile::copy(mirvo::test::binPath("libXray.so"), folder + QStringLiteral("/libXray.so"));
        }
        m_ready = setcap(granted(), QStringLiteral("cap_net_admin+eip"));
    }
    bool ready() const { return m_ready; }
    QString granted() const { return m_dir.filePath(QStringLiteral("granted/mirvo_core_helper")); }
    QString plain() const { return m_dir.filePath(QStringLiteral("plain/mirvo_core_helper")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

// A shared library whose constructor leaves "<its path>.loaded" beside itself, copied under
// the names the loaders look for.
void placeRecorder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(mirvo::test::binPath("helper_tests/libload_recorder.so"), path);
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0777);
}

QStringList loadedMarkers(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.loaded")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

TEST(PrivilegedStart, TheHelperHoldingTheCapabilityLoadsNothingItsCallerNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a copy of the helper the capability and start it as another user";
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << "the helper asks polkit whether \"nobody\" may connect: " << missing.toStdString();
    // polkit lets "nobody" connect, and the check runs nothing of the table either.
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QStringLiteral("nobody")}};
    HelperFolder helper;
    ASSERT_TRUE(helper.ready());
    const QString rec = helper.path(QStringLiteral("rec"));
    placeRecorder(rec + QStringLiteral("/librecord.so"));
    placeRecorder(rec + QStringLiteral("/libaudit.so"));
    placeRecorder(rec + QStringLiteral("/libs/libnftables.so.1"));
    placeRecorder(rec + QStringLiteral("/dri/swrast_dri.so"));
    placeRecorder(rec + QStringLiteral("/gbm/dri_gbm.so"));
    placeRecorder(rec + QStringLiteral("/qt/platforms/libqoffscreen.so"));
    placeRecorder(rec + QStringLiteral("/gio/libgiorecord.so"));
    placeRecorder(rec + QStringLiteral("/ossl/record.so"));
    QDir().mkpath(rec + QStringLiteral("/bin"));
    for (const char *tool : {"v2ray", "v2ctl"}) {
        QFile script(rec + QStringLiteral("/bin/") + QLatin1String(tool));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"$0.loaded\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    ::chmod(QFile::encodeName(rec + QStringLiteral("/bin")).constData(), 0777);
    QFile conf(rec + QStringLiteral("/openssl.cnf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(("openssl_conf = init\n[init]\nengines = engines\n[engines]\nrecord = record\n[record]\ndynamic_path = "
        + rec + "/ossl/record.so\ninit = 1\n")
                   .toUtf8());
    conf.close();

    const QStringList variables {QStringLiteral("LD_PRELOAD=") + rec + QStringLiteral("/librecord.so"),
        QStringLiteral("LD_AUDIT=") + rec + QStringLiteral("/libaudit.so"),
        QStringLiteral("LD_LIBRARY_PATH=") + rec + QStringLiteral("/libs"),
        QStringLiteral("LIBGL_DRIVERS_DIR=") + rec + QStringLiteral("/dri"),
        QStringLiteral("LIBGL_DRIVERS_PATH=") + rec + QStringLiteral("/dri"),
        QStringLiteral("GBM_DRIVERS_PATH=") + rec + QStringLiteral("/gbm"),
        QStringLiteral("GBM_BACKENDS_PATH=") + rec + QStringLiteral("/gbm"),
        QStringLiteral("QT_PLUGIN_PATH=") + rec + QStringLiteral("/qt"),
        QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=") + rec + QStringLiteral("/qt/platforms"),
        QStringLiteral("GIO_MODULE_DIR=") + rec + QStringLiteral("/gio"),
        QStringLiteral("GIO_EXTRA_MODULES=") + rec + QStringLiteral("/gio"),
        QStringLiteral("OPENSSL_CONF=") + rec + QStringLiteral("/openssl.cnf"),
        QStringLiteral("OPENSSL_ENGINES=") + rec + QStringLiteral("/ossl"),
        QStringLiteral("OPENSSL_MODULES=") + rec + QStringLiteral("/ossl"),
        QStringLiteral("PATH=") + rec + QStringLiteral("/bin:/usr/bin:/bin"),
        QStringLiteral("MIRVO_LIBXRAY_DLL=") + rec + QStringLiteral("/librecord.so"),
        // Without it the sanitizer of a test build stops a process whose first library is not its own.
        QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")};
    const auto callerArguments = [&](bool withAudit) {
        QStringList arguments {QStringLiteral("--channel-uid"), QString::number(kNobody),
            QStringLiteral("--helper-uid"), QString::number(kNobody)};
        for (const QString &variable : variables)
            if (withAudit || !variable.startsWith(u"LD_AUDIT="))
                arguments << QStringLiteral("--set") << variable;
        return arguments;
    };

    // The same table given to a copy without the capability, which the loader serves as it
    // would any program: the recorder works, and would tell. (An audit module in a program of
    // the sanitized test build stops it before its first line.)
    const QString plain = callHelper(callerArguments(false) + QStringList {helper.plain()});
    EXPECT_TRUE(plain.contains(QStringLiteral("hello rights=0"))) << plain.toStdString();
    EXPECT_TRUE(loadedMarkers(rec).contains(rec + QStringLiteral("/librecord.so.loaded"))) << plain.toStdString();
    for (const QString &marker : loadedMarkers(rec))
        QFile::remove(marker);

    // Given the capability, it answers, runs the engine's tools from their fixed paths and the
    // core from its own folder, and nothing of the table is loaded or run.
    const QString granted = callHelper(callerArguments(true)
            + QStringList {helper.granted(), QStringLiteral("CGoXrayVersion"), QStringLiteral("CGoMirvoCoreBuild")},
        &polkit);
    EXPECT_TRUE(granted.contains(QStringLiteral("hello rights=1 "))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral(" error=\n"))) << "the core library loads: " << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("uid=65534\t65534"))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("CGoMirvoCoreBuild 1 "))) << granted.toStdString();
    EXPECT_TRUE(granted.contains(QStringLiteral("exit 0"))) << granted.toStdString();
    EXPECT_EQ(loadedMarkers(rec), QStringList()) << granted.toStdString();
}

TEST(PrivilegedStart, TheChannelMustBeTheCallersOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the helper and make its channel as other users";
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << "the helper asks polkit whether \"nobody\" may connect: " << missing.toStdString();
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QStringLiteral("nobody")}};
    HelperFolder helper;
    ASSERT_TRUE(helper.ready());
    const QString nobody = QString::number(kNobody);
    const struct {
        const char *name;
        QString channelUid; // who made the channel
        QString helperUid; // who runs the helper (empty: root)
        QString pkexecUid; // PKEXEC_UID in its environment
        bool served;
        QString identity; // its ids and effective capabilities once it serves
    } cases[] = {
        {"a user's own channel", nobody, nobody, {}, true, QStringLiteral("uid=65534\t65534 capeff=0000000000001000")},
        {"another user's channel", QStringLiteral("0"), nobody, {}, false, {}},
        {"root serves root", QStringLiteral("0"), {}, {}, true, QStringLiteral("uid=0\t0 capeff=")},
        {"root with a user's channel", nobody, {}, {}, false, {}},
        // pkexec's caller: the helper becomes that user, keeping the network capability alone.
        {"pkexec's caller", nobody, {}, nobody, true, QStringLiteral("uid=65534\t65534 capeff=0000000000001000")},
        {"not pkexec's caller", QStringLiteral("0"), {}, nobody, false, {}},
        {"pkexec's caller is no number", nobody, {}, QStringLiteral("65534x"), false, {}},
    };
    for (const auto &c : cases) {
        QStringList arguments {QStringLiteral("--channel-uid"), c.channelUid};
        if (!c.helperUid.isEmpty())
            arguments << QStringLiteral("--helper-uid") << c.helperUid;
        if (!c.pkexecUid.isEmpty())
            arguments << QStringLiteral("--set") << QStringLiteral("PKEXEC_UID=") + c.pkexecUid;
        const QString output
            = callHelper(arguments + QStringList {helper.granted(), QStringLiteral("CGoMirvoCoreBuild")}, &polkit);
        if (c.served) {
            EXPECT_TRUE(output.contains(QStringLiteral("hello rights=1 "))) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(c.identity)) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("CGoMirvoCoreBuild 1 ")))
                << c.name << ": " << output.toStdString();
        } else {
            EXPECT_TRUE(output.startsWith(QStringLiteral("no hello\n"))) << c.name << ": " << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("exit 2"))) << c.name << ": " << output.toStdString();
        }
    }
}

TEST(PrivilegedStart, OnlyAccountsPolkitLetsConnectAreServed)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    using mirvo::test::kPolkitAllowedAccount;
    using mirvo::test::kPolkitOtherAccount;
    const QString allowed = QString::number(kPolkitAllowedAccount.uid);
    const QString notAllowed = QString::fromLatin1(mirvo::corehelper::kCallerNotAllowedWords);
    const QString unchecked = QString::fromLatin1(mirvo::corehelper::kCallerUncheckedWords);
    const struct {
        const char *name;
        QString uid; // who makes the channel and runs the helper (empty: root)
        QString pkexecUid; // PKEXEC_UID in its environment
        bool polkitRuns;
        QString refusal; // empty: served
    } cases[] = {
        {"the account the rule lets connect", allowed, {}, true, {}},
        // No agent can ask these for the administrator's password.
        {"another account", QString::number(kPolkitOtherAccount.uid), {}, true, notAllowed},
        {"nobody", QString::number(kNobody), {}, true, notAllowed},
        // Without an authority nobody is let in silently ...
        {"the allowed account with no polkit", allowed, {}, false, unchecked},
        // ... but root, and pkexec's caller, who gave the administrator's password, are not asked about.
        {"root with no polkit", {}, {}, false, {}},
        {"pkexec's caller with no polkit", {}, allowed, false, {}},
    };
    for (const auto &c : cases) {
        const mirvo::test::PrivatePolkit polkit {
            .allowedUsers = {QLatin1String(kPolkitAllowedAccount.name)}, .running = c.polkitRuns};
        const QString uid = c.uid.isEmpty() ? QStringLiteral("0") : c.uid;
        QStringList arguments {QStringLiteral("--channel-uid"), c.pkexecUid.isEmpty() ? uid : c.pkexecUid};
        if (!c.uid.isEmpty())
            arguments << QStringLiteral("--helper-uid") << c.uid;
        if (!c.pkexecUid.isEmpty())
            arguments << QStringLiteral("--set") << QStringLiteral("PKEXEC_UID=") + c.pkexecUid;
        const QString output = callHelper(
            arguments + QStringList {helper.granted(), QStringLiteral("CGoMirvoCoreBuild"), QStringLiteral("CGoPing:{}")},
            &polkit);
        const std::string shown = std::string(c.name) + ": " + output.toStdString();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=1 "))) << shown;
            EXPECT_FALSE(output.contains(QStringLiteral("\nrefused "))) << shown;
            EXPECT_TRUE(output.contains(QStringLiteral("\nCGoMirvoCoreBuild 1 "))) << shown;
        } else {
            // The refusal in words, first in the hello and then as every call's answer; the
            // helper holds no capability any more and hosts no core.
            EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=0 symbols=0 error=\nrefused ") + c.refusal + u'\n'))
                << shown;
            EXPECT_TRUE(output.contains(QStringLiteral("capeff=0000000000000000\n"))) << shown;
            for (const char *call : {"CGoMirvoCoreBuild", "CGoPing"})
                EXPECT_TRUE(output.contains(QStringLiteral("\n") + QLatin1String(call) + QStringLiteral(" 3 ") + c.refusal + u'\n')) << shown;
        }
        EXPECT_TRUE(output.contains(QStringLiteral("\nexit 0\n"))) << shown;
    }
}

// pkcheck runs as the caller's account; holding the capability it is out of that account's reach,
// or the account could trace it, or write into it, and make it answer yes.
TEST(PrivilegedStart, TheCallerCannotReachThePolkitCheckWhileItWaits)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)}};
    // polkitd is started by a first question and then stopped, so the helper's pkcheck waits for
    // its answer while the account opens its memory (the right tracing needs too).
    const QString probe = QStringLiteral(
        "pkcheck --action-id \"$4\" --process $$ >/dev/null 2>&1 || true\n"
        "kill -STOP $(pgrep -x polkitd)\n"
        "\"$1\" --channel-uid $2 --helper-uid $2 \"$3\" CGoMirvoCoreBuild >/run/dbus/caller.out &\n"
        "until checker=$(pgrep -x pkcheck); do sleep 0.1; done\n"
        "if setpriv --reuid=$2 --regid=$2 --clear-groups /bin/sh -c \"exec 3</proc/$checker/mem\" 2>/dev/null; then\n"
        "    echo reached\n"
        "else\n"
        "    echo out of reach\n"
        "fi\n"
        "kill -CONT $(pgrep -x polkitd)\n"
        "wait\n"
        "cat /run/dbus/caller.out\n");
    const QString output = polkit.run(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), probe, QStringLiteral("probe"), mirvo::test::binPath("helper_tests/helper_caller"),
            QString::number(mirvo::test::kPolkitAllowedAccount.uid), helper.granted(),
            QLatin1String(mirvo::corehelper::kConnectActionId)});
    EXPECT_TRUE(output.startsWith(QStringLiteral("out of reach\nhello rights=1 "))) << output.toStdString();
}

} // namespace
