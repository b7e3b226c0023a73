/*
 * Turns byte counts and subscription facts into display text. The unit is chosen first, the count
 * is divided into it, and fixed41() rounds and prints the result. Chips cut a trailing ".0", while
 * the info text is built on format41Bytes(), which keeps it.
 */
#include "features/v41/shell/sub41_format.h"

#include "features/v41/home/home41_rules.h"

#include <QStringList>

#include <array>
#include <cmath>

namespace mirvo {

namespace {

const std::array<QString, 5> kUnits {
    QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"), QStringLiteral("TB")};

// The unit a count is shown in: at most four steps of 1024.
int unitOf(qint64 bytes)
{
    double v = double(bytes);
    int unit = 0;
    // Index 4 is the last entry of kUnits, so larger counts stay in TB: 2048 TB is printed as
    // such.
    while (v >= 1024 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return unit;
}

double inUnit(qint64 bytes, int unit)
{
    return double(bytes) / std::pow(1024.0, unit);
}

} // namespace

QString fixed41(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Adding a half before floor moves ties upward: 2.5 with no decimals gives 3, and -2.5 gives
    // -2.
    return QString::number(std::floor(value * scale + 0.5) / scale, 'f', decimals);
}

QString format41Bytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("—");
    const int unit = unitOf(bytes);
    if (unit == 0)
        return QString::number(bytes) + u' ' + kUnits[0];
    const double v = inUnit(bytes, unit);
    // 1536 bytes give "2 KB", while 1572864 bytes give "1.5 MB", since decimals start at unit 2.
    return fixed41(v, unit >= 2 && v < 100 ? 1 : 0) + u' ' + kUnits[unit];
}

QString SubscriptionChip::_one(qint64 bytes, int unit, bool withUnit)
{
    const double v = inUnit(bytes, unit);
    QString text = fixed41(v, unit >= 2 && v < 100 ? 1 : 0);
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return withUnit ? text + u' ' + kUnits[unit] : text;
}

QString SubscriptionChip::formatTrafficPair(qint64 used, qint64 total)
{
    if (total < 1)
        return _one(used, unitOf(used), true);
    // Both amounts use the total's unit so they compare directly: 512 MB of 10 GB reads "0.5/10
    // GB".
    const int unit = unitOf(total);
    return _one(used, unit, false) + u'/' + _one(total, unit, false) + u' ' + kUnits[unit];
}

QString SubRow41State::_infoText(bool russian, const Sub41Info &info)
{
    QStringList lines;
    if (info.validUntil)
        lines.append((russian ? QStringLiteral("Действует до ") : QStringLiteral("Valid until ")) + format41Date(*info.validUntil));
    const QString traffic = russian ? QStringLiteral("Трафик: ") : QStringLiteral("Traffic: ");
    // A known total with no usage counts as 0 used; with neither value the traffic line is left
    // out.
    if (info.totalBytes)
        lines.append(traffic + format41Bytes(info.usedBytes.value_or(0)) + (russian ? QStringLiteral(" из ") : QStringLiteral(" of "))
            + format41Bytes(*info.totalBytes));
    else if (info.usedBytes)
        lines.append(traffic + format41Bytes(*info.usedBytes));
    lines.append((russian ? QStringLiteral("Серверов: ") : QStringLiteral("Servers: ")) + QString::number(info.serverCount));
    return lines.join(u'\n');
}

} // namespace mirvo
