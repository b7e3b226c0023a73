#pragma once

#include "l10n/app_locale.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <stdexcept>

namespace mirvo {

// Raised when a catalogue is asked for a language the program does not speak.
class AppL10nLoadError : public std::runtime_error {
public:
    explicit AppL10nLoadError(const QString &message);
    QString message() const { return QString::fromStdString(what()); }
};

// The message catalogue: one member per user-visible message. Fixed texts come from the table in
// app_l10n_texts.inc (English and Russian side by side); texts with parameters are methods each
// language writes itself.
class AppL10n {
public:
    virtual ~AppL10n() = default;

    // "en" or "ru".
    const QString &localeName() const { return m_localeName; }
    bool isRussian() const { return m_localeName == u"ru"; }

#define MIRVO_L10N_TEXT(getter, englishText, russianText) QString getter() const;
#include "l10n/app_l10n_texts.inc"
#undef MIRVO_L10N_TEXT

    // A latency: "120 ms" / "120 мс".
    virtual QString msSuffix(qint64 value) const = 0;
    // The days line of the subscription card: "3 days left · until 01.04.2026".
    virtual QString v41CardLeft(qint64 days, const QString &date) const = 0;
    // "4 streams" in the speed test.
    virtual QString v41SpeedStreams(qint64 count) const = 0;
    // "Your subscription expires in 3 days".
    virtual QString expiresInDays(qint64 days) const = 0;

    // A fixed text by its getter's name, for screens that look texts up by key; nothing for an
    // unknown key.
    std::optional<QString> textForKey(QStringView key) const;
    // The getter names of every fixed text, in catalogue order.
    static QStringList textKeys();

    // The catalogue in effect for the screens. English until one is installed.
    static std::shared_ptr<const AppL10n> of();
    // Installs the catalogue the screens use from now on.
    static void install(std::shared_ptr<const AppL10n> catalogue);

protected:
    enum class Column { English, Russian };
    AppL10n(QString localeName, Column column);

private:
    QString m_localeName;
    Column m_column;
};

class AppL10nEn final : public AppL10n {
public:
    AppL10nEn();
    QString msSuffix(qint64 value) const override;
    QString v41CardLeft(qint64 days, const QString &date) const override;
    QString v41SpeedStreams(qint64 count) const override;
    QString expiresInDays(qint64 days) const override;
};

class AppL10nRu final : public AppL10n {
public:
    AppL10nRu();
    QString msSuffix(qint64 value) const override;
    QString v41CardLeft(qint64 days, const QString &date) const override;
    QString v41SpeedStreams(qint64 count) const override;
    QString expiresInDays(qint64 days) const override;
};

// A new catalogue for the locale's language: English for "en", Russian for "ru" (deprecated
// codes are first replaced by their current form). Any other language raises AppL10nLoadError.
std::unique_ptr<AppL10n> lookupAppL10n(const AppLocale &locale);

// What the user interface asks when it needs the catalogue of a locale.
class AppL10nDelegate {
public:
    bool isSupported(const AppLocale &locale) const;
    std::shared_ptr<const AppL10n> load(const AppLocale &locale) const;
    bool shouldReload(const AppL10nDelegate &old) const;
};

} // namespace mirvo
