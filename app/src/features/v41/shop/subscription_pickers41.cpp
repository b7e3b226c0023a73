/*
 * Computes what a tariff picker, an option grid and their price texts show, keeping no state but a
 * cache of currency symbols. tariffPickerView41 groups the tariffs, settles on a category and a
 * device count and collects the matching cards. That view then goes to tariffForCategory41 or
 * tariffForDevices41, which name the tariff to select when another category or count is picked.
 * tariffCard41 writes the texts of one card and takes its prices from money41.
 */
#include "features/v41/shop/subscription_pickers41.h"

#include "l10n/bilingual.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

const QString unlimitedKey = QStringLiteral("unlimited");

// The tariff of 90 days, else the first.
std::optional<QString> quarterOrFirst(const QList<SubscriptionTariff> &tariffs)
{
    if (tariffs.isEmpty())
        return std::nullopt;
    for (const SubscriptionTariff &t : tariffs)
        if (t.durationDays == 90)
            return t.id;
    return tariffs.first().id;
}

// The symbol a currency is written with, from the first locale that uses it; the code itself
// when no locale does.
QString currencySymbol(const QString &code)
{
    // Searching all locales is slow, so each code is looked up once, and a code no locale uses is
    // remembered as itself. The cache has no lock, so calls must stay on one thread. Codes must be
    // upper case, as money41 passes them, because the comparison is case-sensitive.
    static QHash<QString, QString> known;
    if (const auto found = known.constFind(code); found != known.constEnd())
        return *found;
    QString symbol = code;
    const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &locale : locales) {
        if (locale.currencySymbol(QLocale::CurrencyIsoCode) == code) {
            symbol = locale.currencySymbol(QLocale::CurrencySymbol);
            break;
        }
    }
    known.insert(code, symbol);
    return symbol;
}

} // namespace

QString tariffCategoryKey41(const SubscriptionTariff &tariff)
{
    // Tariffs without a traffic limit share one key whatever their group. The prefix keeps a
    // limited group that happens to be named "unlimited" apart, as "category:unlimited".
    return tariff.trafficLimitBytes ? QStringLiteral("category:") + tariff.groupName : unlimitedKey;
}

TariffPickerView41 tariffPickerView41(
    const QList<SubscriptionTariff> &tariffs, const std::optional<QString> &selectedId, const TariffPickerChoice41 &choice)
{
    TariffPickerView41 view;
    for (const SubscriptionTariff &t : tariffs) {
        if (selectedId && t.id == *selectedId) {
            view.selected = t;
            break;
        }
    }
    // Categories keep the order in which their first tariff appears in the list.
    for (const SubscriptionTariff &t : tariffs) {
        const QString key = tariffCategoryKey41(t);
        auto group = std::find_if(view.categories.begin(), view.categories.end(), [&](const auto &c) { return c.key == key; });
        if (group == view.categories.end())
            view.categories.append({key, {t}});
        else
            group->tariffs.append(t);
    }
    // The code below takes the first category and dereferences a search result, so it needs at
    // least one.
    if (view.categories.isEmpty())
        return view;

    const auto hasKey = [&](const QString &key) {
        return std::any_of(view.categories.begin(), view.categories.end(), [&](const auto &c) { return c.key == key; });
    };
    // A chosen category counts only while it still has tariffs; then come the selected tariff's
    // category, the unlimited one and the first. Each branch yields a key that exists, which is
    // why the search below is dereferenced without a check for end().
    if (choice.categoryChoice && hasKey(*choice.categoryChoice))
        view.currentCategory = *choice.categoryChoice;
    else if (view.selected)
        view.currentCategory = tariffCategoryKey41(*view.selected);
    else if (hasKey(unlimitedKey))
        view.currentCategory = unlimitedKey;
    else
        view.currentCategory = view.categories.first().key;

    const QList<SubscriptionTariff> &group
        = std::find_if(view.categories.begin(), view.categories.end(), [&](const auto &c) {
              return c.key == view.currentCategory;
          })->tariffs;
    for (const SubscriptionTariff &t : group)
        if (t.deviceLimit && !view.deviceOptions.contains(*t.deviceLimit))
            view.deviceOptions.append(*t.deviceLimit);
    std::sort(view.deviceOptions.begin(), view.deviceOptions.end());

    // An explicit choice goes before the selected tariff's count. If the category does not offer
    // the result, the smallest count replaces it: with options 3 and 5, a choice of 10 becomes 3.
    view.currentDevices = choice.deviceChoice ? choice.deviceChoice : view.selected ? view.selected->deviceLimit : std::nullopt;
    if (!view.currentDevices || !view.deviceOptions.contains(*view.currentDevices))
        view.currentDevices = view.deviceOptions.isEmpty() ? std::nullopt : std::optional<qint64>(view.deviceOptions.first());

    // Only the unlimited category is filtered by device count, and tariffs without a device limit
    // pass every time: at a current count of 3, the cards are those for 3 devices and those with
    // no limit.
    const bool unlimited = view.currentCategory == unlimitedKey;
    for (const SubscriptionTariff &t : group)
        if (!unlimited || !t.deviceLimit || !view.currentDevices || *t.deviceLimit == *view.currentDevices)
            view.cards.append(t);
    // Stable, so tariffs of equal duration stay in list order.
    std::stable_sort(view.cards.begin(), view.cards.end(),
        [](const SubscriptionTariff &a, const SubscriptionTariff &b) { return a.durationDays < b.durationDays; });

    view.categoryChips = view.categories.size() >= 2;
    view.deviceChips = unlimited && view.deviceOptions.size() >= 2;
    return view;
}

std::optional<QString> tariffForCategory41(const TariffPickerView41 &view, const QString &key, const TariffPickerChoice41 &choice)
{
    const auto group = std::find_if(view.categories.begin(), view.categories.end(), [&](const auto &c) { return c.key == key; });
    if (group == view.categories.end())
        return std::nullopt;
    // Keeps the user's device count when switching to the unlimited category; if no tariff there
    // has that count, the whole category is considered.
    if (key == unlimitedKey && choice.deviceChoice) {
        QList<SubscriptionTariff> forCount;
        for (const SubscriptionTariff &t : group->tariffs)
            if (t.deviceLimit == choice.deviceChoice)
                forCount.append(t);
        if (!forCount.isEmpty())
            return quarterOrFirst(forCount);
    }
    return quarterOrFirst(group->tariffs);
}

std::optional<QString> tariffForDevices41(const TariffPickerView41 &view, qint64 devices)
{
    const auto group = std::find_if(view.categories.begin(), view.categories.end(), [&](const auto &c) {
        return c.key == view.currentCategory;
    });
    if (group == view.categories.end())
        return std::nullopt;
    std::optional<QString> first;
    for (const SubscriptionTariff &t : group->tariffs) {
        // An empty limit compares unequal to any number, so tariffs without a device limit are
        // skipped.
        if (t.deviceLimit != devices)
            continue;
        // Staying on the same duration is preferred: from 90 days with 3 devices, picking 5 gives
        // the 90-day tariff for 5, or else the first one for 5.
        if (view.selected && t.durationDays == view.selected->durationDays)
            return t.id;
        if (!first)
            first = t.id;
    }
    return first;
}

int tariffGridColumns41(double width)
{
    return width >= 620 ? 4 : width >= 260 ? 2 : 1;
}

int optionGridColumns41(double width)
{
    return width >= 600 ? 3 : width >= 280 ? 2 : 1;
}

double gridCardWidth41(double width, int columns)
{
    // Takes off a gap of 10 between neighbouring cards: a width of 620 in 4 columns gives (620 -
    // 30) / 4 = 147.5. `columns` must be at least 1; a width smaller than the gaps gives 0.
    return std::max(0.0, (width - (columns - 1) * 10.0) / columns);
}

QString money41(double amount, const QString &currencyCode, const QLocale &locale, std::optional<int> decimals)
{
    // 299 is written without decimals and 299.5 with two, unless `decimals` is given. Infinity
    // equals its own floor, hence the test for finite amounts.
    const bool whole = std::isfinite(amount) && amount == std::floor(amount);
    return locale.toCurrencyString(amount, currencySymbol(currencyCode.toUpper()), decimals.value_or(whole ? 0 : 2));
}

QLocale moneyLocale41(bool russian)
{
    return russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates);
}

TariffCard41 tariffCard41(const SubscriptionTariff &tariff, bool selected, bool russian, const QLocale &locale)
{
    TariffCard41 card;
    card.id = tariff.id;
    card.selected = selected;
    card.price = money41(tariff.price, tariff.currency, locale);
    // A tariff with a traffic limit is titled by its name and gets no monthly price. Bytes are
    // divided by 2^30 and rounded to whole units: 53687091200 reads as 50 GB.
    if (tariff.trafficLimitBytes) {
        card.title = tariff.name;
        const QString gb = QString::number(double(*tariff.trafficLimitBytes) / 1073741824.0, 'f', 0);
        card.subtitle = russian ? gb + QStringLiteral(" ГБ трафика") : gb + QStringLiteral(" GB traffic");
        return card;
    }
    // Only these exact day counts are named as months or a year; 31 reads as "31 days".
    switch (tariff.durationDays) {
    case 30:
        card.title = bilingual(russian, u"1 month", u"1 месяц");
        break;
    case 90:
        card.title = bilingual(russian, u"3 months", u"3 месяца");
        break;
    case 180:
        card.title = bilingual(russian, u"6 months", u"6 месяцев");
        break;
    case 365:
        card.title = bilingual(russian, u"1 year", u"1 год");
        break;
    default:
        card.title = QString::number(tariff.durationDays) + bilingual(russian, u" days", u" дн.");
    }
    // Guards the division. The monthly price counts 30 days: 900 for 90 days gives 300.
    if (tariff.durationDays > 0) {
        const QString monthly = money41(tariff.price * 30 / double(tariff.durationDays), tariff.currency, locale);
        card.perMonth = QStringLiteral("≈ ") + monthly + bilingual(russian, u" / month", u" / мес.");
    }
    if (!tariff.deviceLimit)
        card.subtitle = tariff.name;
    return card;
}

QList<OptionGroup41> optionGroups41(const QList<SubscriptionOptionProduct> &products, bool russian)
{
    const struct {
        const char16_t *kind, *icon, *english, *russianText;
    } kinds[] = {
        {u"devices", u"user", u"Devices", u"Устройства"},
        {u"traffic", u"down", u"Traffic", u"Трафик"},
        {u"servers", u"globe", u"Servers", u"Серверы"},
    };
    QList<OptionGroup41> groups;
    for (const auto &k : kinds) {
        OptionGroup41 group {QString::fromUtf16(k.kind), QString::fromUtf16(k.icon), bilingual(russian, k.english, k.russianText), {}};
        // A group stores positions in `products`, not copies, so it is valid only with that same
        // list in the same order. Products of a kind not in the table above appear in no group.
        for (int i = 0; i < products.size(); ++i)
            if (products[i].kind == group.kind)
                group.products.append(i);
        if (!group.products.isEmpty())
            groups.append(group);
    }
    return groups;
}

} // namespace mirvo
