#pragma once

// The rules of the purchase screens' pickers: which tariff category and device count are current,
// which tariff cards show and what they say, what a category or device chip selects, the option
// picker's groups, the grids' column counts, and the money text. The pickers' QML only lays these
// out.

#include "domain/subscription_option.h"
#include "domain/subscription_tariff.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace mirvo {

// The user's last chips; kept by the picker while it stays on screen.
struct TariffPickerChoice41 {
    std::optional<qint64> deviceChoice;
    std::optional<QString> categoryChoice;
};

struct TariffCategory41 {
    QString key; // "unlimited", or "category:" and the group name
    QList<SubscriptionTariff> tariffs; // catalogue order
};

struct TariffPickerView41 {
    std::optional<SubscriptionTariff> selected;
    QList<TariffCategory41> categories; // in order of first occurrence
    QString currentCategory;
    QList<qint64> deviceOptions; // ascending
    std::optional<qint64> currentDevices;
    QList<SubscriptionTariff> cards; // shortest first
    bool categoryChips = false;
    bool deviceChips = false;
};

// "unlimited" for a tariff without a traffic limit, else "category:" and its group's name.
QString tariffCategoryKey41(const SubscriptionTariff &tariff);

TariffPickerView41 tariffPickerView41(
    const QList<SubscriptionTariff> &tariffs, const std::optional<QString> &selectedId, const TariffPickerChoice41 &choice);

// The tariff a category chip selects: its 90-day tariff, else its first; for "unlimited" among
// those for the chosen device count when any are. None for an unknown key.
std::optional<QString> tariffForCategory41(const TariffPickerView41 &view, const QString &key, const TariffPickerChoice41 &choice);
// The tariff a device chip selects: the current group's tariff for that count with the selected
// tariff's duration, else the first for that count. None when no tariff has that count.
std::optional<QString> tariffForDevices41(const TariffPickerView41 &view, qint64 devices);

// Columns of the tariff grid (4 from 620, 2 from 260, else 1) and the option grid (3 from 600,
// 2 from 280, else 1); a card's width with 10 between cards.
int tariffGridColumns41(double width);
int optionGridColumns41(double width);
double gridCardWidth41(double width, int columns);

// The amount in the locale's currency form with the currency's own symbol: no decimals when
// whole, else two; or always `decimals` when given.
QString money41(double amount, const QString &currencyCode, const QLocale &locale, std::optional<int> decimals = std::nullopt);
// The locale money is written in for the language in force.
QLocale moneyLocale41(bool russian);

// What a tariff card says.
struct TariffCard41 {
    QString id;
    QString title;
    QString price;
    QString perMonth; // empty: not shown
    QString subtitle; // the name or the traffic, empty: not shown
    bool selected = false;
};
TariffCard41 tariffCard41(const SubscriptionTariff &tariff, bool selected, bool russian, const QLocale &locale);

// The option picker's groups: each known kind with at least one product, in kind order, its
// products in the given order.
struct OptionGroup41 {
    QString kind;
    QString icon; // "user", "down", "globe"
    QString title;
    QList<int> products; // indices into the list given
};
QList<OptionGroup41> optionGroups41(const QList<SubscriptionOptionProduct> &products, bool russian);

// A swipe with the finger to the right of at least this many logical pixels goes back.
inline constexpr double swipeBackDistance41 = 64;
inline bool swipeGoesBack41(double dragDx) { return dragDx >= swipeBackDistance41; }

} // namespace mirvo
