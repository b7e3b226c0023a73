#pragma once

// The user's choice of programs for per-application routing: a mode and the executable paths
// in their stored form. One normaliser serves every platform; what counts as a program path
// (a Windows drive or share path to an .exe, or an absolute Linux path) is the injected rule.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirvo {

enum class VpnAppFilterMode {
    excludeSelectedFromVpn, // the listed programs bypass the VPN
    vpnOnlyForSelected, // only the listed programs use the VPN
};

struct VpnAppFilterModeStorage {
    // "include_only" gives vpnOnlyForSelected; anything else, none included, the exclude mode.
    static VpnAppFilterMode parseStored(const std::optional<QString> &stored);
    // "exclude" / "include_only".
    static QString storedForm(VpnAppFilterMode mode);
};

// What a platform accepts as a stored program path.
struct AppPathRule {
    // The stored form of one trimmed path, or nothing when it is not a program path.
    std::function<std::optional<QString>(const QString &trimmedPath)> storedForm;
    // Whether two paths differing only in letter case name the same program.
    bool caseInsensitive = false;

    // Drive ("C:/…") or share ("//server/share/…") paths ending in ".exe", "\" turned into "/".
    static AppPathRule windowsRule();
    // Absolute, already clean paths ("/usr/bin/firefox"), letter case kept.
    static AppPathRule linuxRule();
    // The rule of the platform the program runs on.
    static AppPathRule hostRule();
};

struct WindowsVpnAppFilter {
    static constexpr int kMaxPaths = 48;

    VpnAppFilterMode mode = VpnAppFilterMode::excludeSelectedFromVpn;
    QStringList paths; // stored form, at most kMaxPaths

    // Stored forms of the given paths in order, unusable ones and repeats dropped (the first
    // occurrence wins), at most kMaxPaths.
    static QStringList normalize(const QStringList &paths, const AppPathRule &rule = AppPathRule::hostRule());
};

} // namespace mirvo
