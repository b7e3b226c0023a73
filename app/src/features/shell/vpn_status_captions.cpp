/*
 * Maps the connection flags to captions, colours and labels without keeping any state. Several
 * flags can be set at once, so the order of the tests decides which one is shown. The window bar
 * has its own words for the plain states but borrows the card's text during a smart connect or a
 * ping, which keeps the two in step there.
 */
#include "features/shell/vpn_status_captions.h"

#include "domain/auto41_profile.h"

#include <QRegularExpression>

#include <array>

namespace mirvo {

QRgb vpnCaptionRgb(VpnCaptionColor color, bool dark)
{
    switch (color) {
    case VpnCaptionColor::green:
        return dark ? 0xFF30D158 : 0xFF34C759;
    case VpnCaptionColor::orange:
        return dark ? 0xFFFF9F0A : 0xFFFF9500;
    case VpnCaptionColor::grey:
        break;
    }
    return 0xFF8E8E93;
}

VpnStatusCaption vpnStatusCardCopy(const VpnStatusInput &in, bool ru)
{
    // A blinking caption alternates between its colour and grey. With no blink running blinkOn is
    // false, so it stays grey.
    const auto byBlink = [&in](VpnCaptionColor color) { return in.blinkOn ? color : VpnCaptionColor::grey; };
    const QString seconds = QString::number(in.pingElapsedSec);
    if (in.cancelling)
        return {byBlink(VpnCaptionColor::orange), ru ? QStringLiteral("ОТМЕНА") : QStringLiteral("CANCELLING")};
    if (in.smartPhase == SmartConnectPhase::searching)
        return {byBlink(VpnCaptionColor::orange), ru ? QStringLiteral("ПОИСК ЛОКАЦИИ") : QStringLiteral("SEARCHING LOCATION")};
    if (in.smartPhase == SmartConnectPhase::connecting)
        return {byBlink(VpnCaptionColor::green), ru ? QStringLiteral("ПОДКЛЮЧЕНИЕ") : QStringLiteral("CONNECTING")};
    // A ping outranks disconnecting and connected, so its seconds stay visible while the tunnel
    // changes underneath. The sweep flag only picks the wording and has no effect unless
    // pingRunning is set.
    if (in.pingRunning && !in.tspuSweepRunning)
        return {VpnCaptionColor::orange,
            ru ? QStringLiteral("Пинг. (") + seconds + QStringLiteral(" с)") : QStringLiteral("Ping (") + seconds + QStringLiteral(" s)")};
    if (in.pingRunning)
        return {VpnCaptionColor::orange,
            ru ? QStringLiteral("Проверка ТСПУ (") + seconds + QStringLiteral(" с)")
               : QStringLiteral("TSPU check (") + seconds + QStringLiteral(" s)")};
    if (in.disconnecting)
        return {byBlink(VpnCaptionColor::orange), ru ? QStringLiteral("ОТКЛЮЧЕНИЕ") : QStringLiteral("DISCONNECTING")};
    // Comes before connecting: when both flags are set, the card says connected. The window bar
    // keeps the same precedence by testing !shownConnected.
    if (in.shownConnected)
        return {VpnCaptionColor::green, ru ? QStringLiteral("ПОДКЛЮЧЕН") : QStringLiteral("CONNECTED")};
    if (in.connecting)
        return {byBlink(VpnCaptionColor::green), ru ? QStringLiteral("ПОДКЛЮЧЕНИЕ") : QStringLiteral("CONNECTING")};
    return {VpnCaptionColor::grey, ru ? QStringLiteral("ОТКЛЮЧЕН") : QStringLiteral("DISCONNECTED")};
}

QString desktopChromeVpnStatus(const VpnStatusInput &in, bool ru)
{
    if (in.cancelling)
        return ru ? QStringLiteral("ОТМЕНА") : QStringLiteral("CANCELLING");
    // The card has no caption for the departing phase, so its later flags decide: departing with
    // disconnecting set gives "DISCONNECTING" in capitals here.
    if (in.smartPhase != SmartConnectPhase::idle || in.pingRunning)
        return vpnStatusCardCopy(in, ru).text;
    if (in.disconnecting)
        return ru ? QStringLiteral("Отключение…") : QStringLiteral("Disconnecting…");
    if (in.connecting && !in.shownConnected)
        return ru ? QStringLiteral("Подключение…") : QStringLiteral("Connecting…");
    if (in.shownConnected)
        return ru ? QStringLiteral("Подключено") : QStringLiteral("Connected");
    return ru ? QStringLiteral("Остановлено") : QStringLiteral("Stopped");
}

std::optional<int> islandLatencyMs(const QString &label)
{
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch match = digits.match(label);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    // A run of digits too large for an int gives none instead of a wrong number.
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> home41CoreNodeKey(const std::optional<Auto41State> &state)
{
    return state && state->isHolding() ? auto41HostPortKey(state->host, state->port) : std::nullopt;
}

std::optional<QString> home41FlagIso(bool autoSession, const std::optional<QString> &coreNodeIso,
    const std::optional<QString> &coreNodeKey, const std::optional<QString> &exitIso,
    const std::optional<QString> &exitNodeKey, const std::optional<QString> &selectedIso)
{
    if (!autoSession)
        return exitIso ? exitIso : selectedIso;
    if (!coreNodeKey)
        return std::nullopt;
    // The exit country counts only if it was measured through the node now held; after a switch to
    // another node it would show the previous node's flag. The core key is set at this point, so
    // an empty exit key cannot match.
    if (exitIso && exitNodeKey == coreNodeKey)
        return exitIso;
    return coreNodeIso;
}

QString formatBytesNum(std::optional<qint64> bytes)
{
    if (!bytes || *bytes < 0)
        return QStringLiteral("—");
    static const std::array<const char *, 5> units {"B", "KB", "MB", "GB", "TB"};
    double value = double(*bytes);
    std::size_t unit = 0;
    // Stops at TB, so larger counts stay in TB with a growing number.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    // The unit is fixed before rounding: 1048575 bytes are just under 1024 KB and show as "1024
    // KB". 1572864 bytes show as "1.5 MB", and 157286400 as "150 MB".
    QString number;
    if (unit == 0)
        number = QString::number(*bytes);
    else if (unit == 1 || value >= 100)
        number = QString::number(value, 'f', 0);
    else
        number = QString::number(value, 'f', 1);
    return number + u' ' + QLatin1String(units[unit]);
}

} // namespace mirvo
