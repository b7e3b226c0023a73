#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace mirvo {

// The two families of the v4.1 screens: "Nunito" for text, "Baloo2" for large titles.
class Fonts41 {
public:
    static inline const QString text = QStringLiteral("Nunito");
    static inline const QString displayFamily = QStringLiteral("Baloo2");

    // Tried after the display family: none, so a missing glyph goes to the system's own fallback.
    static const QStringList &systemFallback();

    // The base font with the text family; nothing else changes.
    static QFont theme(QFont base);
    // The style with the display family, bold (700). Qt 6.4 sets no variation axes; the font
    // file is the 700 instance, which is what a "wght" of 700 selects.
    static QFont display(QFont style);

    // Registers every font file under "<assetsRoot>/assets/fonts" with the text renderer and maps
    // the display name onto the family the file declares ("Baloo 2"). Answers the families that
    // were registered; a missing or unreadable file is skipped with a warning.
    static QStringList registerFonts(const QString &assetsRoot);
};

} // namespace mirvo
