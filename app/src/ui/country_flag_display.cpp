#include "ui/country_flag_display.h"

#include "core/app_assets.h"
#include "ui/country_flag.h"

#include <QFileInfo>

namespace mirvo {

FlagDisplay countryFlagDisplay(
    const std::optional<QString> &isoCode, const std::optional<QString> &emoji, const QString &assetsRoot)
{
    if (const auto code = CountryFlag::normalizeIsoForFlag(isoCode)) {
        const QString path = *code == u"EU" ? QStringLiteral("/assets/branding/flags/eu.svg")
                                            : QStringLiteral("/assets/flags/circle/%1.svg").arg(code->toLower());
        if (QFileInfo::exists(assetsRoot + path))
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
