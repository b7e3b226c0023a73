#pragma once

// The home tab's layout arithmetic, free of any item type: which tier fits the window, how tall
// the hero row gets, how the spare height is spread and where the right column puts its two
// children. The Qt Quick containers measure their children and apply these results.

#include <functional>
#include <vector>

namespace mirvo {

// The role of a piece of the home tab, in layout order of the lower pieces.
enum class Home41Slot { top, char_, rcol, status, auto_, tiles, action, card };

// Which tier a piece belongs to; `both` serves either.
enum class Home41Tier { both, normal, compact };

namespace Home41Metrics {
// The hero row never grows beyond this, whatever the window's height.
double heroMaxHeight(double width);
// The mascot's width for a hero height: the picture's 23:45 aspect, leaving the right column at
// least 198 px, and never under 60 px.
double charWidth(double heroHeight, double width);
} // namespace Home41Metrics

struct Home41Piece {
    Home41Slot slot = Home41Slot::status;
    Home41Tier tier = Home41Tier::both;
};

// How the container asks its children for sizes.
struct Home41Measure {
    // The piece's height when laid out at this width with unbounded height.
    std::function<double(int index, double width)> height;
    // The right column's minimum height at this width.
    std::function<double(int index, double width)> rcolMinHeight;
};

struct Home41ChildLayout {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Only active children are painted, hit, announced and focused.
    bool active = false;
};

struct Home41LayoutResult {
    std::vector<Home41ChildLayout> children;
    bool compact = false;
    double heroHeight = 0;
    double width = 0;
    // max(available height, content bottom): taller than the viewport means the page scrolls.
    double height = 0;
};

// Lays the pieces out at width `width` for a viewport `availableHeight` tall.
Home41LayoutResult layoutHome41(const std::vector<Home41Piece> &pieces, double width, double availableHeight,
                                const Home41Measure &measure);

// The first piece in `pieces` of this slot serving the tier; -1 when there is none.
int findHome41Piece(const std::vector<Home41Piece> &pieces, Home41Slot slot, bool compact);

// The right column: the speech bubble above the power button.
struct Rcol41Layout {
    double bubbleX = 0;
    double bubbleY = 0;
    double buttonX = 0;
    double buttonY = 0;
};

struct Rcol41Input {
    double width = 0;
    double height = 0;
    double bubbleHeight = 0;
    double buttonHeight = 0;
    double buttonScale = 1;
    double lift = 64;
    bool rightToLeft = false;
};

// Height the column needs for children of these heights (measured at width − 8).
double rcol41SumHeights(double bubbleHeight, double buttonHeight);

Rcol41Layout layoutRcol41(const Rcol41Input &in);

} // namespace mirvo
