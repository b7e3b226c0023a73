/*
 * Defines the fixed dark and light colours and builds a base theme from a colour scheme. The
 * schemes largely repeat the Pal41 values under other role names, as separate literals, so
 * changing a colour means changing it in both places.
 */
#include "ui/pal41.h"

namespace mirvo {

const Pal41 Pal41::dark {
    .isDark = true,
    .bg = 0xFF0C0F16,
    .card = 0xFF141822,
    .text = 0xFFE1E5EB,
    .text2 = 0xFF9298A5,
    .accent = 0xFF51E57E,
    .accentInk = 0xFF61F38B,
    .accentSoft = 0xFF00341F,
    .fill = 0xFF1D222B,
    .line = 0xFF2B3342,
    .warn = 0xFFEDB417,
    .warnLine = 0xFFEDB417,
    .danger = 0xFFF66B71,
    .faint = 0xFF6B7487,
    .onAccent = 0xFF06231A,
    .good = 0xFF20C45F,
};

const Pal41 Pal41::light {
    .isDark = false,
    .bg = 0xFFF5FAF7,
    .card = 0xFFFFFFFF,
    .text = 0xFF1D2C2D,
    .text2 = 0xFF657576,
    .accent = 0xFF007B4F,
    .accentInk = 0xFF005C35,
    .accentSoft = 0xFFC7F9E1,
    .fill = 0xFFE0F9ED,
    .line = 0xFFD1ECE3,
    .warn = 0xFF8A6100,
    .warnLine = 0xFFB07A00,
    .danger = 0xFFB8332F,
    .faint = 0xFF7D8A8B,
    .onAccent = 0xFFFFFFFF,
    .good = 0xFF00A159,
};

const AppColorScheme AppColorScheme::dark {
    .isDark = true,
    .primary = 0xFF51E57E,
    .error = 0xFFF66B71,
    .surface = 0xFF141822,
    .surfaceContainerHigh = 0xFF1D222B,
    .onSurface = 0xFFE1E5EB,
    .outline = 0xFF2B3342,
    .outlineVariant = 0xFF2B3342,
};

// Unlike in the dark pair, error here is not the danger colour of Pal41::light; the two reds
// differ.
const AppColorScheme AppColorScheme::light {
    .isDark = false,
    .primary = 0xFF007B4F,
    .error = 0xFFD33A3C,
    .surface = 0xFFFFFFFF,
    .surfaceContainerHigh = 0xFFE0F9ED,
    .onSurface = 0xFF1D2C2D,
    .outline = 0xFFD1ECE3,
    .outlineVariant = 0xFFD1ECE3,
};

AppTheme AppPalette::themeFor(const AppColorScheme &scheme)
{
    // A scheme has no page background of its own, so it is chosen here by brightness. Both values
    // equal bg in the matching Pal41 and must change with it.
    const QRgb background = scheme.isDark ? 0xFF0C0F16 : 0xFFF5FAF7;
    return {
        .scheme = scheme,
        .newestDesign = true,
        .scaffoldBackground = background,
        .canvas = background,
        .divider = scheme.outline,
    };
}

} // namespace mirvo
