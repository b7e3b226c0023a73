/*
 * Names the one v4.1 font family on QFont values and loads the shipped font files into the
 * application's font database. theme() and display() only set names and weight, so registerFonts()
 * must have run before text is drawn if the shipped files are to supply the glyphs.
 */
#include "ui/fonts41.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QLoggingCategory>

namespace mirvo {

namespace {
Q_LOGGING_CATEGORY(lcFonts, "mirvo.ui.fonts")
} // namespace

const QStringList &Fonts41::systemFallback()
{
    static const QStringList none;
    return none;
}

QFont Fonts41::theme(QFont base)
{
    base.setFamilies({text});
    return base;
}

QFont Fonts41::display(QFont style)
{
    style.setFamilies(QStringList {displayFamily} + systemFallback());
    style.setWeight(QFont::ExtraBold);
    return style;
}

QStringList Fonts41::registerFonts(const QString &assetsRoot)
{
    QStringList families;
    QDirIterator it(assetsRoot + QStringLiteral("/assets/fonts"),
        {QStringLiteral("*.woff"), QStringLiteral("*.woff2"), QStringLiteral("*.ttf")}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int id = QFontDatabase::addApplicationFont(path);
        // Qt reports a failed load as -1, and one bad file does not stop the rest.
        if (id < 0) {
            qCWarning(lcFonts) << "font not loaded:" << path;
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files can carry the same family, for example one for each weight.
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}

} // namespace mirvo
