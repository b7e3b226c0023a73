#pragma once

#include <QString>

namespace mirvo {

// Where and how in-app banners appear. Stored by its wire text.
enum class AppUserBannerStyle { legacyTopRight, compactTopRight, bottomToast, topStrip, snackBar };

// "legacy_top_right", "compact_top_right", "bottom_toast", "top_strip", "snack_bar".
QString appUserBannerStyleWire(AppUserBannerStyle style);
// The style whose wire text equals the trimmed text; topStrip for anything else.
AppUserBannerStyle appUserBannerStyleFromWire(const QString &text);

} // namespace mirvo
