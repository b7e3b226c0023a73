/*
 * Checks the in-memory system log: how many lines it keeps, how it stamps and cleans them, and how
 * it shortens a detail.
 */
#include "diagnostics/vpn_system_log.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// The log is one object for the whole process, so it is emptied on both sides of a test.
class VpnSystemLogTest : public ::testing::Test {
protected:
    void SetUp() override { VpnSystemLog::instance().clear(); }
    void TearDown() override { VpnSystemLog::instance().clear(); }
    VpnSystemLog &log = VpnSystemLog::instance();
};

TEST_F(VpnSystemLogTest, KeepsTheLastSevenHundredLines)
{
    for (int i = 1; i <= 700; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(log.lines().size(), 700);
    const QStringList before = log.lines();
    log.append(QStringLiteral("line 701"));
    const QStringList after = log.lines();
    ASSERT_EQ(after.size(), 700);
    EXPECT_TRUE(after.first().endsWith("  line 2"));
    EXPECT_TRUE(after.last().endsWith("  line 701"));
    // A list read before the append is unchanged.
    EXPECT_EQ(before.size(), 700);
    EXPECT_TRUE(before.first().endsWith("  line 1"));

    // An empty text still makes a line: the stamp and the two blanks after it.
    log.clear();
    log.append(QString());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().endsWith("  "));
}

TEST_F(VpnSystemLogTest, LinesAreStampedWithLocalTimeAndSanitised)
{
    // One append must give one signal.
    QSignalSpy spy(&log, &VpnSystemLog::linesChanged);
    log.append(QStringLiteral("auth failed: Authorization: Bearer abcdefghijklmnop for abcdefghi@example.com"));
    EXPECT_EQ(spy.count(), 1);
    const QString line = log.lines().last();
    static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  auth failed: )");
    EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_FALSE(line.contains("abcdefghijklmnop"));
    EXPECT_FALSE(line.contains("abcdefghi@"));

    // Milliseconds are padded to three digits, so 6 prints as .006.
    const QDateTime at(QDate(2025, 1, 2), QTime(3, 4, 5, 6));
    EXPECT_EQ(VpnSystemLog::formatLine(at, "x"), "2025-01-02 03:04:05.006  x");
}

TEST_F(VpnSystemLogTest, TrimDetailCutsAtTwoHundredEightyUnits)
{
    // The ellipsis comes on top of the 280 units kept, so 281 units give 280 and the mark, while
    // exactly 280 pass unchanged. Blanks at the ends are dropped, and secrets are masked here too.
    const QString e(QChar(0x2026));
    EXPECT_EQ(VpnSystemLog::trimDetail(QString(281, u'x')), QString(280, u'x') + e);
    EXPECT_EQ(VpnSystemLog::trimDetail(QString(280, u'x')), QString(280, u'x'));
    EXPECT_EQ(VpnSystemLog::trimDetail("  timeout \n"), "timeout");
    EXPECT_EQ(VpnSystemLog::trimDetail("token=abc"), "token=a" + e);
}

} // namespace
