#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace mirvo {

// QDateTime stops at milliseconds; stored times carry microseconds, so the three extra digits
// travel beside it.
struct PreciseTime {
    QDateTime dateTime; // UTC when the text had a zone ("Z" or an offset), else local time
    int microsecond = 0; // 0..999, below the milliseconds of dateTime

    qint64 toEpochMicros() const { return dateTime.toMSecsSinceEpoch() * 1000 + microsecond; }
    static PreciseTime fromEpochMicros(qint64 micros, Qt::TimeSpec timeSpec = Qt::UTC);
    static PreciseTime now(Qt::TimeSpec timeSpec = Qt::UTC);
    bool isValid() const { return dateTime.isValid(); }
    bool operator==(const PreciseTime &) const = default;
};

// Reads ISO 8601 the way servers write it: "2025-03-01", "2025-03-01T10:15:30",
// "2025-03-01 10:15:30.123456Z", "20250301T101530+0300", "…+03:00". Digits of the fraction
// past the sixth are ignored. A text with a zone becomes UTC; without one, local time.
// Nothing for anything else, including out-of-range fields.
std::optional<PreciseTime> parseIsoTime(QStringView text);

// The same reading for callers that keep no microseconds: the time alone.
std::optional<QDateTime> parseIsoDateTime(QStringView text);

// "2025-03-01T10:15:30.123Z", or "…30.123456Z" when the microseconds are not zero.
QString formatIsoUtc(const QDateTime &time, int microsecond = 0);
QString formatIsoUtc(const PreciseTime &time);

// The same in local time without a zone suffix: "2025-03-01T13:15:30.123".
QString formatIsoLocal(const QDateTime &time, int microsecond = 0);
QString formatIsoLocal(const PreciseTime &time);

// Microseconds since the Unix epoch, from the system clock.
qint64 nowEpochMicros();

} // namespace mirvo
