// The core's log files and data folders: log paths handed to the core, rotation and caps, the
// merged display text, the readers of the facade and the geodata copy before a start.
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_logs.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"
#include "support/secret_corpus.h"
#include "support/test_files.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// Runs the log and data folder code against real files in a temporary tree and judges it by what
// is on disk or in the returned text. A test seeds files with writeLog, runs an asynchronous call
// to its end with runTask, then checks sizes, contents or permission bits. All log names go
// through windowsXrayLogsDirectory(), so the tests and the code under test agree on the place. The
// folder settings and the bundle folder override are shared by the process and must be set before
// a path derived from them is asked for.
class WindowsXrayLogsTest : public TempDirFixture {
protected:
    QString logFile(const QString &name) const { return windowsXrayLogsDirectory() + u'/' + name; }
    void writeLog(const QString &name, const QByteArray &bytes)
    {
        // Makes the folders first, so a test can seed a log before any log writer has run.
        runTask(windowsEnsureXrayRuntimeDirs());
        writeBytes(logFile(name), bytes);
    }
    static mode_t modeOf(const QString &path)
    {
        // Zeroed on purpose: if stat fails, for instance on a missing file, the mode reads as 0
        // and cannot pass for 0600 or 0700. stat follows links, so for a link this is the mode of
        // its target.
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        // The mask drops the file type and keeps the nine permission bits.
        return st.st_mode & 0777;
    }
};

TEST_F(WindowsXrayLogsTest, FoldersAndDiagnosticLinesAreOwnerOnly)
{
    // One line goes through the task and one through the immediate call; both must land in the
    // same file, in call order.
    runTask(WindowsXrayLogs::appendDiag("first"));
    WindowsXrayLogs::appendDiagNow("second → line");
    const QString root = folders().programData + "/MirvoVPN";
    EXPECT_EQ(windowsXrayLogsDirectory(), root + "/logs");
    EXPECT_EQ(windowsXrayRuntimeDataDir(), root + "/xray");
    for (const QString &folder : {root, root + "/logs", root + "/xray"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    const QString diag = logFile("mirvo_tunnel_diag.log");
    EXPECT_EQ(modeOf(diag), 0600u);
    // The text ends with a newline, so a plain split would give an empty third part; skipping
    // empty parts leaves exactly the two lines.
    const QStringList lines = readText(diag).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // On disk the date has slashes and three fraction digits; the dashes appear only when the text
    // is normalised for reading.
    static const QRegularExpression stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[Mirvo\] )");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("] first"));
    // The arrow lies outside ASCII, so this also shows that the text survives being written and
    // read back.
    EXPECT_TRUE(lines[1].endsWith("] second → line"));
}

// A new user's home often has no ~/.local/state: the core's folders are made all the same, and
// whatever of the state folder was missing is made owner-only, as XDG asks.
TEST_F(WindowsXrayLogsTest, AHomeWithoutAStateFolderGetsOne)
{
    // A copy of the fixture's folders with only programData moved. The override has to come before
    // the call below, which takes its paths from it.
    AppFolders fresh = folders();
    fresh.programData = path("home/.local/state");
    AppPaths::overrideFolders(fresh);
    runTask(windowsEnsureXrayRuntimeDirs());
    EXPECT_TRUE(QFileInfo(windowsXrayLogsDirectory()).isDir());
    EXPECT_TRUE(QFileInfo(windowsXrayRuntimeDataDir()).isDir());
    // Checks each level from the home down to the state folder, so a parent made on the way cannot
    // be left with wider permissions than the last folder.
    for (const QString &made : {path("home"), path("home/.local"), fresh.programData})
        EXPECT_EQ(modeOf(made), 0700u) << made.toStdString();
}

// The core's error texts reach the diagnostic log as callers pass them; like every other log
// writer's lines, they are redacted on the way to the disk.
TEST_F(WindowsXrayLogsTest, NoSecretReachesTheDiskThroughTheLogWriters)
{
    // Each corpus line is written three times: twice to the diagnostic log, through both of its
    // writers, and once to the probe log.
    for (const SecretLine &line : secretCorpus()) {
        WindowsXrayLogs::appendDiagNow("runFromJSON failed: " + line.text);
        runTask(WindowsXrayLogs::appendDiag("check url rejected by core: " + line.text));
        runTask(ProxyPingProbeLog::line(line.text));
    }
    const QByteArray diag = readFile(logFile("mirvo_tunnel_diag.log"));
    const QByteArray probe = readFile(logFile("mirvo_proxy_ping_probe.log"));
    // The counts show that each text was written, as one line: an empty log would pass the checks
    // for absent secrets below. With 10 corpus lines this would be 20 here and 10 in the probe
    // log.
    EXPECT_EQ(diag.count('\n'), 2 * secretCorpus().size());
    EXPECT_EQ(probe.count('\n'), secretCorpus().size());
    for (const SecretLine &line : secretCorpus()) {
        // The whole file is searched rather than the matching line, so a secret is found wherever
        // it ended up.
        for (const QString &secret : line.mustNotContain) {
            EXPECT_FALSE(diag.contains(secret.toUtf8())) << secret.toStdString() << " in\n" << diag.toStdString();
            EXPECT_FALSE(probe.contains(secret.toUtf8())) << secret.toStdString();
        }
    }
}

TEST_F(WindowsXrayLogsTest, LogPathsAreInjectedIntoTheConfiguration)
{
    const QString access = logFile("mirvo_xray_access.log");
    const QString error = logFile("mirvo_tunnel_xray.log");
    // Results are compared as text, so member order counts. Text that is not a JSON object comes
    // back as it was. In an object both paths are set whatever stood there, while loglevel is only
    // filled in with "warning" when absent, so "debug" stays. Members already present keep their
    // place and new ones go to the end.
    const std::pair<QString, QString> cases[] = {
        {"not json", "not json"},
        {"[1,2]", "[1,2]"},
        {R"({"log":{"loglevel":"debug"},"a":1})",
            QStringLiteral(R"({"log":{"loglevel":"debug","access":"%1","error":"%2"},"a":1})").arg(access, error)},
        {R"({"a":1})", QStringLiteral(R"({"a":1,"log":{"access":"%1","error":"%2","loglevel":"warning"}})").arg(access, error)},
        {R"({"log":{"access":"/elsewhere","error":"none"}})",
            QStringLiteral(R"({"log":{"access":"%1","error":"%2","loglevel":"warning"}})").arg(access, error)},
    };
    // A log the core left readable by others from an earlier version is narrowed too.
    writeLog("mirvo_tunnel_xray.log", "earlier");
    ASSERT_EQ(::chmod(QFile::encodeName(error).constData(), 0644), 0);
    for (const auto &[config, expected] : cases)
        EXPECT_EQ(runTask(WindowsXrayLogs::injectLogPaths(config)), expected) << config.toStdString();
    // The core opens its logs with its own umask: they are there, owner-only, before it starts.
    EXPECT_EQ(modeOf(access), 0600u);
    EXPECT_EQ(modeOf(error), 0600u);
    // Narrowing the permissions must not truncate the log: what an earlier run wrote is still
    // there.
    EXPECT_EQ(readText(error), "earlier");
}

TEST_F(WindowsXrayLogsTest, RotationAtOneMebibyteAndTheTenMebibyteCap)
{
    constexpr qint64 MiB = 1048576;
    // Exactly at the limit, so this one rotates; the core log below is one byte short of it and
    // stays. The limit is therefore inclusive.
    writeLog("mirvo_tunnel_diag.log", QByteArray(MiB, 'd'));
    writeLog("mirvo_tunnel_diag.log.prev", "older");
    writeLog("mirvo_tunnel_xray.log", QByteArray(MiB - 1, 'x'));
    writeLog("mirvo_xray_access.log", QByteArray(2 * MiB, 'a'));
    runTask(WindowsXrayLogs::rotateIfNeeded());
    EXPECT_FALSE(QFile::exists(logFile("mirvo_tunnel_diag.log")));
    // The rotated log replaces the earlier copy. Had it been appended to the five bytes of
    // "older", the size would be 1048581 instead of 1048576.
    EXPECT_EQ(QFileInfo(logFile("mirvo_tunnel_diag.log.prev")).size(), MiB);
    EXPECT_EQ(QFileInfo(logFile("mirvo_tunnel_xray.log")).size(), MiB - 1);
    EXPECT_FALSE(QFile::exists(logFile("mirvo_tunnel_xray.log.prev")));
    EXPECT_EQ(QFileInfo(logFile("mirvo_xray_access.log")).size(), 2 * MiB) << "the access log is only capped";

    // One byte over the cap, 10485761 in all, with the last five bytes marked to tell which end of
    // the log is kept: the copy must be the final 1048576 bytes, marker included.
    QByteArray big(10 * MiB + 1, 'o');
    big.replace(big.size() - 5, 5, "-end-");
    writeLog("mirvo_xray_access.log", big);
    // Unlike rotation, the cap acts only above its limit, so a log of exactly 10485760 bytes is
    // left alone.
    writeLog("mirvo_proxy_ping_probe.log", QByteArray(10 * MiB, 'p'));
    runTask(WindowsXrayLogs::enforceSizeCaps());
    EXPECT_EQ(QFileInfo(logFile("mirvo_xray_access.log")).size(), 0);
    const QString prev = readText(logFile("mirvo_xray_access.log.prev"));
    EXPECT_EQ(prev.size(), MiB);
    EXPECT_TRUE(prev.endsWith("-end-"));
    EXPECT_EQ(QFileInfo(logFile("mirvo_proxy_ping_probe.log")).size(), 10 * MiB) << "exactly 10 MiB is kept";
}

// A link planted in the logs folder, at a log's name, at a rotated copy's name or in place of a
// folder: nothing the program writes, caps, rotates or narrows there reaches what it points to.
TEST_F(WindowsXrayLogsTest, PlantedLinksReachNothing)
{
    constexpr qint64 overCap = WindowsXrayLogs::kCapBytes + 1;
    const QString root = folders().programData + "/MirvoVPN";
    const QString logs = root + "/logs";
    // The link is where the planted link stands; the victim it points to is made anew for each
    // case.
    struct Case {
        const char *name;
        QString link;
        bool folder; // the victim is a folder (else a file)
    };
    const Case cases[] = {
        {"logs folder", logs, true},
        {"program folder", root, true},
        {"diagnostic log", logs + "/mirvo_tunnel_diag.log", false},
        {"probe log", logs + "/mirvo_proxy_ping_probe.log", false},
        {"core log", logs + "/mirvo_tunnel_xray.log", false},
        {"rotated copy", logs + "/mirvo_xray_access.log.prev", false},
    };
    // A victim file is larger than the cap, so a cap through the link would empty it.
    const QByteArray victimBytes = QByteArray(overCap, 'v');
    // Octal mode plus a hash of the contents, so a chmod, a truncation or an appended line each
    // change the string, while a failure message stays short for files of this size.
    const auto fileState = [](const QString &file) {
        return QString::number(modeOf(file), 8) + u' '
            + QString::fromLatin1(QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha1).toHex());
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the program folder as a link. It is removed as a link
        // first, since a recursive removal through it would work on the old victim's contents.
        if (QFileInfo(root).isSymLink())
            QFile::remove(root);
        QDir(root).removeRecursively();
        const QString victim = path(QStringLiteral("victim%1").arg(index++));
        if (c.folder) {
            // Log files are laid out at both levels, because the link may stand for the logs
            // folder, where names resolve directly in the victim, or for the program folder, where
            // they resolve under its logs folder.
            QDir().mkpath(victim + "/logs");
            for (const char *name : {"mirvo_tunnel_diag.log", "mirvo_xray_access.log", "logs/mirvo_xray_access.log"})
                writeBytes(victim + u'/' + name, victimBytes);
            ::chmod(QFile::encodeName(victim).constData(), 0755);
        } else {
            // The victims get wider modes than the program uses, 0644 here and 0755 for a folder,
            // so narrowing through the link would show in the state.
            writeBytes(victim, victimBytes);
            ::chmod(QFile::encodeName(victim).constData(), 0644);
        }
        // For a folder victim the state lists every entry below it by relative path, so a file
        // created or removed through the link shows as well as a changed one.
        const auto state = [&]() -> QString {
            if (!c.folder)
                return fileState(victim);
            QString all = QString::number(modeOf(victim), 8);
            QDirIterator it(victim, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            QStringList entries;
            while (it.hasNext()) {
                const QString entry = it.next();
                entries << entry.mid(victim.size()) + u' ' + (QFileInfo(entry).isDir() ? QString::number(modeOf(entry), 8) : fileState(entry));
            }
            // Directory order is not defined, so the entries are sorted to make two snapshots
            // comparable.
            entries.sort();
            return all + u' ' + entries.join(u';');
        };
        const QString before = state();
        // The link needs an existing parent: programData for the program folder, the program
        // folder for the logs folder, and the logs folder for a file.
        QDir().mkpath(QFileInfo(c.link).absolutePath());
        ASSERT_TRUE(QFile::link(victim, c.link));
        // The access log over the cap, where a link does not stand in its place.
        if (QFileInfo(logs).isDir() && !QFileInfo(logs).isSymLink())
            writeBytes(logs + "/mirvo_xray_access.log", victimBytes);

        WindowsXrayLogs::appendDiagNow("a diagnostic line");
        runTask(ProxyPingProbeLog::line("a probe line"));
        runTask(WindowsXrayLogs::injectLogPaths("{}"));
        // The oversized access log gives this call a reason to write the rotated copy, whose name
        // is the planted link in the last case.
        runTask(WindowsXrayLogs::enforceSizeCaps());
        runTask(WindowsXrayLogs::rotateIfNeeded());

        EXPECT_EQ(state(), before);
    }
}

TEST_F(WindowsXrayLogsTest, TimeStampsTakeOneForm)
{
    // The fraction becomes exactly three digits: .123456 gives .123, .5 gives .500, and none gives
    // .000. A stamp is found anywhere in a line and on each line, but not when a digit stands
    // right before the year, as in 12026.
    const std::pair<QString, QString> cases[] = {
        {"2026/03/07 09:05:01.123456 [Info] x", "2026-03-07 09:05:01.123 [Info] x"},
        {"2026/03/07 09:05:01 [Info] x", "2026-03-07 09:05:01.000 [Info] x"},
        {"2026/03/07 09:05:01.5 y", "2026-03-07 09:05:01.500 y"},
        {"12026/03/07 09:05:01.5 y", "12026/03/07 09:05:01.5 y"},
        {"a 2026/03/07 09:05:01.042\nb 2026/03/08 10:00:00.12", "a 2026-03-07 09:05:01.042\nb 2026-03-08 10:00:00.120"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(WindowsXrayLogs::_normalizeLogTimestamps(in), out) << in.toStdString();
}

TEST_F(WindowsXrayLogsTest, CoreAndDiagnosticLinesMergeByTime)
{
    // The panic text carries no stamp, so it has to travel with the stamped line above it, the one
    // at 10:00:00.500.
    const QString core = "2026-03-07 10:00:00.500 [Warning] core line\n"
                         "panic: x\n\tstack 1\n\tstack 2\n"
                         "2026-03-07 10:00:01.000 [Info] same\r\n";
    const QString diag = "tail of an older line\n"
                         "2026-03-07 10:00:00.100 [Mirvo] diag first\n"
                         "2026-03-07 10:00:01.000 [Mirvo] same stamp\n";
    // In time order: 00.100 from the diagnostic log, 00.500 with its three stack lines, then both
    // entries at 01.000, the core's first. The unstamped start of the diagnostic text has no entry
    // of its own to follow and lands after the core's last one. The carriage return and the final
    // newline are gone.
    EXPECT_EQ(WindowsXrayLogs::_mergeByTimestamp(core, diag),
        "2026-03-07 10:00:00.100 [Mirvo] diag first\n"
        "2026-03-07 10:00:00.500 [Warning] core line\npanic: x\n\tstack 1\n\tstack 2\n"
        "2026-03-07 10:00:01.000 [Info] same\ntail of an older line\n"
        "2026-03-07 10:00:01.000 [Mirvo] same stamp");
}

TEST_F(WindowsXrayLogsTest, ReadersSanitiseMergeAndEndWithTheStartupEntry)
{
    TunnelChannel channel;
    // With no log written yet, each entry is still there with empty text, in this fixed order, and
    // counts as sanitised.
    const TunnelLogEntry empty[] = {{"tunnel", "", true}, {"xray_access", "", true}, {"startup", "", true}};
    EXPECT_EQ(runTask(channel.readTunnelDebugLogs()), QList<TunnelLogEntry>(std::begin(empty), std::end(empty)));

    // The core log alone (the diagnostic log is blank) and a diagnostic log alone, unsorted.
    writeLog("mirvo_tunnel_xray.log", "2026/03/07 09:05:01.123456 [Warning] core: MirvoVPN up\n");
    // A diagnostic log of blanks counts as empty, so the core text is returned alone, with its
    // final newline.
    writeLog("mirvo_tunnel_diag.log", "  \n");
    EXPECT_EQ(runTask(channel.readTunnelDebugLog("tunnel")).text, "2026-03-07 09:05:01.123 [Warning] core: MirvoVPN up\n");
    writeLog("mirvo_tunnel_xray.log", "");
    // With a single source nothing is merged: b stays ahead of the earlier a, and the final
    // newline that merging would drop is kept.
    writeLog("mirvo_tunnel_diag.log", "2026/03/07 09:00:02.000 [Mirvo] b\n2026/03/07 09:00:01.000 [Mirvo] a\n");
    EXPECT_EQ(runTask(channel.readTunnelDebugLog("tunnel")).text,
        "2026-03-07 09:00:02.000 [Mirvo] b\n2026-03-07 09:00:01.000 [Mirvo] a\n");

    // Secrets never leave unredacted.
    const QString link = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.org:443?security=tls";
    writeLog("mirvo_xray_access.log", link.toUtf8());
    // Blanks around the requested id are ignored, and the entry carries the trimmed id.
    const TunnelLogEntry access = runTask(channel.readTunnelDebugLog(" xray_access "));
    EXPECT_EQ(access.id, "xray_access");
    EXPECT_TRUE(access.alreadySanitized);
    EXPECT_FALSE(access.text.contains("b831381d-6324")) << access.text.toStdString();
    // The expected text is sanitised twice, so the check does not rest on a second pass changing
    // nothing.
    EXPECT_EQ(access.text, LogSanitizer::sanitize(LogSanitizer::sanitize(link)));

    // An empty id gives a default entry; an unknown one keeps its id with empty text and counts as
    // sanitised.
    EXPECT_EQ(runTask(channel.readTunnelDebugLog("")), TunnelLogEntry());
    EXPECT_EQ(runTask(channel.readTunnelDebugLog("other")), TunnelLogEntry({"other", "", true}));
    const QList<TunnelLogEntry> mixed = runTask(TunnelChannel::sanitizeTunnelLogEntries(
        {{"a", link, true}, {"b", link, false}}));
    EXPECT_EQ(mixed[0].text, link) << "an entry already sanitised is left as it is";
    EXPECT_EQ(mixed[1].text, LogSanitizer::sanitize(link));

    // The access log still holds the link written above, so its size of 0 comes from the clearing.
    EXPECT_TRUE(runTask(channel.clearTunnelDebugLogs()));
    EXPECT_EQ(QFileInfo(logFile("mirvo_xray_access.log")).size(), 0);
}

TEST_F(WindowsXrayLogsTest, GeodataIsCopiedFromTheSubscriptionOrTheProgramFolder)
{
    const QString program = path("program");
    QDir().mkpath(program);
    setWindowsXrayBundleDirectoryOverride(program);
    // The sizes tell the sources apart: 4096 bytes come from the program folder, 1000 from the
    // subscription.
    writeBytes(program + "/geoip.dat", QByteArray(4096, 'P'));
    writeBytes(program + "/geosite.dat", QByteArray(4096, 'S'));
    writeBytes(path("sub-geoip.dat"), QByteArray(1000, 's'));
    const QString target = windowsXrayRuntimeDataDir() + "/geoip.dat";

    // A small subscription copy is taken only when it was trimmed for the subscription.
    runTask(_copySubscriptionGeoToWindowsXray(path("sub-geoip.dat"), false, "  "));
    EXPECT_EQ(QFileInfo(target).size(), 4096);
    EXPECT_EQ(QFileInfo(windowsXrayRuntimeDataDir() + "/geosite.dat").size(), 4096);
    // The same file is now marked as trimmed, so it replaces the larger copy already in place;
    // blanks around its path are ignored.
    runTask(_copySubscriptionGeoToWindowsXray(" " + path("sub-geoip.dat") + " ", true, ""));
    EXPECT_EQ(QFileInfo(target).size(), 1000);
    // A copy too small for a full start gives way to the program folder's.
    runTask(_copySubscriptionGeoToWindowsXray(path("missing.dat"), false, ""));
    EXPECT_EQ(QFileInfo(target).size(), 4096);
    // The override outlives the test, and later tests must not look for geodata in this temporary
    // folder.
    setWindowsXrayBundleDirectoryOverride(std::nullopt);
}

} // namespace
