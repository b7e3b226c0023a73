/*
 * Each appended text goes through the sanitizer, then through formatLine, and ends up last in a
 * freshly built list that replaces m_lines before linesChanged is emitted. clear keeps the same
 * order of replace, then emit, so a slot that calls lines() finds the list the signal carries.
 * trimDetail stands apart: it only shortens a text and leaves the list alone.
 */
#include "diagnostics/vpn_system_log.h"

#include "core/text_util.h"
#include "diagnostics/log_sanitizer.h"

namespace mirvo {

VpnSystemLog &VpnSystemLog::instance()
{
    // Never destroyed: code running during shutdown may still log.
    static VpnSystemLog *log = new VpnSystemLog;
    return *log;
}

QString VpnSystemLog::formatLine(const QDateTime &localTime, const QString &sanitizedText)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u' ' + two(t.hour()) + u':'
        + two(t.minute()) + u':' + two(t.second()) + u'.' + QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'))
        + QStringLiteral("  ") + sanitizedText;
}

void VpnSystemLog::append(const QString &text)
{
    const QString line = formatLine(QDateTime::currentDateTime(), LogSanitizer::sanitize(text));
    QStringList next;
    next.reserve(qMin<qsizetype>(m_lines.size() + 1, kMaxLines));
    // With 700 lines held, drop is 700 + 1 - 700 = 1 and the oldest line gives way; with 699 it is
    // 0 and everything stays.
    const qsizetype drop = qMax<qsizetype>(0, m_lines.size() + 1 - kMaxLines);
    for (qsizetype i = drop; i < m_lines.size(); ++i)
        next.append(m_lines.at(i));
    next.append(line);
    m_lines = next;
    emit linesChanged(m_lines);
}

void VpnSystemLog::clear()
{
    m_lines = QStringList();
    emit linesChanged(m_lines);
}

QString VpnSystemLog::trimDetail(const QString &text)
{
    const QString sanitized = LogSanitizer::sanitize(trimText(text));
    // Cutting comes after sanitising, so the sanitizer sees the whole text and not a fragment.
    if (sanitized.size() > kDetailLimit)
        return sanitized.left(kDetailLimit) + QChar(0x2026);
    return sanitized;
}

} // namespace mirvo

#include "moc_vpn_system_log.cpp"
