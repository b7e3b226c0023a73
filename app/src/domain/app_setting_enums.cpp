/*
 * Translates settings choices to their stored texts and, for the theme and the VPN button mode,
 * back again. The two directions are written out separately and must use the same spelling. An
 * unknown theme name is reported to the caller as nothing, while an unknown button mode silently
 * becomes semiAuto.
 */
#include "domain/app_setting_enums.h"

namespace mirvo {

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        // Leaves the switch for the shared return, so a value outside the enumerators is named
        // "system" too.
        break;
    }
    return QStringLiteral("system");
}

QString homeServerLayoutName(HomeServerLayoutMode mode)
{
    switch (mode) {
    case HomeServerLayoutMode::panels:
        return QStringLiteral("panels");
    case HomeServerLayoutMode::compact:
        return QStringLiteral("compact");
    case HomeServerLayoutMode::list:
        break;
    }
    return QStringLiteral("list");
}

std::optional<ThemeMode> themeModeFromName(const QString &name)
{
    if (name == u"system")
        return ThemeMode::system;
    if (name == u"light")
        return ThemeMode::light;
    if (name == u"dark")
        return ThemeMode::dark;
    return std::nullopt;
}

QString SmartVpnButtonModeStorage::toStorage(SmartVpnButtonMode mode)
{
    switch (mode) {
    case SmartVpnButtonMode::regular:
        return QStringLiteral("regular");
    case SmartVpnButtonMode::auto_:
        // Stored without the enumerator's underscore; fromStorage compares with this spelling, and
        // a change on one side alone would turn a saved auto into semiAuto.
        return QStringLiteral("auto");
    case SmartVpnButtonMode::semiAuto:
        break;
    }
    return QStringLiteral("semiAuto");
}

SmartVpnButtonMode SmartVpnButtonModeStorage::fromStorage(const QString &stored)
{
    if (stored == QLatin1String("regular"))
        return SmartVpnButtonMode::regular;
    if (stored == QLatin1String("auto"))
        return SmartVpnButtonMode::auto_;
    return SmartVpnButtonMode::semiAuto;
}

} // namespace mirvo
