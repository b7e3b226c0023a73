/*
 * Converts between ISO 8601 texts, epoch microseconds and PreciseTime. A parse matches one
 * anchored pattern, checks the date and time ranges, splits the fraction into milliseconds and a
 * remainder, then applies the zone. Formatting goes through formatWith, which puts that remainder
 * back behind the milliseconds.
 */
#include "core/iso_time.h"

#include <QRegularExpression>

#include <chrono>

namespace mirvo {

namespace {

const QRegularExpression &isoPattern()
{
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone, and 9 to 11
    // its sign, hours and minutes. A zone can only follow a time, as both sit in the same optional
    // part.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    return pattern;
}

int groupInt(const QRegularExpressionMatch &m, int group)
{
    const QStringView captured = m.capturedView(group);
    return captured.isEmpty() ? 0 : captured.toInt();
}

QString formatWith(const QDateTime &time, int microsecond, const QString &suffix)
{
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microsecond != 0)
        text += QStringLiteral("%1").arg(microsecond, 3, 10, QChar(u'0'));
    return text + suffix;
}

} // namespace

PreciseTime PreciseTime::fromEpochMicros(qint64 micros, Qt::TimeSpec timeSpec)
{
    qint64 millis = micros / 1000;
    int rest = int(micros % 1000);
    // Division rounds towards zero, so times before 1970 borrow one millisecond: -1 gives rest -1,
    // which becomes 999 with millis -1.
    if (rest < 0) {
        rest += 1000;
        --millis;
    }
    return {QDateTime::fromMSecsSinceEpoch(millis, timeSpec), rest};
}

PreciseTime PreciseTime::now(Qt::TimeSpec timeSpec)
{
    return fromEpochMicros(nowEpochMicros(), timeSpec);
}

std::optional<PreciseTime> parseIsoTime(QStringView text)
{
    const QRegularExpressionMatch m = isoPattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const QDate date(m.capturedView(1).toInt(), groupInt(m, 2), groupInt(m, 3));
    const QTime wholeSeconds(groupInt(m, 4), groupInt(m, 5), groupInt(m, 6));
    // Digits that match the pattern can still name 30 February or hour 24.
    if (!date.isValid() || !wholeSeconds.isValid())
        return std::nullopt;

    // Up to six digits of fraction: milliseconds for QDateTime, the rest kept aside.
    int fractionMicros = 0;
    const QStringView fraction = m.capturedView(7);
    // Missing digits count as zeros: ".5" gives 500000, which is 500 ms and remainder 0.
    for (int i = 0; i < 6; ++i)
        fractionMicros = fractionMicros * 10 + (i < fraction.size() ? fraction[i].unicode() - '0' : 0);
    const QTime time = wholeSeconds.addMSecs(fractionMicros / 1000);

    PreciseTime result;
    result.microsecond = fractionMicros % 1000;
    if (m.capturedView(8).isEmpty()) {
        result.dateTime = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offsetSeconds = 0;
        if (!m.capturedView(9).isEmpty()) {
            offsetSeconds = groupInt(m, 10) * 3600 + groupInt(m, 11) * 60;
            if (m.capturedView(9) == u"-")
                offsetSeconds = -offsetSeconds;
        }
        // Local clock time minus its offset is UTC: 10:15 at +03:00 becomes 07:15.
        result.dateTime = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    }
    if (!result.dateTime.isValid())
        return std::nullopt;
    return result;
}

std::optional<QDateTime> parseIsoDateTime(QStringView text)
{
    const auto time = parseIsoTime(text);
    if (!time)
        return std::nullopt;
    return time->dateTime;
}

QString formatIsoUtc(const QDateTime &time, int microsecond)
{
    return formatWith(time.toUTC(), microsecond, QStringLiteral("Z"));
}

QString formatIsoUtc(const PreciseTime &time)
{
    return formatIsoUtc(time.dateTime, time.microsecond);
}

QString formatIsoLocal(const QDateTime &time, int microsecond)
{
    return formatWith(time.toLocalTime(), microsecond, QString());
}

QString formatIsoLocal(const PreciseTime &time)
{
    return formatIsoLocal(time.dateTime, time.microsecond);
}

qint64 nowEpochMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace mirvo
