/*
 * Turns raw setting values, the theme state and fixed measures into what the settings rows
 * display. Free functions hold the text, size and slider rules, and SettingsKit hands them to QML
 * through one process-wide object. Colours are looked up again on each read instead of being
 * stored, so a theme switch needs only the themeChanged signal to refresh bindings. Fonts depend
 * on constants alone and have no signal.
 */
#include "features/settings/settings_list_widgets.h"

#include "core/text_util.h"
#include "ui/list_kit41.h"
#include "ui/theme41.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace mirvo {

std::optional<QString> settingsSectionHeaderText(const QString &header)
{
    const QString trimmed = trimText(header);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toUpper();
}

bool settingsSubtitleShown(const QString &subtitle)
{
    return !trimText(subtitle).isEmpty();
}

double settingsLeadingSize(bool hasIcon)
{
    return hasIcon ? SettingsKitMeasures::leadingWithIcon : SettingsKitMeasures::leadingWithoutIcon;
}

double settingsSliderPosition(double value, double minimum, double maximum)
{
    // std::clamp is undefined when its lower bound exceeds the upper one, so the bounds are put in
    // order first: 12 in the range 10..0 gives low 0, high 10 and the result 10.
    const double low = std::min(minimum, maximum);
    const double high = std::max(minimum, maximum);
    // NaN compares false with both bounds, so std::clamp would return it unchanged.
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

int settingsSliderInt(double value)
{
    // std::lround has no defined result for NaN. Ordinary halves move outwards: 2.5 gives 3 and
    // -2.5 gives -3.
    if (std::isnan(value))
        return 0;
    return int(std::lround(value));
}

SettingsKitColors settingsKitColors(bool dark)
{
    // The theme's own palette: a settings page stands beside the tabs and must not turn to
    // another black or grey than theirs.
    const Pal41 &pal = Pal41::of(dark);
    // The values are matched to SettingsKitColors by position. All of them are QRgb, so a swapped
    // pair would still compile.
    return {pal.text, pal.text2, pal.faint, pal.card, pal.bg, pal.line};
}

SettingsKit &SettingsKit::instance()
{
    // The kit is a child of the application object and is deleted with it, while the static
    // pointer stays as it was. The first call therefore belongs after the application object is
    // created, and no call may follow its destruction.
    static SettingsKit *kit = new SettingsKit(QCoreApplication::instance());
    return *kit;
}

SettingsKit *SettingsKit::create(QQmlEngine *, QJSEngine *)
{
    SettingsKit *kit = &instance();
    // Without this the QML engine would own the singleton and delete it on shutdown, leaving
    // instance() with a dangling pointer.
    QQmlEngine::setObjectOwnership(kit, QQmlEngine::CppOwnership);
    return kit;
}

SettingsKit::SettingsKit(QObject *parent) : QObject(parent)
{
    connect(&Theme41::instance(), &Theme41::darkChanged, this, &SettingsKit::themeChanged);
}

SettingsKitColors SettingsKit::colors() const
{
    return settingsKitColors(Theme41::instance().dark());
}

// Each getter builds the full colour set and picks one field. fromRgba keeps the alpha channel,
// which the plain QColor(QRgb) constructor would drop.
QColor SettingsKit::label() const { return QColor::fromRgba(colors().label); }
QColor SettingsKit::secondaryLabel() const { return QColor::fromRgba(colors().secondaryLabel); }
QColor SettingsKit::tertiaryLabel() const { return QColor::fromRgba(colors().tertiaryLabel); }
QColor SettingsKit::groupedBackground() const { return QColor::fromRgba(colors().groupedBackground); }
QColor SettingsKit::groupedPageBackground() const { return QColor::fromRgba(colors().groupedPageBackground); }
QColor SettingsKit::separator() const { return QColor::fromRgba(colors().separator); }

QFont SettingsKit::headerFont() const
{
    return kit41Font(SettingsKitMeasures::headerFontSize, 400, SettingsKitMeasures::headerLetterSpacing);
}

QFont SettingsKit::plainHeaderFont() const { return kit41Font(SettingsKitMeasures::headerFontSize, 400); }
QFont SettingsKit::titleFont() const { return kit41Font(16, 400); }
QFont SettingsKit::subtitleFont() const { return kit41Font(SettingsKitMeasures::subtitleFontSize, 400); }
QFont SettingsKit::valueFont() const { return kit41Font(16, 400); }
QFont SettingsKit::hintFont() const { return kit41Font(SettingsKitMeasures::hintFontSize, 400); }
QFont SettingsKit::segmentFont() const { return kit41Font(SettingsKitMeasures::segmentFontSize, 500); }
QFont SettingsKit::descriptionFont() const
{
    // 13 * 0.97 is 12.61, already within the limits, so the clamp changes something only if the
    // constant is edited.
    return kit41Font(std::clamp(SettingsKitMeasures::descriptionFontSize, 11.5, 13.5), 400);
}

} // namespace mirvo
