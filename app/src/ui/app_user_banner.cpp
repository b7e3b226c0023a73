/*
 * Holds the rules of the banner as functions of their arguments: colours by kind, layout and entry
 * by style, and the effect of a drag. A layout from bannerLayoutFor goes into bannerBoxRect to
 * place the box. During a drag bannerDragAfterMove builds up an offset, from which shift and
 * opacity follow, and bannerPanEnd weighs that offset and the tracker's speed at the release. The
 * only state is the tracker's list of samples.
 */
#include "ui/app_user_banner.h"

#include <algorithm>

namespace mirvo {

namespace {
// Only the last moments of a drag tell its speed; a pause this long before the release means
// the pointer stood still.
constexpr qint64 kVelocityHorizonMs = 100;
constexpr qint64 kRestBeforeReleaseMs = 40;
} // namespace

BannerGlyph bannerGlyphFor(AppUserMessageKind kind, const AppColorScheme &scheme)
{
    switch (kind) {
    case AppUserMessageKind::success:
        return {0xFF2E7D32, QStringLiteral("filled_check_circle")};
    case AppUserMessageKind::error:
        return {scheme.error, QStringLiteral("filled_cancel")};
    case AppUserMessageKind::warning:
        return {0xFFF57C00, QStringLiteral("round_warning_amber")};
    case AppUserMessageKind::info:
        break;
    }
    return {scheme.primary, QStringLiteral("outlined_info")};
}

QRgb bannerSurfaceFor(AppUserMessageKind kind, const AppColorScheme &scheme)
{
    // Success and info share the plain container colour, so only their glyph tells them apart.
    if (kind != AppUserMessageKind::error && kind != AppUserMessageKind::warning)
        return scheme.surfaceContainerHigh;
    const QRgb tint = bannerGlyphFor(kind, scheme).color;
    // Enough of the colour to read as it at a glance, little enough for the text to keep its contrast.
    const double share = scheme.isDark ? 0.20 : 0.12;
    // Adding 0.5 before the cut to int rounds to the nearest value: in the dark scheme a channel
    // of 20 under 220 gives 20 + 40 + 0.5, so 60. The result lies between two channels and cannot
    // be negative.
    const auto mix = [share](int under, int over) { return int(under + (over - under) * share + 0.5); };
    return qRgb(mix(qRed(scheme.surface), qRed(tint)), mix(qGreen(scheme.surface), qGreen(tint)),
        mix(qBlue(scheme.surface), qBlue(tint)));
}

// The values are given by position, in the order of the fields of BannerLayout, so a field added
// there must be added to each row here.
BannerLayout bannerLayoutFor(AppUserBannerStyle style, double screenWidth)
{
    switch (style) {
    case AppUserBannerStyle::compactTopRight:
        return {Qt::AlignTop | Qt::AlignRight, 20, 8, 12, 0, 300, 18, 10, 8, 12, false, false};
    case AppUserBannerStyle::bottomToast:
        return {Qt::AlignBottom | Qt::AlignHCenter, 16, 0, 16, 96, 340, 18, 12, 10, 14, false, false};
    case AppUserBannerStyle::topStrip:
        return {Qt::AlignTop | Qt::AlignHCenter, 12, 8, 12, 0, screenWidth - 24, 18, 10, 0, 10, false, true};
    case AppUserBannerStyle::legacyTopRight:
    case AppUserBannerStyle::snackBar:
        break;
    }
    // The 0.9 is only an upper limit: at a width of 300 it allows 270, but the margins leave 268
    // and bannerBoxRect takes that.
    return {Qt::AlignTop | Qt::AlignRight, 20, 8, 12, 0, screenWidth * 0.9, 22, 14, 12, 14, true, false};
}

int bannerVisibleMs(const QString &text, int requestedMs)
{
    constexpr qsizetype kBaseMs = 1500;
    constexpr qsizetype kPerCharacterMs = 60;
    constexpr qsizetype kLongestReadMs = 15000;
    // The 15 s cap limits the reading time, not a longer request. With 3000 requested, 20
    // characters need 2700 and stay at 3000, while 50 characters get 4500.
    const qsizetype reading = std::min(kBaseMs + kPerCharacterMs * text.trimmed().size(), kLongestReadMs);
    return std::max(requestedMs, int(reading));
}

QPointF bannerSlideFrom(AppUserBannerStyle style)
{
    switch (style) {
    case AppUserBannerStyle::bottomToast:
        return {0, 0.35};
    case AppUserBannerStyle::topStrip:
        return {0, -1};
    case AppUserBannerStyle::legacyTopRight:
    case AppUserBannerStyle::compactTopRight:
        return {1, 0};
    case AppUserBannerStyle::snackBar:
        break;
    }
    return {0, 0};
}

// For a bottom toast in a host 400 wide the margins leave 368; content 500 wide is cut to 340, and
// x is 16 + (368 - 340) / 2 = 30.
QRectF bannerBoxRect(const BannerLayout &layout, QSizeF host, QSizeF content)
{
    // The floor of 0 keeps the width from going negative in a host narrower than its margins.
    const double roomWidth = std::max(0.0, host.width() - layout.marginLeft - layout.marginRight);
    const double width = std::min({layout.strip ? roomWidth : content.width(), layout.maxWidth, roomWidth});
    const double height = layout.strip ? std::max(kBannerStripHeight, content.height()) : content.height();
    double x = layout.marginLeft;
    if (layout.alignment & Qt::AlignRight)
        x = host.width() - layout.marginRight - width;
    else if (layout.alignment & Qt::AlignHCenter)
        x = layout.marginLeft + (roomWidth - width) / 2;
    const double y
        = (layout.alignment & Qt::AlignBottom) ? host.height() - layout.marginBottom - height : layout.marginTop;
    return {x, y, width, height};
}

double bannerDragAfterMove(double offset, double deltaY)
{
    // A downward move does not undo an upward one: at -20, a move of +10 leaves -20.
    return deltaY < 0 ? offset + deltaY : offset;
}

double bannerDragShift(double offset)
{
    // Only the drawing stops at 140; the offset itself goes on growing.
    return std::clamp(offset, -140.0, 0.0);
}

double bannerDragOpacity(double offset)
{
    // An offset of -50 gives 0.5, and from -75 on the opacity stays at 0.25.
    return std::clamp(1.0 + offset / 100.0, 0.25, 1.0);
}

BannerPanEnd bannerPanEnd(AppUserBannerStyle style, double offset, double velocityY)
{
    const bool strip = style == AppUserBannerStyle::topStrip;
    const double threshold = strip ? 18 : 28;
    const double fling = strip ? 220 : 320;
    // Distance or speed alone is enough to dismiss. The limits are strict: at exactly -28, without
    // speed, a banner other than the strip springs back.
    if (offset < -threshold || velocityY < -fling)
        return BannerPanEnd::dismiss;
    return offset != 0 ? BannerPanEnd::springBack : BannerPanEnd::restartTimer;
}

void PanVelocityTracker::add(double y, qint64 timeMs)
{
    m_samples.push_back({y, timeMs});
    // Two samples are kept however old they are, so velocityAt has to check the horizon again.
    while (m_samples.size() > 2 && timeMs - m_samples.front().timeMs > kVelocityHorizonMs)
        m_samples.pop_front();
}

double PanVelocityTracker::velocityAt(qint64 releaseMs) const
{
    if (m_samples.size() < 2 || releaseMs - m_samples.back().timeMs > kRestBeforeReleaseMs)
        return 0;
    const Sample &last = m_samples.back();
    // The speed is measured from the oldest sample within 100 ms of the last one: from y 100 at 0
    // ms to y 70 at 50 ms it is -600. If only the last sample qualifies, the time difference is 0
    // and the check below avoids the division.
    auto first = std::find_if(m_samples.begin(), m_samples.end(),
        [&](const Sample &s) { return last.timeMs - s.timeMs <= kVelocityHorizonMs; });
    if (first == m_samples.end() || last.timeMs <= first->timeMs)
        return 0;
    return (last.y - first->y) * 1000.0 / double(last.timeMs - first->timeMs);
}

} // namespace mirvo
