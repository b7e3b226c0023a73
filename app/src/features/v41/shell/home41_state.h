#pragma once

// The state of the v4.1 home screen and the small grades its tiles and texts use. Pure rules.

#include "domain/app_setting_enums.h"

#include <QString>

#include <optional>

namespace mirvo {

// `login` is never derived; the home page and its texts still provide for it. `blocked`: the
// engine died and its capture refuses all traffic (the kill switch).
enum class Home41State { off, connecting, on, disconnecting, error, nosub, login, blocked };
QString home41StateName(Home41State state);

enum class ServerMode41 { auto_, manual };
QString serverMode41Name(ServerMode41 mode);
std::optional<ServerMode41> serverMode41FromName(const QString &name);

enum class Tile41Level { normal, warn, bad };
QString tile41LevelName(Tile41Level level);

// The shell's flags the home state is derived from.
struct Home41Flags {
    bool cancelling = false;
    bool checking = false; // the power flow refreshes the expired primary subscription
    bool disconnecting = false;
    bool smartBusy = false; // smart connect searches or connects
    bool hasPrimary = false;
    bool pingRunning = false;
    std::optional<QString> errorText = {};
    bool connected = false; // the shell treats the VPN as connected
    bool connecting = false;
    bool killSwitchBlocked = false; // the engine died and its capture refuses all traffic
    // `errorText` says that another account's capture refuses this account's traffic too, or (live)
    // carries it through that account's VPN.
    bool othersCapture = false;
};

struct Home41Derived {
    Home41State state = Home41State::nosub;
    bool connected = false; // connected and no ping sweep runs
    bool connecting = false; // something the user waits for is under way
    std::optional<QString> errorText = {}; // trimmed; set when it applies, also in the state `nosub`
    // The error is another account's capture, a fact no press here caused; in the states `error`
    // and `nosub`.
    bool othersCapture = false;
    bool operator==(const Home41Derived &) const = default;
};

// A disconnect wins over everything, a connected tunnel over every busy flag; a ping sweep
// counts as connecting; traffic blocked by the kill switch comes next, whatever the
// subscription or an earlier error; without a primary subscription the state is `nosub`; a
// blank error text is no error.
Home41Derived derive41Home(const Home41Flags &flags);

// `normal` without a figure, `bad` above 800 ms, `warn` above 500 ms.
Tile41Level ping41Level(std::optional<int> ms);

QString homeServerLayoutLabel41(bool russian, HomeServerLayoutMode mode);

// "Server mode: <old> -> <new> source=<source> vpn=on|off", the words "manual", "semi-auto"
// and "auto".
QString mode41ToggleLogLine(SmartVpnButtonMode from, const QString &source, SmartVpnButtonMode to, bool vpnOn);

} // namespace mirvo
