#include "diagnostics/core_heap_profile.h"
#include "diagnostics/diag_log_file_tail.h"
#include "diagnostics/diagnostics_log_clear.h"
#include "diagnostics/ping_timing_log.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace mirvo;
using test::runTask;

namespace {

class DiagnosticLogFilesTest : public test::TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        logs = runTask(WindowsXrayLogs::logsDir());
    }
    void TearDown() override
    {
        VpnSystemLog::instance().clear();
        TempDirFixture::TearDown();
    }

    QString inLogs(const QString &name) const { return QDir(logs).filePath(name); }
    static void writeFile(const QString &file, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    static QByteArray readFile(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QString logs;
};

enum class After { truncated, deleted, untouched };

TEST_F(DiagnosticLogFilesTest, ClearingTheLogsFolderDeletesRotatedCopiesAndEmptiesTheRest)
{
    const QList<QPair<QString, After>> cases = {
        {"mirvo_tunnel_xray.log", After::truncated},
        {"mirvo_tunnel_xray.log.prev", After::deleted},
        {"mirvo_a.log.12", After::deleted},
        {"mirvo_a.prev.log", After::truncated},
        {"mirvo_core.log.x", After::truncated},
        {"mirvo_heap_profile.txt", After::truncated},
        {"mirvo_heap_profile_prev.txt", After::truncated},
        {"x.prev", After::untouched},
        {"other.log", After::untouched},
        {"Mirvo_upper.log", After::untouched},
        {"nested/mirvo_inner.log", After::untouched},
    };
    for (const auto &[name, after] : cases)
        writeFile(inLogs(name), "content\n");
    // A link named like a log must not empty what it points to.
    const QString outside = path("precious.txt");
    writeFile(outside, "keep me");
    ASSERT_TRUE(QFile::link(outside, inLogs("mirvo_link.log")));

    EXPECT_TRUE(runTask(DiagnosticsLogClear::clearDesktopLogsDir(logs)));
    for (const auto &[name, after] : cases) {
        const QFileInfo info(inLogs(name));
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(info.exists(), after != After::deleted);
        if (after != After::deleted) {
            EXPECT_EQ(info.size(), after == After::truncated ? 0 : 8);
        }
    }
    EXPECT_EQ(readFile(outside), "keep me");

    EXPECT_TRUE(runTask(DiagnosticsLogClear::clearDesktopLogsDir(path("no-such-folder"))));
}

TEST_F(DiagnosticLogFilesTest, ClearAllEmptiesEverythingAndRunsEveryStepAfterAFailure)
{
    VpnSystemLog::instance().append("connected");
    writeFile(inLogs("mirvo_tunnel_xray.log"), "core log\n");
    writeFile(inLogs("mirvo_ping_timing.log"), "timing\n");
    runTask(PingTimingLog::uiTickApplied("ping", 5, 1));

    EXPECT_TRUE(runTask(DiagnosticsLogClear::clearAll()));
    EXPECT_TRUE(VpnSystemLog::instance().lines().isEmpty());
    EXPECT_EQ(QFileInfo(inLogs("mirvo_tunnel_xray.log")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(inLogs("mirvo_ping_timing.log")));
    EXPECT_EQ(PingTimingLog::tickSeq(), 0);

    // A timing "file" that cannot be deleted (a folder with content) fails the whole clear,
    // but the logs folder is still emptied after it.
    writeFile(inLogs("mirvo_ping_timing.log/inside"), "x");
    writeFile(inLogs("mirvo_tunnel_xray.log"), "core log again\n");
    EXPECT_FALSE(runTask(DiagnosticsLogClear::clearAll()));
    EXPECT_EQ(QFileInfo(inLogs("mirvo_tunnel_xray.log")).size(), 0);
}

TEST_F(DiagnosticLogFilesTest, TunnelFacadeClearsTheLogsFolder)
{
    writeFile(inLogs("mirvo_xray_access.log"), "access\n");
    writeFile(inLogs("mirvo_xray_access.log.prev"), "old access\n");
    TunnelChannel tunnel;
    EXPECT_TRUE(runTask(tunnel.clearTunnelDebugLogs()));
    EXPECT_EQ(QFileInfo(inLogs("mirvo_xray_access.log")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(inLogs("mirvo_xray_access.log.prev")));
}

TEST_F(DiagnosticLogFilesTest, ProbeLogWritesStampedSanitisedCrLfLines)
{
    runTask(ProxyPingProbeLog::line("probe ok token=abcdef", "conn-probe"));
    runTask(ProxyPingProbeLog::line("default source"));
    runTask(ProxyPingProbeLog::uiTap("power", {{"state", "off"}, {"ms", "12"}}));
    runTask(ProxyPingProbeLog::uiControlState("mode", {{"b", "2"}, {"a", "1"}}));

    const QString text = QString::fromUtf8(readFile(inLogs("mirvo_proxy_ping_probe.log")));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_EQ(lines.last(), QString());
    static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? )"));
    const QStringList messages = {
        QStringLiteral("[conn-probe] probe ok token=ab…"),
        QStringLiteral("[app] default source"),
        QStringLiteral("[app] [ui-tap] power state=off ms=12"),
        QStringLiteral("[app] [ui-state] mode a=1 b=2"),
    };
    for (int i = 0; i < messages.size(); ++i) {
        const QRegularExpressionMatch m = stamp.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(lines[i].mid(m.capturedLength()), messages[i]);
        EXPECT_FALSE(lines[i].contains(u'\n'));
    }
}

TEST_F(DiagnosticLogFilesTest, HeapProfileRotationKeepsTwoProfiles)
{
    const QString current = inLogs("mirvo_heap_profile.txt");
    const QString previous = inLogs("mirvo_heap_profile_prev.txt");
    writeFile(current, "A");
    writeFile(previous, "B");
    EXPECT_EQ(runTask(CoreHeapProfile::rotateForNewSnapshot()), current);
    EXPECT_FALSE(QFileInfo::exists(current));
    EXPECT_EQ(readFile(previous), "A");

    // Without a current profile nothing moves.
    EXPECT_EQ(runTask(CoreHeapProfile::rotateForNewSnapshot()), current);
    EXPECT_EQ(readFile(previous), "A");
    EXPECT_FALSE(QFileInfo::exists(current));
}

TEST_F(DiagnosticLogFilesTest, HeapProfilesForTheBundleAreCutAtTwoMegabytes)
{
    QByteArray big(3000000, 'h');
    big[0] = char(0xE9); // one byte, one character
    writeFile(inLogs("mirvo_heap_profile.txt"), big);
    writeFile(inLogs("mirvo_heap_profile_prev.txt"), "small\n");
    const auto profiles = runTask(CoreHeapProfile::readForBundle());
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles[0].first, "mirvo_heap_profile.txt");
    const QString note = QStringLiteral("\n... (truncated at 2097152 of 3000000 bytes)\n");
    EXPECT_EQ(profiles[0].second.size(), 2097152 + note.size());
    EXPECT_TRUE(profiles[0].second.endsWith(note));
    EXPECT_EQ(profiles[0].second.front(), QChar(0xE9));
    EXPECT_EQ(profiles[1], qMakePair(QStringLiteral("mirvo_heap_profile_prev.txt"), QStringLiteral("small\n")));
}

TEST_F(DiagnosticLogFilesTest, TailReaderShowsTheLastQuarterMegabyteFromAWholeLine)
{
    // Lines of 100 bytes: "line 0000 xxx…\n".
    QByteArray log;
    for (int i = 0; log.size() < 300000; ++i)
        log += QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(89, 'x') + '\n';
    log.truncate(300000);
    writeFile(path("big.log"), log);
    const QString tail = runTask(readDiagLogFileTail(path("big.log")));
    const QString note = QStringLiteral("...[truncated to last 256 KB]...\n");
    ASSERT_TRUE(tail.startsWith(note));
    // The cut at byte 37,856 lies inside line 378; line 379 is the first whole one.
    EXPECT_TRUE(tail.mid(note.size()).startsWith("line 0379 x"));
    EXPECT_EQ(tail.size(), note.size() + 300000 - 37900);

    const QList<QPair<QString, QByteArray>> whole = {
        {"exact.log", QByteArray(262144, 'e')},
        {"bad-utf8.log", "ok \xFF end\n"},
        {"empty.log", QByteArray()},
    };
    for (const auto &[name, bytes] : whole)
        writeFile(path(name), bytes);
    EXPECT_EQ(runTask(readDiagLogFileTail(path("exact.log"))), QString(262144, u'e'));
    EXPECT_EQ(runTask(readDiagLogFileTail(path("bad-utf8.log"))), QStringLiteral("ok \uFFFD end\n"));
    EXPECT_EQ(runTask(readDiagLogFileTail(path("empty.log"))), QString());
    EXPECT_EQ(runTask(readDiagLogFileTail(path("missing.log"))), QString());
}

} // namespace
