/*
 * Checks which application paths are accepted for the VPN filter under the Windows and Linux
 * rules, and how the filter mode is read from and written to storage. The same normalize call does
 * the work for both systems; the AppPathRule passed in decides what counts as a valid path and as
 * a duplicate. Accepted paths keep their input order.
 */
#include "domain/windows_vpn_app_filter.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(WindowsVpnAppFilter, WindowsPaths)
{
    // Backslashes become slashes and the drive letter is upper or lower as typed. Duplicates are
    // compared without case, so the first spelling stays. A network path needs a share and not
    // just a server before the file name.
    const auto windowsRule = AppPathRule::windowsRule();
    EXPECT_EQ(WindowsVpnAppFilter::normalize(
                  {" c:\\Tools\\App.EXE ", "C:/tools/app.exe", "relative\\app.exe", "C:/a?b.exe", "C:/app.bat",
                      "\\\\server\\share\\bin\\tool.exe", "//server/tool.exe", "C:/x<y.exe", "D:/Games/game.exe"},
                  windowsRule),
        (QStringList {"c:/Tools/App.EXE", "//server/share/bin/tool.exe", "D:/Games/game.exe"}));

    // One more than the limit of 48: the list is cut at its end, so the earliest entries survive.
    QStringList many;
    for (int i = 1; i <= 49; ++i)
        many.append(QStringLiteral("C:/Apps/app%1.exe").arg(i));
    const QStringList kept = WindowsVpnAppFilter::normalize(many, windowsRule);
    ASSERT_EQ(kept.size(), 48);
    EXPECT_EQ(kept.last(), QStringLiteral("C:/Apps/app48.exe"));
}

TEST(WindowsVpnAppFilter, LinuxPaths)
{
    // Case matters here, so firefox and Firefox are two programs. Paths with a trailing slash, an
    // empty part or a "." part are dropped, not repaired.
    const auto linuxRule = AppPathRule::linuxRule();
    EXPECT_EQ(WindowsVpnAppFilter::normalize(
                  {" /usr/bin/firefox ", "/usr/bin/Firefox", "/usr/bin/firefox", "bin/curl", "/opt/app/", "/opt//app",
                      "/opt/./app", "/", "/opt/tab\tname", "C:/Apps/chrome.exe", "/opt/My App/run.sh"},
                  linuxRule),
        (QStringList {"/usr/bin/firefox", "/usr/bin/Firefox", "/opt/My App/run.sh"}));
}

TEST(WindowsVpnAppFilter, StoredMode)
{
    EXPECT_EQ(
        VpnAppFilterModeStorage::parseStored(QStringLiteral("include_only")), VpnAppFilterMode::vpnOnlyForSelected);
    // Only the exact text include_only selects the narrow mode. Absent, differently cased or
    // padded values fall back to excluding the selected programs.
    for (const auto &other : {std::optional<QString>(), std::optional<QString>("exclude"),
             std::optional<QString>("INCLUDE_ONLY"), std::optional<QString>(" include_only")})
        EXPECT_EQ(VpnAppFilterModeStorage::parseStored(other), VpnAppFilterMode::excludeSelectedFromVpn);
    EXPECT_EQ(VpnAppFilterModeStorage::storedForm(VpnAppFilterMode::vpnOnlyForSelected), "include_only");
    EXPECT_EQ(VpnAppFilterModeStorage::storedForm(VpnAppFilterMode::excludeSelectedFromVpn), "exclude");
}
