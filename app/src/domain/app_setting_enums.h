#pragma once

// Choices the user makes on the settings pages, as the settings store keeps them.

#include <QString>

#include <optional>

namespace mirvo {

// Stored as "system", "light", "dark".
enum class ThemeMode { system, light, dark };
QString themeModeName(ThemeMode mode);
// The mode of that name; none for any other text.
std::optional<ThemeMode> themeModeFromName(const QString &name);

// Stored as "list", "panels", "compact".
enum class HomeServerLayoutMode { list, panels, compact };
QString homeServerLayoutName(HomeServerLayoutMode mode);

// Stored by name: "regular", "semiAuto", "auto". (`auto` is taken by C++, hence the underscore.)
enum class SmartVpnButtonMode { regular, semiAuto, auto_ };

struct SmartVpnButtonModeStorage {
    static QString toStorage(SmartVpnButtonMode mode);
    // The mode whose name equals the text exactly, else semiAuto.
    static SmartVpnButtonMode fromStorage(const QString &stored);
};

// Only dashboard is in use; it is stored as "dashboard" and never read back.
enum class VpnButtonStyle { classic, dashboard, secureTunnel };

// Only the ping through the proxy is in use; stored as the integer 2.
enum class ServerPingMode { proxy = 2 };

} // namespace mirvo
