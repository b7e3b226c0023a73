// The purchase pickers as a user meets them: chips and cards that select, option cards grouped
// by kind, and the swipe that goes back only for a finger.

#include "domain/subscription_option.h"
#include "domain/subscription_tariff.h"
#include "features/v41/shop/subscription_pickers41_model.h"
#include "ui/pal41.h"

#include "ui/screen41_fixture.h"

#include <QPointingDevice>
#include <QTest>

namespace mirvo {
namespace {

using test::Screen41Fixture;

class Shop41PickersScreenTest : public Screen41Fixture {
protected:
    // Every visual descendant of that name, in tree order.
    static QList<QQuickItem *> allIn(QQuickItem *item, const QString &name)
    {
        QList<QQuickItem *> found;
        for (QQuickItem *child : item->childItems()) {
            // isVisible() is the effective state in Qt Quick: an item under a hidden parent counts
            // as hidden too, whatever its own setting.
            if (child->objectName() == name && child->isVisible())
                found.append(child);
            // A match is appended before its own subtree is walked, so parents come before their
            // children and siblings keep their order; the tests pick chips and cards by index and
            // rely on that.
            found += allIn(child, name);
        }
        return found;
    }
};

// The name comes from the group, "Base plan" for each Base tariff, so tariffs of one group differ
// by id, days, devices, traffic and price. An empty optional leaves the tariff without a stated
// limit.
SubscriptionTariff shotTariff(const char *id, qint64 days, std::optional<qint64> devices, double price,
    std::optional<qint64> traffic = std::nullopt, const char *group = "Base")
{
    SubscriptionTariff t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromLatin1(group) + QStringLiteral(" plan");
    t.groupName = QString::fromLatin1(group);
    t.currency = QStringLiteral("RUB");
    t.durationDays = days;
    t.deviceLimit = devices;
    t.trafficLimitBytes = traffic;
    t.price = price;
    return t;
}

TEST_P(Shop41PickersScreenTest, TariffPickerChipsAndCards)
{
    // selectAction plays the owner of the picker: it records the id and writes it back to
    // selectedId. concat gives a new array to assign, because a change inside a QML var array
    // would not signal.
    show(R"(
        import QtQuick
        import Mirvo
        Rectangle {
            id: screen
            color: Theme41.pal.bg
            property var tariffs
            property var chosen: []
            SubscriptionTariffPicker41 {
                id: picker
                x: 16
                y: 16
                width: screen.width - 32
                tariffs: screen.tariffs
                selectedId: "3m1"
                selectAction: (id) => { screen.chosen = screen.chosen.concat([id]); picker.selectedId = id; }
            }
        })",
        QSize(384, 620));
    // The shift is done in qint64, since 50 * gb is 53687091200 and does not fit in 32 bits.
    const qint64 gb = qint64(1) << 30;
    // Six Base tariffs and one Light give two category chips. Base has the device limits 1, 3 and
    // 5, hence three device chips, and the selected 3m1 brings up the three one-device cards: 1m1,
    // 3m1 and 1y1.
    const QList<SubscriptionTariff> tariffs {shotTariff("1m1", 30, 1, 299), shotTariff("3m1", 90, 1, 799),
        shotTariff("1y1", 365, 1, 2990), shotTariff("1m3", 30, 3, 449), shotTariff("3m3", 90, 3, 1199), shotTariff("1m5", 30, 5, 599),
        shotTariff("l50", 30, std::nullopt, 149, 50 * gb, "Light")};
    root->setProperty("tariffs", QVariant::fromValue(tariffs));
    QTest::qWait(20);

    EXPECT_EQ(allIn(root, QStringLiteral("tariffCategoryChip")).size(), 2);
    const auto deviceChips = allIn(root, QStringLiteral("tariffDeviceChip"));
    ASSERT_EQ(deviceChips.size(), 3);
    auto cards = allIn(root, QStringLiteral("tariffCard41"));
    ASSERT_EQ(cards.size(), 3);
    // 384 less 16 on each side leaves 352, and two columns with a gap of 10 are 171 wide each.
    EXPECT_DOUBLE_EQ(cards[0]->width(), (352 - 10) / 2.0) << "two columns at the narrowest window";
    EXPECT_EQ(cards[1]->y(), cards[0]->y());
    EXPECT_GT(cards[2]->y(), cards[0]->y());

    const Pal41 &pal = Pal41::of(GetParam());
    QImage image = grab(QStringLiteral("tariff_picker"));
    // The selected card (90 days) wears the accent border, the first card only the line.
    EXPECT_LT(nearest(image, cards[1], pal.accent), 30);
    EXPECT_GT(nearest(image, cards[0], pal.accent), 60);

    // The second chip is three devices. Its tariffs are 1m3 and 3m3, and 3m3 matches the 90 days
    // of the selected 3m1. A list of exactly one id also shows that filling the picker reported no
    // choice by itself.
    click(deviceChips[1]);
    EXPECT_EQ(root->property("chosen").toStringList(), QStringList {QStringLiteral("3m3")})
        << "three devices keep the 90 days";
    cards = allIn(root, QStringLiteral("tariffCard41"));
    EXPECT_EQ(cards.size(), 2);

    click(allIn(root, QStringLiteral("tariffCategoryChip"))[1]);
    EXPECT_EQ(root->property("chosen").toStringList().last(), QStringLiteral("l50"));
    EXPECT_TRUE(allIn(root, QStringLiteral("tariffDeviceChip")).isEmpty());
    grab(QStringLiteral("tariff_picker_traffic"));

    // l50 is already selected at this point, and the click on its card is still reported: 3m3, l50
    // and then this one make three.
    click(allIn(root, QStringLiteral("tariffCard41"))[0]);
    EXPECT_EQ(root->property("chosen").toStringList().size(), 3) << "without a preview action a card selects";
}

TEST_P(Shop41PickersScreenTest, OptionPickerGroupsAndChoice)
{
    show(R"(
        import QtQuick
        import Mirvo
        Rectangle {
            id: screen
            color: Theme41.pal.bg
            property var products
            property var chosen: null
            SubscriptionOptionPicker41 {
                x: 16
                y: 16
                width: screen.width - 32
                products: screen.products
                selectAction: (product) => { screen.chosen = product; }
            }
        })",
        QSize(384, 620));
    const auto product = [](const char *id, const char *kind, const char *name) {
        SubscriptionOptionProduct p;
        p.id = QString::fromLatin1(id);
        p.kind = QString::fromLatin1(kind);
        p.name = QString::fromLatin1(name);
        return p;
    };
    // Grouped, d2 and d5 take indexes 0 and 1, and t50, the first traffic option, takes index 2,
    // the card clicked below.
    const QList<SubscriptionOptionProduct> products {product("s1", "servers", "Extra locations"),
        product("d2", "devices", "+2 devices"), product("t50", "traffic", "+50 GB"), product("t100", "traffic", "+100 GB"),
        product("d5", "devices", "+5 devices")};
    root->setProperty("products", QVariant::fromValue(products));
    QTest::qWait(20);

    const auto cards = allIn(root, QStringLiteral("optionCard41"));
    ASSERT_EQ(cards.size(), 5);
    EXPECT_DOUBLE_EQ(cards[0]->width(), (352 - 10) / 2.0);
    grab(QStringLiteral("option_picker"));
    click(cards[2]);
    const QVariant chosen = root->property("chosen");
    // chosen starts as null, and value() on another type would quietly give a default product, so
    // the type is checked first.
    ASSERT_TRUE(chosen.canConvert<SubscriptionOptionProduct>());
    EXPECT_EQ(chosen.value<SubscriptionOptionProduct>().id, QStringLiteral("t50")) << "devices, then traffic";
}

TEST_P(Shop41PickersScreenTest, SwipeBackOnlyForAFinger)
{
    show(R"(
        import QtQuick
        import Mirvo
        Rectangle {
            id: screen
            color: Theme41.pal.bg
            property int backs: 0
            property int taps: 0
            SubscriptionSwipeBack41 {
                anchors.fill: parent
                backAction: () => { screen.backs += 1; }
                MouseArea { anchors.fill: parent; onClicked: screen.taps += 1 }
            }
        })",
        QSize(384, 620));
    QPointingDevice *finger = QTest::createTouchDevice();
    // Each touchEvent temporary sends its event when its statement ends, so the finger goes down,
    // moves in eight steps and lifts as separate events. With dx 64 the moves are 8, 16 and so on
    // up to 64.
    const auto swipe = [&](int dx) {
        const QPoint from(100, 300);
        QTest::touchEvent(view.get(), finger).press(0, from);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i)
            QTest::touchEvent(view.get(), finger).move(0, from + QPoint(dx * i / steps, 0));
        QTest::touchEvent(view.get(), finger).release(0, from + QPoint(dx, 0));
        QTest::qWait(20);
    };
    // 63 and 64 are the two sides of the distance that goes back; -120 is longer but leftward. The
    // accepted swipe comes last, so the count of 1 can be laid to it alone.
    swipe(63);
    EXPECT_EQ(root->property("backs").toInt(), 0);
    swipe(-120);
    EXPECT_EQ(root->property("backs").toInt(), 0);
    swipe(64);
    EXPECT_EQ(root->property("backs").toInt(), 1);

    // 160 pixels to the right, well past the 64 that sufficed for the finger.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 300));
    for (int x = 110; x <= 260; x += 10)
        QTest::mouseMove(view.get(), QPoint(x, 300));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(260, 300));
    QTest::qWait(20);
    EXPECT_EQ(root->property("backs").toInt(), 1) << "a mouse drag never goes back";

    // At least one, as the press and release of the drag above also fall inside the MouseArea and
    // can count as a click.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_GE(root->property("taps").toInt(), 1) << "taps reach the content";
}

INSTANTIATE_TEST_SUITE_P(Light, Shop41PickersScreenTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Dark, Shop41PickersScreenTest, ::testing::Values(true));

} // namespace
} // namespace mirvo
