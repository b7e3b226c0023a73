#include "features/v41/home/home41_layout_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace mirvo {

namespace {

constexpr double kCharInset = 20; // the mascot's distance from the left edge
constexpr double kNormalMinHero = 214;
constexpr double kCompactMinHero = 160;
constexpr int kFixedPointRounds = 8;

constexpr std::array<Home41Slot, 5> kLowerSlots = {Home41Slot::status, Home41Slot::auto_, Home41Slot::tiles,
                                                   Home41Slot::action, Home41Slot::card};

// Clamps without std::clamp's precondition that the bounds are ordered.
double clampTo(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

// One tier's pieces and the height they leave for the hero row.
struct TierPlan {
    bool compact = false;
    int top = -1;
    int charPiece = -1;
    int rcol = -1;
    std::vector<int> lower;
    double topHeight = 0;
    double pad = 0;
    double heroAvail = 0;
};

class Planner {
public:
    Planner(const std::vector<Home41Piece> &pieces, double width, double availableHeight, const Home41Measure &measure)
        : m_pieces(pieces), m_width(width), m_available(availableHeight), m_measure(measure), m_heights(pieces.size())
    {
    }

    // Each piece is measured at the full width once per pass.
    double heightOf(int index)
    {
        auto &cached = m_heights[size_t(index)];
        if (!cached)
            cached = m_measure.height ? m_measure.height(index, m_width) : 0.0;
        return *cached;
    }

    TierPlan plan(bool compact)
    {
        TierPlan tier;
        tier.compact = compact;
        tier.top = findHome41Piece(m_pieces, Home41Slot::top, compact);
        tier.charPiece = findHome41Piece(m_pieces, Home41Slot::char_, compact);
        tier.rcol = findHome41Piece(m_pieces, Home41Slot::rcol, compact);
        double lowerSum = 0;
        for (Home41Slot slot : kLowerSlots) {
            const int index = findHome41Piece(m_pieces, slot, compact);
            if (index < 0)
                continue;
            tier.lower.push_back(index);
            lowerSum += heightOf(index);
        }
        tier.topHeight = tier.top >= 0 ? heightOf(tier.top) : 0;
        tier.pad = compact ? 4 : 10;
        tier.heroAvail = m_available - tier.topHeight - tier.pad - lowerSum;
        return tier;
    }

    // A taller hero means a wider mascot, which leaves a narrower column that needs more height.
    double rcolNeed(const TierPlan &tier, double heroHeight) const
    {
        if (tier.rcol < 0 || !m_measure.rcolMinHeight)
            return 0;
        const double columnWidth = std::max(m_width - kCharInset - Home41Metrics::charWidth(heroHeight, m_width), 0.0);
        return m_measure.rcolMinHeight(tier.rcol, columnWidth);
    }

    double minimumHero(const TierPlan &tier) const
    {
        const double floor = tier.compact ? kCompactMinHero : kNormalMinHero;
        double f = floor;
        for (int round = 0; round < kFixedPointRounds; ++round) {
            const double g = std::max(floor, rcolNeed(tier, f));
            if (std::abs(g - f) < 0.01)
                break;
            f = g;
        }
        return f;
    }

private:
    const std::vector<Home41Piece> &m_pieces;
    double m_width;
    double m_available;
    const Home41Measure &m_measure;
    std::vector<std::optional<double>> m_heights;
};

} // namespace

namespace Home41Metrics {

double heroMaxHeight(double width)
{
    return 0.8 * width;
}

double charWidth(double heroHeight, double width)
{
    return std::max(std::min((heroHeight - 10) * 0.5111111111111111, width - 198), 60.0);
}

} // namespace Home41Metrics

int findHome41Piece(const std::vector<Home41Piece> &pieces, Home41Slot slot, bool compact)
{
    const Home41Tier own = compact ? Home41Tier::compact : Home41Tier::normal;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].slot == slot && (pieces[i].tier == Home41Tier::both || pieces[i].tier == own))
            return int(i);
    }
    return -1;
}

Home41LayoutResult layoutHome41(const std::vector<Home41Piece> &pieces, double width, double availableHeight,
                                const Home41Measure &measure)
{
    Planner planner(pieces, width, availableHeight, measure);
    const double heroMax = Home41Metrics::heroMaxHeight(width);

    // The normal tier when the hero fits in it; otherwise the compact one, fitting or not.
    TierPlan tier = planner.plan(false);
    const bool normalFits = tier.heroAvail > kNormalMinHero
                            && planner.rcolNeed(tier, std::min(heroMax, tier.heroAvail)) <= tier.heroAvail;
    if (!normalFits)
        tier = planner.plan(true);

    const double minHero = planner.minimumHero(tier);
    const double heroHeight = clampTo(tier.heroAvail, minHero, std::max(minHero, heroMax));
    const double charW = Home41Metrics::charWidth(heroHeight, width);

    Home41LayoutResult result;
    result.compact = tier.compact;
    result.heroHeight = heroHeight;
    result.width = width;
    result.children.resize(pieces.size());

    auto place = [&](int index, double x, double y, double w, double h) {
        if (index < 0)
            return;
        result.children[size_t(index)] = {x, y, w, h, true};
    };
    place(tier.top, 0, 0, width, tier.topHeight);
    place(tier.charPiece, kCharInset, tier.topHeight, charW, heroHeight);
    place(tier.rcol, kCharInset + charW, tier.topHeight, std::max(width - kCharInset - charW, 0.0), heroHeight);

    // Spare height goes evenly above each lower piece, so the content ends exactly at the
    // viewport's bottom while the hero fits.
    const double spare = std::max(tier.heroAvail - heroHeight, 0.0);
    const double gap = tier.lower.empty() ? 0 : spare / double(tier.lower.size());
    double y = tier.topHeight + heroHeight;
    for (int index : tier.lower) {
        y += gap;
        const double h = planner.heightOf(index);
        place(index, 0, y, width, h);
        y += h;
    }
    const double contentBottom = y + tier.pad;

    // The other tier's pieces stay laid out (and so keep their state) but are switched off.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!result.children[i].active)
            result.children[i] = {0, 0, width, planner.heightOf(int(i)), false};
    }
    result.height = std::max(availableHeight, contentBottom);
    return result;
}

double rcol41SumHeights(double bubbleHeight, double buttonHeight)
{
    return bubbleHeight + 3.4 + buttonHeight + 2;
}

Rcol41Layout layoutRcol41(const Rcol41Input &in)
{
    const double bh = in.bubbleHeight;
    const double ph = in.buttonHeight;
    const double h = in.height;
    // In left-to-right text the 8 spare pixels lie on the mascot's side.
    const double x = in.rightToLeft ? 0 : 8;
    const double top = h >= 4 + bh + ph + 8 + 6 ? 4 : 0;
    const double gap = clampTo(h - top - bh - ph - 14, 2, 14);
    // The button may rise by the lift plus half of what scaling took off the 128 px button, as
    // long as 14 px stay free below the bubble.
    const double shrink = std::max((1 - in.buttonScale) * 128, 0.0);
    const double liftRoom = h - gap - ph - (top + bh + 14);
    const double rise = clampTo(liftRoom, 0, std::max(in.lift, 0.0) + shrink / 2);
    return {x, top, x, h - gap - ph - rise};
}

} // namespace mirvo
