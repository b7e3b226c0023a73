/*
 * Chooses what stands for a country: a bundled picture when the code is valid and its file exists,
 * else the given emoji, else nothing. The QML singleton wraps that choice and the CountryFlag text
 * helpers, turning empty strings into absent values on the way in and absent results into empty
 * values on the way out.
 */
#include "ui/country_flag_display.h"

#include "core/app_assets.h"
#include "ui/country_flag.h"

#include <QFileInfo>
#include <QHash>

namespace mirvo {

namespace {

// The pictures ship with the program and do not come or go while it runs: a list scrolling
// through thousands of servers asks once per file, not once per row.
bool pictureExists(const QString &path)
{
    static QHash<QString, bool> known;
    const auto found = known.constFind(path);
    if (found != known.cend())
        return *found;
    // Misses are remembered as well as hits, so a file added later stays unseen until the program
    // restarts.
    return *known.insert(path, QFileInfo::exists(path));
}

} // namespace

FlagDisplay countryFlagDisplay(
    const std::optional<QString> &isoCode, const std::optional<QString> &emoji, const QString &assetsRoot)
{
    if (const auto code = CountryFlag::normalizeIsoForFlag(isoCode)) {
        // The code "DE" leads to /assets/flags/circle/de.svg; EU alone has a path of its own.
        const QString path = *code == u"EU" ? QStringLiteral("/assets/branding/flags/eu.svg")
                                            : QStringLiteral("/assets/flags/circle/%1.svg").arg(code->toLower());
        if (pictureExists(assetsRoot + path))
            return {FlagDisplay::Kind::picture, QUrl::fromLocalFile(assetsRoot + path), {}};
    }
    if (emoji && !emoji->isEmpty())
        return {FlagDisplay::Kind::emoji, {}, *emoji};
    return {};
}

Flags41::Flags41(QObject *parent) : QObject(parent) { }

QVariantMap Flags41::display(const QString &isoCode, const QString &emoji) const
{
    const FlagDisplay shown = countryFlagDisplay(isoCode.isEmpty() ? std::nullopt : std::optional(isoCode),
        emoji.isEmpty() ? std::nullopt : std::optional(emoji), AppAssets::root());
    // Indexed by FlagDisplay::Kind, so the order here must match the enum's.
    static const char *const kinds[] = {"picture", "emoji", "none"};
    return {
        {QStringLiteral("kind"), QString::fromLatin1(kinds[int(shown.kind)])},
        {QStringLiteral("picture"), shown.picture},
        {QStringLiteral("emoji"), shown.emoji},
    };
}

QString Flags41::emojiFromIsoCode(const QString &code) const
{
    return CountryFlag::emojiFromIsoCode(code).value_or(QString());
}

QString Flags41::isoFromText(const QString &text) const
{
    return CountryFlag::isoFromText(text).value_or(QString());
}

QString Flags41::titleWithoutLeadingFlag(const QString &title) const
{
    return CountryFlag::titleWithoutLeadingFlag(title);
}

} // namespace mirvo
