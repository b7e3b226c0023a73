// The network helper's hold on who may use it while it runs: polkit is asked again for each start
// and route change once its yes is older than the time it keeps it, and a check that never
// answers ends at its bound, whether or not the kernel gives process descriptors; and its
// hygiene: nothing the window left open reaches it, a request over the channel's limit is
// answered with an error and the channel goes on.
#include "corehelper/wire.h"
#include "runner/helper_start.h"
#include "runner/private_polkit.h"
#include "support/build_paths.h"

#include <QProcess>
#include <QTemporaryFile>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr char kNobodyUid[] = "65534";

// An empty network namespace of the test's own, where a route verb let through by mistake would
// touch nothing of the machine's.
class EmptyNamespace {
public:
    EmptyNamespace() : m_name(QStringLiteral("mvpa") + QString::number(getpid()))
    {
        m_ready = ip({"netns", "add", m_name});
    }
    ~EmptyNamespace() { ip({"netns", "delete", m_name}); }
    bool ready() const { return m_ready; }
    QString name() const { return m_name; }

private:
    static bool ip(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }
    QString m_name;
    bool m_ready = false;
};

// A start the core refuses at once (no outbound): answered by the core when it is reached.
QString refusedStart()
{
    return QStringLiteral("CGoRunXrayFromJSON:")
        + QString::fromLatin1(QByteArray(R"({"datDir":"/tmp","configJSON":"{\"outbounds\": []}"})").toBase64());
}

// Each start and route change asks polkit again once the yes it had is older than the time it is
// kept (shortened to nothing here), so a session that stops being the active one, or a rule taken
// back, stops them; other calls, a stop and the removal of the account's own routes among them,
// are still answered. Root and pkexec's caller are never asked.
TEST(PrivilegedStart, StartsAndRouteChangesAskPolkitAgainOnceItsYesIsOld)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    mirvo::test::HelperFolder helper;
    EmptyNamespace space;
    if (!helper.ready() || !space.ready())
        GTEST_SKIP() << "setcap or a network namespace cannot be had here";
    const QString allowed = QString::number(mirvo::test::kPolkitAllowedAccount.uid);
    const QString start = refusedStart();
    const QString served = QStringLiteral("CGoRunXrayFromJSON 1 ");
    const QString refused = QStringLiteral("CGoRunXrayFromJSON 3 ")
        + QLatin1String(mirvo::corehelper::kCallerNotAllowedWords)
        + QStringLiteral("\nCGoRunXrayFromJSON code caller_not_allowed\n");
    const QString routeAdd = QStringLiteral("MirvoRouteAdd:203.0.113.7:198.51.100.1:#1:#1");
    const struct {
        const char *name;
        QString uid; // who makes the channel and runs the helper (empty: root)
        QString pkexecUid;
        int yesAnswers; // the rule's yes answers, the hello's check included
        bool polkitRuns;
        QStringList calls;
        QStringList answers; // in this order
    } cases[] = {
        {"a yes each time", allowed, {}, -1, true, {start, start, "MirvoRoutesDeleteTo:203.0.113.9"},
            {served, served, "MirvoRoutesDeleteTo 1 0\n"}},
        {"the yes ran out before the second start", allowed, {}, 2, true, {start, start, "CGoMirvoCoreBuild"},
            {served, refused, "CGoMirvoCoreBuild 1 "}},
        {"no yes after the hello's", allowed, {}, 1, true,
            {start, routeAdd, "MirvoRoutesDeleteTo:203.0.113.9", "CGoMirvoCoreBuild", "CGoStopXray"},
            {refused, "MirvoRouteAdd 3 " + QLatin1String(mirvo::corehelper::kCallerNotAllowedWords) + u'\n',
                "MirvoRoutesDeleteTo 1 0\n", "CGoMirvoCoreBuild 1 ", "CGoStopXray 1 "}},
        {"root, with no polkit", {}, {}, 0, false, {start, start}, {served, served}},
        {"pkexec's caller, with no polkit", {}, allowed, 0, false, {start, start}, {served, served}},
    };
    for (const auto &c : cases) {
        const mirvo::test::PrivatePolkit polkit {
            .allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)},
            .running = c.polkitRuns,
            .yesAnswers = c.yesAnswers};
        const QString uid = c.uid.isEmpty() ? QStringLiteral("0") : c.uid;
        QStringList arguments {"--channel-uid", c.pkexecUid.isEmpty() ? uid : c.pkexecUid, "--netns", space.name(),
            "--set", "MIRVO_CORE_HELPER_POLKIT_KEEP_MS=0"};
        if (!c.uid.isEmpty())
            arguments << QStringLiteral("--helper-uid") << c.uid;
        if (!c.pkexecUid.isEmpty())
            arguments << QStringLiteral("--set") << QStringLiteral("PKEXEC_UID=") + c.pkexecUid;
        const QString output = mirvo::test::callHelper(arguments + QStringList {helper.granted()} + c.calls, &polkit);
        const std::string shown = std::string(c.name) + ": " + output.toStdString();
        EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=1 "))) << shown;
        qsizetype at = 0;
        for (const QString &answer : c.answers) {
            at = output.indexOf(u'\n' + answer, at);
            ASSERT_GE(at, 0) << "no " << answer.toStdString() << " in its place: " << shown;
            at += answer.size();
        }
        EXPECT_TRUE(output.contains(QStringLiteral("\nexit 0\n"))) << shown;
    }
}

// Only the helper's first question may bring up a password dialog: the later ones (every route
// change and start once the last yes is older than it is kept, shortened to nothing here, as if
// the calls came seconds apart) ask without interaction. polkit's "authentication required" then
// keeps a yes the password earned, refuses one that needed none (the session that had it is no
// longer the active one), and a "no" refuses whatever came before. No authentication agent runs
// here: the rule's yes to the question that allows interaction stands for the password given.
TEST(PrivilegedStart, OnlyTheFirstQuestionMayAskForAPassword)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    mirvo::test::HelperFolder helper;
    EmptyNamespace space;
    if (!helper.ready() || !space.ready())
        GTEST_SKIP() << "setcap or a network namespace cannot be had here";
    const QString uid = QString::number(mirvo::test::kPolkitAllowedAccount.uid);
    const QString notAllowed = QLatin1String(mirvo::corehelper::kCallerNotAllowedWords);
    const QString start = refusedStart();
    const QString routeAdd = QStringLiteral("MirvoRouteAdd:203.0.113.7:198.51.100.1:#1:#1");
    // Refused for the route itself (the namespace has no default route), not for the caller.
    const QString routeServed = QStringLiteral("MirvoRouteAdd 3 not through");
    const QString routeRefused = QStringLiteral("MirvoRouteAdd 3 ") + notAllowed + u'\n';
    const QString askQuietly = QStringLiteral("pkcheck --action-id ") + QLatin1String(mirvo::corehelper::kConnectActionId)
        + QStringLiteral(" --process ");
    const struct {
        const char *name;
        QStringList answers; // the rule's, in order
        QStringList replies; // in this order
        int questions; // pkcheck runs, the one allowed to show a dialog being the second
    } cases[] = {
        {"a password's yes, then authentication required", {"AUTH_ADMIN", "YES", "AUTH_ADMIN"},
            {routeServed, routeServed, "CGoRunXrayFromJSON 1 "}, 5},
        {"a yes without a password, then authentication required", {"YES", "AUTH_ADMIN"},
            {routeRefused, "CGoRunXrayFromJSON 3 " + notAllowed + u'\n'}, 3},
        {"a password's yes, then the rule withdrawn", {"AUTH_ADMIN", "YES", "NO"},
            {routeRefused, "MirvoRoutesDeleteTo 1 0\n", "CGoStopXray 1 "}, 3},
    };
    for (const auto &c : cases) {
        const mirvo::test::PrivatePolkit polkit {
            .allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)},
            .answers = c.answers,
            .recordChecks = true};
        QStringList calls;
        for (const QString &reply : c.replies)
            calls << (reply.startsWith(u"MirvoRouteAdd") ? routeAdd
                    : reply.startsWith(u"MirvoRoutesDeleteTo") ? QStringLiteral("MirvoRoutesDeleteTo:203.0.113.9")
                    : reply.startsWith(u"CGoStopXray") ? QStringLiteral("CGoStopXray")
                                                         : start);
        const QString output = mirvo::test::callHelper(
            QStringList {"--channel-uid", uid, "--helper-uid", uid, "--netns", space.name(), "--set",
                "MIRVO_CORE_HELPER_POLKIT_KEEP_MS=0", helper.granted()}
                + calls,
            &polkit);
        const std::string shown = std::string(c.name) + ": " + output.toStdString();
        EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=1 "))) << shown;
        qsizetype at = 0;
        for (const QString &reply : c.replies) {
            at = output.indexOf(u'\n' + reply, at);
            ASSERT_GE(at, 0) << "no " << reply.toStdString() << " in its place: " << shown;
            at += reply.size();
        }
        QStringList questions;
        for (const QString &line : output.split(u'\n'))
            if (line.startsWith(askQuietly))
                questions << line;
        ASSERT_EQ(questions.size(), c.questions) << shown;
        for (qsizetype i = 0; i < questions.size(); ++i)
            EXPECT_EQ(questions[i].endsWith(QStringLiteral(" --allow-user-interaction")), i == 1 && c.answers[0] == "AUTH_ADMIN")
                << i << ": " << shown;
    }
}

// A password dialog nobody answers ends at the helper's patience with words of its own (which the
// window says with Retry: a new helper asks again), not as a polkit that is not running.
TEST(PrivilegedStart, AnUnansweredPasswordDialogIsSaidAsSuch)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    mirvo::test::HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)},
        .answers = {QStringLiteral("AUTH_ADMIN")},
        .recordChecks = true,
        .dialogUnanswered = true};
    // A first question starts polkitd, so the helper's first one, without a dialog, is answered
    // well within its patience; the one with the dialog then waits to the end of it.
    const QString script = QStringLiteral(
        "pkcheck --action-id \"$4\" --process $$ >/dev/null 2>&1 || true\n"
        "\"$1\" --channel-uid $2 --helper-uid $2 --set MIRVO_CORE_HELPER_POLKIT_PATIENCE_MS=5000 \"$3\" "
        "CGoMirvoCoreBuild\n");
    const QString output = polkit.run(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral("unanswered"), mirvo::test::binPath("helper_tests/helper_caller"),
            QString::number(mirvo::test::kPolkitAllowedAccount.uid), helper.granted(),
            QLatin1String(mirvo::corehelper::kConnectActionId)});
    EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=0 symbols=0 error=\nrefused ")
        + QLatin1String(mirvo::corehelper::kCallerUnansweredWords) + QStringLiteral("\nrefused code caller_unanswered\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("\nchildren \n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("--allow-user-interaction\n"))) << output.toStdString();
}

// polkitd stopped: the helper's pkcheck never answers. At the bound it is killed and reaped, and
// the caller is refused as unchecked, also where pidfd_open fails and the helper looks for the
// check's end without a process descriptor.
TEST(PrivilegedStart, APolkitCheckThatNeverAnswersEndsAtItsBound)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    mirvo::test::HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)}};
    // A first question starts polkitd; then it is stopped until the helper has answered.
    const QString frozen = QStringLiteral(
        "pkcheck --action-id \"$4\" --process $$ >/dev/null 2>&1 || true\n"
        "kill -STOP $(pgrep -x polkitd)\n"
        "\"$1\" $5 --channel-uid $2 --helper-uid $2 --set MIRVO_CORE_HELPER_POLKIT_PATIENCE_MS=300 \"$3\" "
        "CGoMirvoCoreBuild\n"
        "kill -CONT $(pgrep -x polkitd)\n");
    const struct {
        const char *name;
        const char *option; // of helper_caller
    } waits[] = {{"on the check's process descriptor", ""}, {"without pidfd_open", "--no-pidfd"}};
    for (const auto &wait : waits) {
        SCOPED_TRACE(wait.name);
        const QString output = polkit.run(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), frozen, QStringLiteral("frozen"), mirvo::test::binPath("helper_tests/helper_caller"),
                QString::number(mirvo::test::kPolkitAllowedAccount.uid), helper.granted(),
                QLatin1String(mirvo::corehelper::kConnectActionId), QLatin1String(wait.option)});
        EXPECT_TRUE(output.startsWith(QStringLiteral("hello rights=0 symbols=0 error=\nrefused ")
            + QLatin1String(mirvo::corehelper::kCallerUncheckedWords)
            + QStringLiteral("\nrefused code caller_unchecked\n")))
            << output.toStdString();
        // Answered only once the check had ended: no pkcheck is left under the helper.
        EXPECT_TRUE(output.contains(QStringLiteral("\nchildren \n"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\nexit 0\n"))) << output.toStdString();
    }
}

// A window's descriptors left open across its start of the helper (a file here, as descriptors 3
// and 1000) are closed before the helper does anything, also where close_range fails; its
// channel stays.
TEST(PrivilegedStart, NothingTheWindowLeftOpenReachesTheHelper)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to read the descriptors of a helper with a capability";
    mirvo::test::HelperFolder helper;
    QTemporaryFile leftOpen;
    ASSERT_TRUE(leftOpen.open());
    leftOpen.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const struct {
        const char *name;
        QStringList arguments;
    } starts[] = {
        {"root's, holding the capability", {helper.granted()}},
        // Without the capability nobody asks polkit, and the caller can read its own process.
        {"a user's, without the capability", {"--channel-uid", kNobodyUid, "--helper-uid", kNobodyUid, helper.plain()}},
        // Where close_range is refused (kernels before 5.9, some container profiles), what
        // /proc/self/fd lists is closed instead, and the helper starts.
        {"root's, where close_range is refused", {"--no-close-range", helper.granted()}},
    };
    for (const auto &start : starts) {
        const QString output = mirvo::test::callHelper(
            QStringList {"--leave-open", leftOpen.fileName()} + start.arguments + QStringList {"CGoMirvoCoreBuild"});
        const QString descriptors = output.section(u'\n', 2, 2);
        EXPECT_TRUE(descriptors.startsWith(QStringLiteral("descriptors ")))
            << start.name << ": " << output.toStdString();
        EXPECT_TRUE(descriptors.contains(QStringLiteral(" socket:["))) << start.name << ": " << output.toStdString();
        EXPECT_FALSE(descriptors.contains(leftOpen.fileName())) << start.name << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("\nCGoMirvoCoreBuild 1 ")))
            << start.name << ": " << output.toStdString();
    }
}

// A request over the channel's 64 MiB is read to its end and answered with an error by its id;
// the next request is answered as usual, by a helper that serves and by one that refused its caller.
TEST(PrivilegedStart, ARequestOverTheChannelsLimitIsAnsweredAndTheNextOneToo)
{
    if (const QString missing = mirvo::test::PrivatePolkit::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    mirvo::test::HelperFolder helper;
    if (!helper.ready())
        GTEST_SKIP() << "setcap cannot give a copy of the helper the capability here";
    const QString notAllowed = QLatin1String(mirvo::corehelper::kCallerNotAllowedWords);
    const mirvo::test::PrivatePolkit polkit {.allowedUsers = {QLatin1String(mirvo::test::kPolkitAllowedAccount.name)}};
    const struct {
        const char *name;
        QString uid;
        QString first, next;
    } cases[] = {
        {"served", QString::number(mirvo::test::kPolkitAllowedAccount.uid),
            QStringLiteral("CGoPing 3 ") + QLatin1String(mirvo::corehelper::kRequestTooLargeWords) + u'\n',
            QStringLiteral("CGoMirvoCoreBuild 1 ")},
        {"refused", kNobodyUid, QStringLiteral("CGoPing 3 ") + notAllowed + u'\n',
            QStringLiteral("CGoMirvoCoreBuild 3 ") + notAllowed + u'\n'},
    };
    for (const auto &c : cases) {
        const QString output = mirvo::test::callHelper({"--channel-uid", c.uid, "--helper-uid", c.uid, "--goodbye",
                                                           helper.granted(), "^CGoPing", "CGoMirvoCoreBuild"},
            &polkit);
        const std::string shown = std::string(c.name) + ": " + output.toStdString();
        const qsizetype first = output.indexOf(u'\n' + c.first);
        EXPECT_GE(first, 0) << shown;
        EXPECT_GT(output.indexOf(u'\n' + c.next, first), first) << shown;
        EXPECT_TRUE(output.contains(QStringLiteral("\nexit 0\n"))) << shown;
    }
}

} // namespace
