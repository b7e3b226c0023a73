/*
 * Checks the calculations behind the tariff and option pickers on small hand-made lists, without
 * any widgets. tariffPickerView41 turns the tariffs, the selected id and the pressed chips into a
 * view; tariffForDevices41 and tariffForCategory41 read that view and name the tariff to select
 * after a chip is pressed. The tests feed that id and the stored choice into the next view, as a
 * round trip. Card texts, grid widths, the swipe distance and option groups are checked
 * separately.
 */
#include "features/v41/shop/subscription_pickers41.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// With the default traffic and group a tariff lands in the "unlimited" category, whatever its
// device limit. The group name shows up in a category key only for the traffic-limited tariffs, as
// in "category:Light".
SubscriptionTariff pickerTariff(const char *id, qint64 days, std::optional<qint64> devices, double price = 100,
    std::optional<qint64> traffic = std::nullopt, const char *group = "Base")
{
    SubscriptionTariff t;
    t.id = QString::fromLatin1(id);
    t.name = QStringLiteral("Tariff ") + t.id;
    t.groupName = QString::fromLatin1(group);
    t.currency = QStringLiteral("RUB");
    t.durationDays = days;
    t.deviceLimit = devices;
    t.trafficLimitBytes = traffic;
    t.price = price;
    return t;
}

// Keeps the list order, so comparisons check the sorting of the cards as well as which ones are
// there.
QStringList pickerIds(const QList<SubscriptionTariff> &tariffs)
{
    QStringList list;
    for (const auto &t : tariffs)
        list.append(t.id);
    return list;
}

// An id gives duration and devices: "1y5" is 365 days for five. It stands before "1m5" on purpose
// for the tests, so that first in the list and shortest are different tariffs.
const QList<SubscriptionTariff> unlimitedByDevices {
    pickerTariff("1m1", 30, 1), pickerTariff("3m1", 90, 1), pickerTariff("1m3", 30, 3), pickerTariff("3m3", 90, 3), pickerTariff("1y5", 365, 5),
    pickerTariff("1m5", 30, 5)};

TEST(SubscriptionTariffPicker41, DeviceChipsNarrowTheUnlimitedCards)
{
    TariffPickerChoice41 choice;
    auto view = tariffPickerView41(unlimitedByDevices, QStringLiteral("3m1"), choice);
    EXPECT_EQ(view.currentCategory, QStringLiteral("unlimited"));
    EXPECT_FALSE(view.categoryChips);
    EXPECT_TRUE(view.deviceChips);
    // Six tariffs with counts 1, 1, 3, 3, 5 and 5 give three options, without repeats and in
    // rising order.
    EXPECT_EQ(view.deviceOptions, (QList<qint64> {1, 3, 5}));
    EXPECT_EQ(view.currentDevices, 1);
    EXPECT_EQ(pickerIds(view.cards), (QStringList {QStringLiteral("1m1"), QStringLiteral("3m1")}));

    // Three devices while the 90-day tariff for one is selected: the 90-day one for three.
    const auto picked = tariffForDevices41(view, 3);
    EXPECT_EQ(picked, QStringLiteral("3m3"));
    // tariffForDevices41 receives only the view and returns an id, so the pressed chip has to be
    // stored separately before the next view is built.
    choice.deviceChoice = 3;
    view = tariffPickerView41(unlimitedByDevices, picked, choice);
    EXPECT_EQ(pickerIds(view.cards), (QStringList {QStringLiteral("1m3"), QStringLiteral("3m3")}));
    // Five has no 90-day tariff: its first, and its cards shortest first.
    EXPECT_EQ(tariffForDevices41(view, 5), QStringLiteral("1y5"));
    choice.deviceChoice = 5;
    EXPECT_EQ(pickerIds(tariffPickerView41(unlimitedByDevices, QStringLiteral("1y5"), choice).cards),
        (QStringList {QStringLiteral("1m5"), QStringLiteral("1y5")}));

    // A device count no longer offered falls back to the smallest.
    choice.deviceChoice = 7;
    EXPECT_EQ(tariffPickerView41(unlimitedByDevices, std::nullopt, choice).currentDevices, 1);

    // Two tariffs but a single device count leave nothing to choose between, so the chips are
    // hidden.
    const QList<SubscriptionTariff> sameLimit {pickerTariff("a", 30, 2), pickerTariff("b", 90, 2)};
    EXPECT_FALSE(tariffPickerView41(sameLimit, std::nullopt, {}).deviceChips);
}

TEST(SubscriptionTariffPicker41, CategoriesAndTheirChips)
{
    const qint64 gb = qint64(1) << 30;
    const QList<SubscriptionTariff> onlyTraffic {pickerTariff("s", 30, std::nullopt, 100, 50 * gb, "Light")};
    const auto single = tariffPickerView41(onlyTraffic, std::nullopt, {});
    EXPECT_FALSE(single.categoryChips);
    EXPECT_FALSE(single.deviceChips);
    EXPECT_EQ(single.currentCategory, QStringLiteral("category:Light"));

    QList<SubscriptionTariff> mixed = unlimitedByDevices;
    // Light is put at the front so that the order of the categories and the preference for
    // unlimited give different answers.
    mixed.prepend(pickerTariff("l1", 30, std::nullopt, 50, 10 * gb, "Light"));
    mixed.append(pickerTariff("l3", 90, std::nullopt, 120, 30 * gb, "Light"));
    TariffPickerChoice41 choice;
    auto view = tariffPickerView41(mixed, std::nullopt, choice);
    ASSERT_EQ(view.categories.size(), 2);
    EXPECT_EQ(view.categories[0].key, QStringLiteral("category:Light")) << "groups in order of first occurrence";
    EXPECT_EQ(view.currentCategory, QStringLiteral("unlimited")) << "unlimited is preferred without a selection";
    EXPECT_TRUE(view.categoryChips);
    // Nothing is selected in this view, yet the 90-day tariff is taken over the 30-day one that
    // comes first in the list.
    EXPECT_EQ(tariffForCategory41(view, QStringLiteral("category:Light"), choice), QStringLiteral("l3"));
    EXPECT_EQ(tariffForCategory41(view, QStringLiteral("unlimited"), choice), QStringLiteral("3m1"));
    // The choice is passed next to the view, so a new device count takes effect without building
    // the view again. Five devices have only 365 and 30 days, and the 365-day tariff is the
    // result.
    choice.deviceChoice = 5;
    EXPECT_EQ(tariffForCategory41(view, QStringLiteral("unlimited"), choice), QStringLiteral("1y5"));
    // An unknown key gives an empty result, not a tariff from some other category.
    EXPECT_FALSE(tariffForCategory41(view, QStringLiteral("category:Gone"), choice));

    choice.categoryChoice = QStringLiteral("category:Light");
    view = tariffPickerView41(mixed, QStringLiteral("3m1"), choice);
    EXPECT_EQ(view.currentCategory, QStringLiteral("category:Light")) << "the chip wins over the selection";
    EXPECT_EQ(pickerIds(view.cards), (QStringList {QStringLiteral("l1"), QStringLiteral("l3")}));
    EXPECT_FALSE(view.deviceChips);
}

TEST(SubscriptionTariffPicker41, CardTextsAndGrids)
{
    // A fixed locale keeps separators and currency format independent of the machine running the
    // test.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const qint64 gb = qint64(1) << 30;
    const auto month = tariffCard41(pickerTariff("m", 30, 1, 299), true, false, en);
    EXPECT_EQ(month.title, QStringLiteral("1 month"));
    EXPECT_EQ(month.price, QStringLiteral("₽299"));
    EXPECT_EQ(month.perMonth, QStringLiteral("≈ ₽299 / month"));
    EXPECT_EQ(month.subtitle, QString()) << "a device-limited tariff shows no name";
    const auto year = tariffCard41(pickerTariff("y", 365, std::nullopt, 2990), false, false, en);
    EXPECT_EQ(year.title, QStringLiteral("1 year"));
    // A month counts as 30 days: 2990 * 30 / 365 is 245.75. Dividing by twelve would give 249.17.
    EXPECT_EQ(year.perMonth, QStringLiteral("≈ ₽245.75 / month"));
    EXPECT_EQ(year.subtitle, QStringLiteral("Tariff y"));
    // 45 days is not a whole number of months, so the title falls back to days. The last flag
    // switches the text to Russian, even with an English locale.
    EXPECT_EQ(tariffCard41(pickerTariff("d", 45, 1), false, false, en).title, QStringLiteral("45 days"));
    EXPECT_EQ(tariffCard41(pickerTariff("d", 45, 1), false, true, en).title, QStringLiteral("45 дн."));
    EXPECT_EQ(tariffCard41(pickerTariff("t", 30, std::nullopt, 1, 50 * gb), false, false, en).subtitle,
        QStringLiteral("50 GB traffic"));
    // Traffic is shown in whole gigabytes, so 1.4 becomes 1. A traffic-limited card is titled by
    // its name and has no monthly price, although this one lasts 30 days.
    const auto small = tariffCard41(pickerTariff("t", 30, std::nullopt, 1, qint64(1.4 * double(gb))), false, false, en);
    EXPECT_EQ(small.subtitle, QStringLiteral("1 GB traffic"));
    EXPECT_EQ(small.title, QStringLiteral("Tariff t"));
    EXPECT_EQ(small.perMonth, QString());
    // The currency code may be in lower case, and a fractional amount gets two decimals where 299
    // above has none.
    EXPECT_EQ(money41(9.5, QStringLiteral("usd"), en), QStringLiteral("$9.50"));

    // Widths on both sides of a limit: 619 still gives two columns and 620 is the first with four.
    EXPECT_EQ(tariffGridColumns41(619), 2);
    EXPECT_EQ(tariffGridColumns41(620), 4);
    EXPECT_EQ(tariffGridColumns41(259), 1);
    EXPECT_EQ(optionGridColumns41(599), 2);
    EXPECT_EQ(optionGridColumns41(600), 3);
    EXPECT_EQ(optionGridColumns41(279), 1);
    // Four cards of 147.5 take 590 of the 620, which leaves 30 for the three gaps between them.
    EXPECT_DOUBLE_EQ(gridCardWidth41(620, 4), 147.5);
    // The limit of 64 is inclusive, and the distance is signed: a long swipe the other way does
    // not go back.
    EXPECT_FALSE(swipeGoesBack41(63));
    EXPECT_TRUE(swipeGoesBack41(64));
    EXPECT_FALSE(swipeGoesBack41(-200));
}

TEST(SubscriptionOptionPicker41, GroupsInKindOrder)
{
    const auto product = [](const char *kind, const char *name) {
        SubscriptionOptionProduct p;
        p.kind = QString::fromLatin1(kind);
        p.name = QString::fromLatin1(name);
        return p;
    };
    // Servers come first in the input but second in the groups, and the "speed" product gets no
    // group at all.
    const QList<SubscriptionOptionProduct> products {product("servers", "S"), product("traffic", "T1"),
        product("speed", "X"), product("traffic", "T2")};
    const auto groups = optionGroups41(products, false);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].title, QStringLiteral("Traffic"));
    EXPECT_EQ(groups[0].icon, QStringLiteral("down"));
    // Groups hold positions in the input list, not products, so they are only valid for the same
    // list in the same order.
    EXPECT_EQ(groups[0].products, (QList<int> {1, 3}));
    EXPECT_EQ(groups[1].title, QStringLiteral("Servers"));
    EXPECT_EQ(optionGroups41(products, true)[1].title, QStringLiteral("Серверы"));
}

} // namespace
} // namespace mirvo
