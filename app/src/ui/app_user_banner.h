#pragma once

// Rules of the user banner: the glyph of a message kind, the layout and entry of each style,
// and what a drag does to it. The banner controller and its QML layer follow these.

#include "domain/app_user_banner_style.h"
#include "ui/pal41.h"

#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>

#include <deque>

namespace mirvo {

enum class AppUserMessageKind { success, error, warning, info };

struct BannerGlyph {
    QRgb color;
    // A standard icon of the kit ("filled_check_circle", …), see StandardIcon41.
    QString icon;
};

BannerGlyph bannerGlyphFor(AppUserMessageKind kind, const AppColorScheme &scheme);

// What a banner's box is filled with: an error or a warning on a tint of its own colour, so it
// never sits on the scheme's container, which the light scheme makes the success green; a success
// or a notice on that container.
QRgb bannerSurfaceFor(AppUserMessageKind kind, const AppColorScheme &scheme);

struct BannerLayout {
    Qt::Alignment alignment;
    double marginLeft;
    double marginTop;
    double marginRight;
    double marginBottom;
    double maxWidth;
    double iconSize;
    double padH;
    double padV;
    double radius;
    bool mediumText; // else the small body text
    bool strip; // a full-width row, 44 high unless its text wraps to more lines
};

inline constexpr double kBannerStripHeight = 44;
inline constexpr int kBannerAnimationMs = 280;
inline constexpr int kBannerDefaultVisibleMs = 3000;

// How long a banner stays: the time asked for, or longer when its text needs more to be read
// (a second and a half, and 60 ms for each character, up to 15 s).
int bannerVisibleMs(const QString &text, int requestedMs);

// The layout of a style on a screen of the given width; the snack bar style, met by an overlay
// banner when the style changed under it, is laid out like legacyTopRight.
BannerLayout bannerLayoutFor(AppUserBannerStyle style, double screenWidth);
// Where the banner slides in from, as fractions of its own width and height.
QPointF bannerSlideFrom(AppUserBannerStyle style);
// Where the box stands (before sliding and dragging) in a host of the given size, for content of
// the given size (a strip ignores the content width, and is as high as its text needs).
QRectF bannerBoxRect(const BannerLayout &layout, QSizeF host, QSizeF content);

// The drag offset (0 at rest, negative when pushed up) after a vertical pointer movement:
// only upward movements count.
double bannerDragAfterMove(double offset, double deltaY);
// How far up the box is drawn, and how opaque, for a drag offset.
double bannerDragShift(double offset);
double bannerDragOpacity(double offset);

enum class BannerPanEnd { dismiss, springBack, restartTimer };
// What the end of a drag does. A drag that ends where it began restarts the auto-hide timer the
// drag had stopped, so an untouched-looking banner never stays for good.
BannerPanEnd bannerPanEnd(AppUserBannerStyle style, double offset, double velocityY);

// The vertical speed of a pointer at its release, from its recent positions, in logical pixels
// per second (negative upwards). A pointer that rested before the release has no speed.
class PanVelocityTracker {
public:
    void reset() { m_samples.clear(); }
    void add(double y, qint64 timeMs);
    double velocityAt(qint64 releaseMs) const;

private:
    struct Sample {
        double y;
        qint64 timeMs;
    };
    std::deque<Sample> m_samples;
};

} // namespace mirvo
