/*
 * Reduces the raw connection flags to the one state the home screen shows, and turns the related
 * enums into names, labels, levels and a log line. derive41Home works out connected, connecting,
 * blocked and error first, then picks the state by a fixed priority. The functions are pure: the
 * result depends on the arguments alone.
 */
#include "features/v41/shell/home41_state.h"

namespace mirvo {

QString home41StateName(Home41State state)
{
    switch (state) {
    case Home41State::off:
        return QStringLiteral("off");
    case Home41State::connecting:
        return QStringLiteral("connecting");
    case Home41State::on:
        return QStringLiteral("on");
    case Home41State::disconnecting:
        return QStringLiteral("disconnecting");
    case Home41State::error:
        return QStringLiteral("error");
    case Home41State::nosub:
        return QStringLiteral("nosub");
    case Home41State::blocked:
        return QStringLiteral("blocked");
    case Home41State::login:
        break;
    }
    return QStringLiteral("login");
}

QString serverMode41Name(ServerMode41 mode)
{
    return mode == ServerMode41::manual ? QStringLiteral("manual") : QStringLiteral("auto");
}

// The match is exact and case-sensitive: "Auto" gives none, not a default mode.
std::optional<ServerMode41> serverMode41FromName(const QString &name)
{
    if (name == u"manual")
        return ServerMode41::manual;
    if (name == u"auto")
        return ServerMode41::auto_;
    return std::nullopt;
}

QString tile41LevelName(Tile41Level level)
{
    switch (level) {
    case Tile41Level::warn:
        return QStringLiteral("warn");
    case Tile41Level::bad:
        return QStringLiteral("bad");
    case Tile41Level::normal:
        break;
    }
    return QStringLiteral("normal");
}

Home41Derived derive41Home(const Home41Flags &flags)
{
    // A running ping holds back "on": with connected and pingRunning both set, the state is still
    // connecting.
    const bool connected = flags.connected && !flags.pingRunning;
    // flags.connecting is disregarded once connected is set, so a leftover flag cannot hide a
    // finished connect.
    const bool connecting = flags.checking || flags.cancelling || flags.pingRunning || flags.smartBusy
        || (flags.connecting && !flags.connected);
    // An error text of whitespace alone counts as no error.
    const QString text = flags.errorText ? flags.errorText->trimmed() : QString();
    const bool blocked = flags.killSwitchBlocked && !connected && !connecting && !flags.disconnecting;
    const bool hasError = !connected && !connecting && !flags.disconnecting && !blocked && !text.isEmpty();

    Home41Derived derived {
        .connected = connected, .connecting = connecting, .othersCapture = hasError && flags.othersCapture};
    // The first match wins. Disconnecting hides everything else, and blocked comes before a
    // missing primary, which comes before an error.
    if (flags.disconnecting)
        derived.state = Home41State::disconnecting;
    else if (connected)
        derived.state = Home41State::on;
    else if (connecting)
        derived.state = Home41State::connecting;
    else if (blocked)
        derived.state = Home41State::blocked;
    else if (!flags.hasPrimary)
        derived.state = Home41State::nosub;
    else if (hasError)
        derived.state = Home41State::error;
    else
        derived.state = Home41State::off;
    // Follows hasError, not the state: without a primary the state is nosub, yet the error text is
    // still passed on.
    if (hasError)
        derived.errorText = text;
    return derived;
}

Tile41Level ping41Level(std::optional<int> ms)
{
    // No measurement reads as normal. Both limits belong to the milder level: 500 is normal, 501
    // warn, 800 warn, 801 bad.
    if (!ms)
        return Tile41Level::normal;
    if (*ms > 800)
        return Tile41Level::bad;
    if (*ms > 500)
        return Tile41Level::warn;
    return Tile41Level::normal;
}

QString homeServerLayoutLabel41(bool russian, HomeServerLayoutMode mode)
{
    switch (mode) {
    case HomeServerLayoutMode::panels:
        return russian ? QStringLiteral("Панели") : QStringLiteral("Panels");
    case HomeServerLayoutMode::compact:
        return russian ? QStringLiteral("Ультракомпакт") : QStringLiteral("Ultra-compact");
    case HomeServerLayoutMode::list:
        break;
    }
    return russian ? QStringLiteral("Список") : QStringLiteral("List");
}

namespace {

QString modeWord(SmartVpnButtonMode mode)
{
    switch (mode) {
    case SmartVpnButtonMode::regular:
        return QStringLiteral("manual");
    case SmartVpnButtonMode::semiAuto:
        return QStringLiteral("semi-auto");
    case SmartVpnButtonMode::auto_:
        break;
    }
    return QStringLiteral("auto");
}

} // namespace

// Going from regular to auto_ with the VPN on starts with "Server mode: manual -> auto" and ends
// with "vpn=on"; source is written as given.
QString mode41ToggleLogLine(SmartVpnButtonMode from, const QString &source, SmartVpnButtonMode to, bool vpnOn)
{
    return QStringLiteral("Server mode: ") + modeWord(from) + QStringLiteral(" -> ") + modeWord(to)
        + QStringLiteral(" source=") + source + QStringLiteral(" vpn=") + (vpnOn ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace mirvo
