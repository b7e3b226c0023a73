/*
 * Reads the time at the head of a log line as local time, or nothing when no real date and time
 * stand there.
 */
#include "features/shell/tunnel_start_guard41.h"

#include <QRegularExpression>

namespace mirvo {

std::optional<QDateTime> neDisconnectLineStamp(const QString &line)
{
    static const QRegularExpression stamp(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,3}))?"));
    const QRegularExpressionMatch match = stamp.match(line.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const auto field = [&match](int index) { return match.captured(index).toInt(); };
    const QString fraction = match.captured(7);
    // Padding on the right keeps the place value: ".5" becomes "500", so 500 ms, and ".05" becomes
    // 50 ms.
    const int ms = fraction.isEmpty() ? 0 : fraction.leftJustified(3, u'0').toInt();
    const QDateTime time(QDate(field(1), field(2), field(3)), QTime(field(4), field(5), field(6), ms), Qt::LocalTime);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace mirvo
