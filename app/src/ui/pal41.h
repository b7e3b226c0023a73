#pragma once

// The two fixed palettes of the v4.1 screens and the app's base themes built from its colour
// schemes. Colours are 0xAARRGGBB.

#include <QRgb>

namespace mirvo {

struct Pal41 {
    bool isDark;
    QRgb bg; // page background; the area beside the narrow desktop column
    QRgb card;
    QRgb text;
    QRgb text2;
    QRgb accent;
    QRgb accentInk;
    QRgb accentSoft;
    QRgb fill;
    QRgb line;
    QRgb warn;
    QRgb warnLine;
    QRgb danger;
    QRgb faint;
    QRgb onAccent;
    QRgb good;

    static const Pal41 dark;
    static const Pal41 light;

    // The palette for a theme of the given brightness; one of the two constants, never a mix.
    static const Pal41 &of(bool darkTheme) { return darkTheme ? dark : light; }
};

// The colour roles of the root app's two schemes that the kit reads.
struct AppColorScheme {
    bool isDark;
    QRgb primary;
    QRgb error;
    QRgb surface;
    QRgb surfaceContainerHigh;
    QRgb onSurface;
    QRgb outline;
    QRgb outlineVariant;

    static const AppColorScheme dark;
    static const AppColorScheme light;
    static const AppColorScheme &of(bool darkTheme) { return darkTheme ? dark : light; }
};

// What the app's base theme sets beyond its colour scheme.
struct AppTheme {
    AppColorScheme scheme;
    bool newestDesign; // the toolkit's newest design generation
    QRgb scaffoldBackground;
    QRgb canvas;
    QRgb divider;
};

class AppPalette {
public:
    static AppTheme themeFor(const AppColorScheme &scheme);
};

} // namespace mirvo
