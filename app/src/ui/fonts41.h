#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace mirvo {

// The one family of the v4.1 screens, "Nunito", for text and, extra bold, for large titles: it
// carries Latin and Cyrillic alike, so an English and a Russian window look like one program.
class Fonts41 {
public:
    static inline const QString text = QStringLiteral("Nunito");
    static inline const QString displayFamily = text;

    // Tried after the display family: none, so a missing glyph goes to the system's own fallback.
    static const QStringList &systemFallback();

    // The base font with the text family; nothing else changes.
    static QFont theme(QFont base);
    // The style with the display family, extra bold (800), the weight of Home's state words.
    static QFont display(QFont style);

    // Registers every font file under "<assetsRoot>/assets/fonts" with the text renderer. Answers
    // the families that were registered; a missing or unreadable file is skipped with a warning.
    static QStringList registerFonts(const QString &assetsRoot);
};

} // namespace mirvo
