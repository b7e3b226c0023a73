/*
 * Computes the home page's dates, remaining days, uptime texts and power button look from its
 * arguments alone. Spans of time are taken between UTC instants, so the time zone affects only the
 * printed date.
 */
#include "features/v41/home/home41_rules.h"


#include <cmath>

namespace mirvo {

namespace {

// Two is a minimum width: 7 gives "07", while 123 days stay "123".
QString pad2(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString format41Date(const QDateTime &time)
{
    const QDate date = time.toLocalTime().date();
    return pad2(date.day()) + u'.' + pad2(date.month()) + u'.' + QString::number(date.year());
}

// Drops the started hour, then rounds hours up to days: 49 h gives 72 / 24 = 3, but 30 minutes
// give 0. A past end also gives 0, unlike a missing one.
std::optional<qint64> sub41DaysLeft(const std::optional<QDateTime> &until, const QDateTime &now)
{
    if (!until || !until->isValid())
        return std::nullopt;
    const qint64 ms = now.toUTC().msecsTo(until->toUTC());
    if (ms < 0)
        return 0;
    const qint64 hours = ms / 3'600'000;
    return (hours + 23) / 24;
}

// Exactly 72 hours still counts as soon; an end already reached does not.
bool subscriptionEndsSoon(const std::optional<QDateTime> &end, const QDateTime &now)
{
    if (!end || !end->isValid())
        return false;
    const qint64 ms = now.toUTC().msecsTo(end->toUTC());
    return ms > 0 && ms <= 72LL * 3'600'000;
}

std::optional<double> memory41ParseMb(const QString &text)
{
    QString trimmed = text.trimmed();
    // Accepts "12,5" as 12.5. Text with both marks, such as "1,234.5", ends up with two points and
    // is rejected.
    trimmed.replace(u',', u'.');
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Hours wrap at 24 and the rest moves into a day prefix: 90061 s gives "01d 01:01:01".
QString VpnUptimeFormat::formatElapsed(std::chrono::milliseconds elapsed)
{
    if (elapsed.count() < 0)
        return QStringLiteral("00:00:00");
    const qint64 seconds = elapsed.count() / 1000;
    const qint64 days = seconds / 86400;
    QString text = pad2(seconds / 3600 % 24) + u':' + pad2(seconds / 60 % 60) + u':' + pad2(seconds % 60);
    if (days != 0)
        text.prepend(pad2(days) + QStringLiteral("d "));
    return text;
}

std::optional<QString> VpnUptimeFormat::label(const std::optional<QDateTime> &start, bool connected,
                                              const QDateTime &now)
{
    if (!connected || !start || !start->isValid())
        return std::nullopt;
    return formatElapsed(std::chrono::milliseconds(start->toUTC().msecsTo(now.toUTC())));
}

PowerLook41 PowerLook41::of(Home41State state, const Pal41 &pal)
{
    switch (state) {
    case Home41State::off:
        return {pal.faint, pal.card, pal.text2, pal.line, "power", 58, 2.6};
    case Home41State::connecting:
        return {pal.line, pal.card, pal.warn, pal.warnLine, "power", 58, 2.6};
    case Home41State::on:
        return {pal.accentInk, pal.accent, pal.onAccent, pal.accent, "power", 58, 2.6};
    case Home41State::disconnecting:
        return {pal.warnLine, pal.card, pal.warn, pal.warnLine, "power", 58, 2.6};
    case Home41State::error:
    case Home41State::blocked:
        return {pal.danger, pal.card, pal.danger, pal.danger, "power", 58, 2.6};
    case Home41State::nosub:
        return {pal.warnLine, pal.card, pal.warn, pal.warnLine, "power", 58, 2.6};
    case Home41State::login:
        // Login leaves the switch for the return below, with its own icon, size and stroke.
        break;
    }
    return {pal.faint, pal.card, pal.text, pal.line, "login", 54, 2.4};
}

} // namespace mirvo
