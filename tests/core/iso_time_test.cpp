/*
 * Checks ISO 8601 parsing into a PreciseTime, formatting back, and conversion to and from epoch
 * microseconds. Parsing gives an empty optional for malformed text, so tests check the result
 * before dereferencing it.
 */
#include "core/iso_time.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(IsoTime, ReadsZonesOffsetsAndFractions)
{
    struct Case {
        const char16_t *text;
        const char *utc; // expected, formatted back in UTC
    };
    // Offsets are converted to UTC, which can change the date: 00:30 at +01 is 23:30 on the last
    // day of February. Digits past the sixth are cut, not rounded (.1234567 gives .123456), and
    // output has three fraction digits, or six when microseconds need them.
    const Case cases[] = {
        {u"2025-03-01T10:15:30Z", "2025-03-01T10:15:30.000Z"},
        {u"2025-03-01T10:15:30.123Z", "2025-03-01T10:15:30.123Z"},
        {u"2025-03-01T10:15:30.123456Z", "2025-03-01T10:15:30.123456Z"},
        {u"2025-03-01T10:15:30.1234567Z", "2025-03-01T10:15:30.123456Z"},
        {u"2025-03-01 10:15:30,5z", "2025-03-01T10:15:30.500Z"},
        {u"2025-03-01T13:15:30+03:00", "2025-03-01T10:15:30.000Z"},
        {u"2025-03-01T05:15-0500", "2025-03-01T10:15:00.000Z"},
        {u"20250301T101530Z", "2025-03-01T10:15:30.000Z"},
        {u"2025-03-01T00:30:00+01", "2025-02-28T23:30:00.000Z"},
    };
    for (const auto &c : cases) {
        const auto parsed = parseIsoTime(QStringView(c.text));
        ASSERT_TRUE(parsed) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(parsed->dateTime.timeSpec(), Qt::UTC);
        EXPECT_EQ(formatIsoUtc(*parsed).toStdString(), c.utc);
    }
}

TEST(IsoTime, WithoutZoneIsLocalTime)
{
    const auto parsed = parseIsoTime(u"2025-03-01T10:15:30.000001");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dateTime.timeSpec(), Qt::LocalTime);
    // QDateTime stops at milliseconds, so the finer digits need this separate field.
    EXPECT_EQ(parsed->microsecond, 1);
    EXPECT_EQ(formatIsoLocal(*parsed), QStringLiteral("2025-03-01T10:15:30.000001"));

    const auto dateOnly = parseIsoTime(u"2025-03-01");
    ASSERT_TRUE(dateOnly);
    EXPECT_EQ(dateOnly->dateTime, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime));
}

TEST(IsoTime, RefusesMalformedText)
{
    for (const char16_t *text : {u"", u"2025-13-01", u"2025-02-30", u"2025-03-01T25:00:00Z", u"yesterday",
             u"2025-03-01T10:15:30Zjunk", u"2025/03/01"})
        EXPECT_FALSE(parseIsoTime(QStringView(text))) << QString::fromUtf16(text).toStdString();
}

TEST(IsoTime, EpochMicrosRoundTrip)
{
    const qint64 micros = 1740824130123456;
    const PreciseTime t = PreciseTime::fromEpochMicros(micros);
    EXPECT_EQ(formatIsoUtc(t), QStringLiteral("2025-03-01T10:15:30.123456Z"));
    EXPECT_EQ(t.toEpochMicros(), micros);
    // One microsecond before the epoch: splitting a negative count into milliseconds and a rest
    // must still add up to -1.
    EXPECT_EQ(PreciseTime::fromEpochMicros(-1).toEpochMicros(), -1);
}
