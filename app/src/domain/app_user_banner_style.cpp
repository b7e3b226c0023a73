/*
 * Converts banner styles to their stored texts and back by searching one table, kWire, in both
 * directions, with the top strip as the fallback either way.
 */
#include "domain/app_user_banner_style.h"

#include "core/text_util.h"

#include <array>

namespace mirvo {

namespace {

// A new style needs a row here and a higher count; without the row it would be stored as
// "top_strip" and come back as topStrip.
constexpr std::array<std::pair<AppUserBannerStyle, const char *>, 5> kWire {{
    {AppUserBannerStyle::legacyTopRight, "legacy_top_right"},
    {AppUserBannerStyle::compactTopRight, "compact_top_right"},
    {AppUserBannerStyle::bottomToast, "bottom_toast"},
    {AppUserBannerStyle::topStrip, "top_strip"},
    {AppUserBannerStyle::snackBar, "snack_bar"},
}};

} // namespace

QString appUserBannerStyleWire(AppUserBannerStyle style)
{
    for (const auto &[value, wire] : kWire) {
        if (value == style)
            return QString::fromLatin1(wire);
    }
    return QStringLiteral("top_strip");
}

AppUserBannerStyle appUserBannerStyleFromWire(const QString &text)
{
    const QString trimmed = trimText(text);
    for (const auto &[value, wire] : kWire) {
        // Case matters: " snack_bar " matches after trimming, "Snack_Bar" does not.
        if (trimmed == QLatin1String(wire))
            return value;
    }
    return AppUserBannerStyle::topStrip;
}

} // namespace mirvo
