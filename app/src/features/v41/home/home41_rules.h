#pragma once

// The home tab's rules that need no state: dates and days of the subscription card, the grades of
// the measurement tiles, the uptime text and the power button's colours per home state.

#include "features/v41/shell/home41_state.h"
#include "ui/pal41.h"

#include <QDateTime>
#include <QRgb>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

// Local day.month.year, day and month two digits: "05.03.2026".
QString format41Date(const QDateTime &time);
// Whole days left, rounded up from whole hours: 30 min gives 0, 23 h 59 min 1, 25 h 2; nothing
// without an end date, 0 once it has passed.
std::optional<qint64> sub41DaysLeft(const std::optional<QDateTime> &until, const QDateTime &now);
// The end lies in the future, at most 72 hours away.
bool subscriptionEndsSoon(const std::optional<QDateTime> &end, const QDateTime &now);
// A memory figure as the core reports it ("12,5"); nothing for blank or non-numeric text.
std::optional<double> memory41ParseMb(const QString &text);

// The uptime: "03:07:09", "01d 02:03:04"; a negative time gives "00:00:00".
struct VpnUptimeFormat {
    static QString formatElapsed(std::chrono::milliseconds elapsed);
    // Nothing unless connected with a start time; else the time since the start.
    static std::optional<QString> label(const std::optional<QDateTime> &start, bool connected,
                                        const QDateTime &now = QDateTime::currentDateTimeUtc());
};

// The power button's colours for one home state; the bubble colour outlines the speech bubble.
struct PowerLook41 {
    QRgb ring;
    QRgb fill;
    QRgb icon;
    QRgb bubble;
    const char *iconName;
    double iconSize;
    double iconStroke;

    static PowerLook41 of(Home41State state, const Pal41 &pal);
};

} // namespace mirvo
