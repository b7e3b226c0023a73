#pragma once

// The inset-grouped settings rows of the settings pages (the logs, exclusion, about and developer
// pages and the settings tab): the rules and measures the QML pieces under app/qml/kit
// (SettingsGroupedSection, SettingsListTile, SettingsIconBadge, SettingsValueTrailing,
// SettingsTrailingChevron, SettingsSliderRow, SettingsIntSliderSection) bind to, and their
// colours for the light and dark themes. The pieces hold no state of their own.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

// Measures of the rows, in logical pixels.
struct SettingsKitMeasures {
    static constexpr double badgeSide = 30;
    static constexpr double badgeRadius = 8;
    static constexpr double badgeIconSize = 17;
    static constexpr double badgeFillAlpha = 0.14;
    static constexpr double leadingWithIcon = 30;
    static constexpr double leadingWithoutIcon = 28;
    static constexpr double chevronSize = 16;
    static constexpr double headerFontSize = 13;
    static constexpr double headerLetterSpacing = -0.08;
    static constexpr double headerStartInset = 4;
    static constexpr double headerGap = 6;
    // Dividers begin after the badge.
    static constexpr double dividerIndent = 14 + 42;
    static constexpr double sectionMargin = 20;
    static constexpr double sectionRadius = 10;
    static constexpr int subtitleMaxLines = 3;
    static constexpr double subtitleFontSize = 13;
    static constexpr double subtitleLineHeight = 1.3;
    static constexpr double valueGap = 6;
    static constexpr double sliderSidePadding = 16;
    static constexpr double sliderTopPadding = 10;
    static constexpr double sliderBottomPadding = 12;
    static constexpr double sliderBadgeGap = 10;
    static constexpr double sliderTextGap = 6;
    static constexpr double sliderHintGap = 4;
    static constexpr double hintFontSize = 12.5;
    static constexpr double hintLineHeight = 1.35;
    static constexpr double segmentFontSize = 13;
    // The settings tab's descriptions: the small body text (13) times 0.97, kept within 11.5..13.5.
    static constexpr double descriptionFontSize = 13 * 0.97;
    static constexpr double descriptionLineHeight = 1.4;
};

// The section header as shown: the text trimmed and upper-cased; none for a missing or blank one.
std::optional<QString> settingsSectionHeaderText(const QString &header);
// A subtitle line is shown only for a text that is not blank.
bool settingsSubtitleShown(const QString &subtitle);
// The width of a row's leading area: the badge's 30, or 28 without an icon.
double settingsLeadingSize(bool hasIcon);
// Where a slider's thumb stands for `value`: clamped into minimum..maximum (a reversed range is
// read the right way round).
double settingsSliderPosition(double value, double minimum, double maximum);
// An integer slider's value from the thumb: the nearest integer, halves away from zero.
int settingsSliderInt(double value);

// The colours the rows use, taken from the theme's palette (Pal41) for the light or dark theme.
struct SettingsKitColors {
    QRgb label;
    QRgb secondaryLabel;
    QRgb tertiaryLabel;
    // Behind a grouped section's rows, and the page behind the sections.
    QRgb groupedBackground;
    QRgb groupedPageBackground;
    QRgb separator;
};
SettingsKitColors settingsKitColors(bool dark);

// What the QML pieces read, following the theme in force (Theme41.dark).
class SettingsKit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor label READ label NOTIFY themeChanged)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY themeChanged)
    Q_PROPERTY(QColor tertiaryLabel READ tertiaryLabel NOTIFY themeChanged)
    Q_PROPERTY(QColor groupedBackground READ groupedBackground NOTIFY themeChanged)
    Q_PROPERTY(QColor groupedPageBackground READ groupedPageBackground NOTIFY themeChanged)
    Q_PROPERTY(QColor separator READ separator NOTIFY themeChanged)
    // The section header's style, and the shell's own header style (no letter spacing) for
    // headers that the account and developer screens draw themselves.
    Q_PROPERTY(QFont headerFont READ headerFont CONSTANT)
    Q_PROPERTY(QFont plainHeaderFont READ plainHeaderFont CONSTANT)
    Q_PROPERTY(QFont titleFont READ titleFont CONSTANT)
    Q_PROPERTY(QFont subtitleFont READ subtitleFont CONSTANT)
    Q_PROPERTY(QFont valueFont READ valueFont CONSTANT)
    Q_PROPERTY(QFont hintFont READ hintFont CONSTANT)
    // The labels inside segmented controls.
    Q_PROPERTY(QFont segmentFont READ segmentFont CONSTANT)
    // The settings tab's one description style, handed to every section.
    Q_PROPERTY(QFont descriptionFont READ descriptionFont CONSTANT)

public:
    static SettingsKit &instance();
    static SettingsKit *create(QQmlEngine *, QJSEngine *);

    QColor label() const;
    QColor secondaryLabel() const;
    QColor tertiaryLabel() const;
    QColor groupedBackground() const;
    QColor groupedPageBackground() const;
    QColor separator() const;
    QFont headerFont() const;
    QFont plainHeaderFont() const;
    QFont titleFont() const;
    QFont subtitleFont() const;
    QFont valueFont() const;
    QFont hintFont() const;
    QFont segmentFont() const;
    QFont descriptionFont() const;

    // The header text, "" for none.
    Q_INVOKABLE QString headerText(const QString &header) const
    {
        return settingsSectionHeaderText(header).value_or(QString());
    }
    Q_INVOKABLE bool subtitleShown(const QString &subtitle) const { return settingsSubtitleShown(subtitle); }
    Q_INVOKABLE double leadingSize(bool hasIcon) const { return settingsLeadingSize(hasIcon); }
    Q_INVOKABLE double sliderPosition(double value, double minimum, double maximum) const
    {
        return settingsSliderPosition(value, minimum, maximum);
    }
    Q_INVOKABLE int sliderInt(double value) const { return settingsSliderInt(value); }

signals:
    void themeChanged();

private:
    explicit SettingsKit(QObject *parent);
    SettingsKitColors colors() const;
};

} // namespace mirvo
