#include "features/v41/home/home41_layout.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace mirvo;

namespace {

using S = Home41Slot;
using T = Home41Tier;

// The pieces of the home tab as the page builds them: both tiers, the mascot and the right column
// serving both.
struct Fixture {
    std::vector<Home41Piece> pieces;
    std::vector<double> heights;
    double rcolMin = 193.4; // a 60 px bubble over the 128 px button

    int add(S slot, T tier, double height)
    {
        pieces.push_back({slot, tier});
        heights.push_back(height);
        return int(pieces.size()) - 1;
    }

    Home41LayoutResult layout(double width, double available) const
    {
        Home41Measure measure;
        measure.height = [this](int i, double) { return heights[size_t(i)]; };
        measure.rcolMinHeight = [this](int, double) { return rcolMin; };
        return layoutHome41(pieces, width, available, measure);
    }
};

// The worked example's pieces: normal top 44, status 120, auto 22, tiles 70, action 64, card 56;
// compact top 20, status 100, tiles 54, action 52, card 44.
Fixture homeTab(bool withRcol = true)
{
    Fixture f;
    f.add(S::top, T::normal, 44);
    f.add(S::top, T::compact, 20);
    f.add(S::char_, T::both, 0);
    if (withRcol)
        f.add(S::rcol, T::both, 0);
    f.add(S::status, T::normal, 120);
    f.add(S::status, T::compact, 100);
    f.add(S::auto_, T::normal, 22);
    f.add(S::tiles, T::normal, 70);
    f.add(S::tiles, T::compact, 54);
    f.add(S::action, T::normal, 64);
    f.add(S::action, T::compact, 52);
    f.add(S::card, T::normal, 56);
    f.add(S::card, T::compact, 44);
    return f;
}

int indexOf(const Fixture &f, S slot, T tier)
{
    for (size_t i = 0; i < f.pieces.size(); ++i) {
        if (f.pieces[i].slot == slot && f.pieces[i].tier == tier)
            return int(i);
    }
    return -1;
}

TEST(Home41LayoutMath, WorkedExampleAtThreeWindowHeights)
{
    const Fixture f = homeTab();
    const int normalStatus = indexOf(f, S::status, T::normal);
    const int normalCard = indexOf(f, S::card, T::normal);
    const int compactStatus = indexOf(f, S::status, T::compact);
    const int rcol = indexOf(f, S::rcol, T::both);

    const auto tall = f.layout(390, 700);
    EXPECT_FALSE(tall.compact);
    EXPECT_DOUBLE_EQ(tall.heroHeight, 312);
    EXPECT_NEAR(tall.children[size_t(rcol)].x, 174.3556, 1e-4);
    EXPECT_NEAR(tall.children[size_t(rcol)].width, 215.6444, 1e-4);
    EXPECT_NEAR(tall.children[size_t(normalStatus)].y, 356.4, 1e-9);
    EXPECT_NEAR(tall.children[size_t(normalCard)].y, 634, 1e-9);
    EXPECT_DOUBLE_EQ(tall.height, 700);
    EXPECT_FALSE(tall.children[size_t(compactStatus)].active);

    const auto medium = f.layout(390, 560);
    EXPECT_TRUE(medium.compact);
    EXPECT_DOUBLE_EQ(medium.heroHeight, 286);
    EXPECT_DOUBLE_EQ(medium.children[size_t(compactStatus)].y, 306);
    EXPECT_DOUBLE_EQ(medium.height, 560);
    EXPECT_FALSE(medium.children[size_t(normalStatus)].active);

    const auto shortWindow = f.layout(390, 400);
    EXPECT_TRUE(shortWindow.compact);
    EXPECT_NEAR(shortWindow.heroHeight, 193.4, 1e-9);
    EXPECT_NEAR(shortWindow.height, 467.4, 1e-9); // the page scrolls by 67.4
}

TEST(Home41LayoutMath, TierChoiceEdges)
{
    // heroAvail of exactly 214 is not enough for the normal tier.
    EXPECT_TRUE(homeTab().layout(390, 600).compact);
    EXPECT_FALSE(homeTab().layout(390, 600.5).compact);

    // A right column taller than the room forces the compact tier, where it sets the minimum.
    Fixture needy = homeTab();
    needy.rcolMin = 320;
    const auto forced = needy.layout(390, 700);
    EXPECT_TRUE(forced.compact);
    EXPECT_DOUBLE_EQ(forced.heroHeight, 320);

    // Without a right column the minimum hero is exactly 160 in the compact tier.
    const auto bare = homeTab(false).layout(390, 300);
    EXPECT_TRUE(bare.compact);
    EXPECT_DOUBLE_EQ(bare.heroHeight, 160);
    EXPECT_DOUBLE_EQ(bare.height, 20 + 160 + 250 + 4);
}

TEST(Home41LayoutMath, NarrowWindowsAndSpareHeight)
{
    // A tall, narrow window caps the hero at 0.8 W; the mascot keeps 60 px, the column may be 0.
    Fixture f;
    const int charPiece = f.add(S::char_, T::both, 0);
    const int rcol = f.add(S::rcol, T::both, 0);
    const int status = f.add(S::status, T::both, 50);
    f.rcolMin = 0;
    const auto narrow = f.layout(70, 900);
    EXPECT_DOUBLE_EQ(narrow.heroHeight, 214); // the minimum beats 0.8 × 70
    EXPECT_DOUBLE_EQ(narrow.children[size_t(charPiece)].width, 60);
    EXPECT_DOUBLE_EQ(narrow.children[size_t(rcol)].width, 0);
    // The single lower piece takes the whole spare height above it and ends at the viewport.
    EXPECT_DOUBLE_EQ(narrow.children[size_t(status)].y + 50 + 10, 900);
}

TEST(Home41LayoutMath, FixedPointStopsAfterEightRounds)
{
    Fixture f;
    f.add(S::char_, T::both, 0);
    f.add(S::rcol, T::both, 0);
    f.add(S::status, T::normal, 100);
    int calls = 0;
    Home41Measure measure;
    measure.height = [&](int i, double) { return f.heights[size_t(i)]; };
    measure.rcolMinHeight = [&](int, double) { return 200.0 + 10 * ++calls; }; // never settles
    const auto result = layoutHome41(f.pieces, 390, 360, measure); // normal heroAvail 250
    EXPECT_FALSE(result.compact);
    EXPECT_EQ(calls, 9); // the tier test, then eight rounds
    EXPECT_DOUBLE_EQ(result.heroHeight, 290);
}

TEST(Home41LayoutMath, RightColumn)
{
    // At its minimum height the button sits 3.4 px under the bubble with a 2 px bottom gap.
    const double minimum = rcol41SumHeights(60, 128);
    const auto tight = layoutRcol41({.width = 200, .height = minimum, .bubbleHeight = 60, .buttonHeight = 128});
    EXPECT_DOUBLE_EQ(tight.bubbleX, 8);
    EXPECT_DOUBLE_EQ(tight.bubbleY, 0);
    EXPECT_NEAR(tight.buttonY, 63.4, 1e-9);

    // Scaled to 0.7 the button may rise up to 64 + 19.2 px; right-to-left puts both at x = 0.
    const auto roomy = layoutRcol41(
        {.width = 200, .height = 500, .bubbleHeight = 60, .buttonHeight = 128, .buttonScale = 0.7, .rightToLeft = true});
    EXPECT_DOUBLE_EQ(roomy.bubbleX, 0);
    EXPECT_DOUBLE_EQ(roomy.bubbleY, 4);
    EXPECT_NEAR(roomy.buttonY, 500 - 14 - 128 - 83.2, 1e-9);
}

// The containers in a real scene: measured children, the switched-off tier hidden and out of the
// focus chain, the column placing its two children.
TEST(Home41LayoutItems, SwitchesTiersByMeasuredHeights)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Mirvo
Home41Layout {
    width: 390
    Rectangle { objectName: "topN"; implicitHeight: 44; Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Normal }
    Rectangle { objectName: "topC"; implicitHeight: 20; Home41Layout.slot: Home41Layout.Top; Home41Layout.tier: Home41Layout.Compact }
    Rectangle { Home41Layout.slot: Home41Layout.Char }
    Rcol41 {
        objectName: "rcol"
        Home41Layout.slot: Home41Layout.Rcol
        Rectangle { objectName: "bubble"; implicitHeight: 60 }
        Rectangle { objectName: "button"; implicitHeight: 128 }
    }
    Rectangle { objectName: "statusN"; implicitHeight: 120; Home41Layout.tier: Home41Layout.Normal
        TextInput { objectName: "focusN"; activeFocusOnTab: true; text: "n" } }
    Rectangle { objectName: "statusC"; implicitHeight: 100; Home41Layout.tier: Home41Layout.Compact
        TextInput { objectName: "focusC"; activeFocusOnTab: true; text: "c" } }
    Rectangle { implicitHeight: 22; Home41Layout.slot: Home41Layout.Auto; Home41Layout.tier: Home41Layout.Normal }
    Rectangle { implicitHeight: 70; Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Normal }
    Rectangle { implicitHeight: 54; Home41Layout.slot: Home41Layout.Tiles; Home41Layout.tier: Home41Layout.Compact }
    Rectangle { implicitHeight: 64; Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Normal }
    Rectangle { implicitHeight: 52; Home41Layout.slot: Home41Layout.Action; Home41Layout.tier: Home41Layout.Compact }
    Rectangle { objectName: "cardN"; implicitHeight: 56; Home41Layout.slot: Home41Layout.Card; Home41Layout.tier: Home41Layout.Normal }
    Rectangle { implicitHeight: 44; Home41Layout.slot: Home41Layout.Card; Home41Layout.tier: Home41Layout.Compact }
}
)",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *layout = qobject_cast<Home41Layout *>(root.get());
    ASSERT_TRUE(layout);
    QQuickWindow window;
    window.resize(390, 800);
    layout->setParentItem(window.contentItem());
    auto item = [&](const char *name) { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); };

    layout->setAvailableHeight(700);
    window.grabWindow(); // runs the polish pass
    EXPECT_FALSE(layout->compact());
    EXPECT_TRUE(item("statusN")->isVisible());
    EXPECT_FALSE(item("statusC")->isVisible());
    EXPECT_NEAR(item("statusN")->y(), 356.4, 1e-6);
    EXPECT_DOUBLE_EQ(layout->height(), 700);
    EXPECT_NEAR(item("rcol")->width(), 215.6444, 1e-4);
    EXPECT_DOUBLE_EQ(item("bubble")->position().x(), 8);

    // The planner also measures the column at the widths of other hero heights; its children keep
    // the width of the column they are in when a new pass leaves the column as it was.
    item("cardN")->setImplicitHeight(58);
    window.grabWindow();
    EXPECT_NEAR(item("rcol")->width(), 215.6444, 1e-4);
    EXPECT_DOUBLE_EQ(item("bubble")->width(), item("rcol")->width() - 8);
    EXPECT_DOUBLE_EQ(item("button")->width(), item("rcol")->width() - 8);

    // Keyboard focus never lands in the switched-off tier.
    QQuickItem *next = item("focusN")->nextItemInFocusChain(true);
    for (int i = 0; i < 4 && next; ++i, next = next->nextItemInFocusChain(true))
        EXPECT_NE(next, item("focusC"));

    layout->setAvailableHeight(560);
    window.grabWindow();
    EXPECT_TRUE(layout->compact());
    EXPECT_FALSE(item("statusN")->isVisible());
    EXPECT_TRUE(item("statusC")->isVisible());
    EXPECT_DOUBLE_EQ(item("statusC")->y(), 306);
    EXPECT_DOUBLE_EQ(item("rcol")->height(), 286);
    // The column is 286 tall: the button keeps a 14 px gap and rises by its full lift of 64.
    EXPECT_DOUBLE_EQ(item("button")->y(), 286 - 14 - 128 - 64);
}

} // namespace
