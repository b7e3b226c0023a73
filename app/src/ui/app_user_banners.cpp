/*
 * Keeps the one banner or snack message on screen and moves it through its life. show clears what
 * is there, then starts a timer and, for a banner, the entry motion; dismiss runs that motion
 * backwards, and its end calls removeBanner. A drag comes in as pointerDown, pointerMove and
 * pointerUp and is settled in panEnd by the rules of ui/app_user_banner. bannerChanged reports
 * content and state, motionChanged the position. A message shown while no host is attached is
 * dropped.
 */
#include "ui/app_user_banners.h"

#include "ui/theme41.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QJSEngine>
#include <QVariantAnimation>

namespace mirvo {

// The timers are made from m_clock, so the class has to declare m_clock, with its default, before
// them.
AppUserBanners::AppUserBanners(QObject *parent)
    : QObject(parent), m_motion(new QVariantAnimation(this)), m_hideTimer(m_clock->makeTimer()),
      m_snackTimer(m_clock->makeTimer())
{
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setDuration(kBannerAnimationMs);
    connect(m_motion, &QVariantAnimation::valueChanged, this, &AppUserBanners::motionChanged);
    // The motion finishes after the entry as well; only the end of a leave may remove the banner.
    connect(m_motion, &QAbstractAnimation::finished, this, [this] {
        if (m_leaving)
            removeBanner();
    });
    // Colours are read from the theme on request, so both signals are needed to make readers fetch
    // them again.
    connect(&Theme41::instance(), &Theme41::darkChanged, this, [this] {
        emit bannerChanged();
        emit snackChanged();
    });
}

AppUserBanners &AppUserBanners::instance()
{
    // The application object owns the banners and deletes them; the QPointer then turns null, and
    // a later call makes a new object instead of using a dangling one.
    static QPointer<AppUserBanners> banners;
    if (!banners)
        banners = new AppUserBanners(QCoreApplication::instance());
    return *banners;
}

AppUserBanners *AppUserBanners::create(QQmlEngine *, QJSEngine *)
{
    AppUserBanners *banners = &instance();
    // Without this the QML engine could take ownership and delete an object that C++ callers still
    // reach through instance().
    QJSEngine::setObjectOwnership(banners, QJSEngine::CppOwnership);
    return banners;
}

void AppUserBanners::setClock(std::shared_ptr<Clock> clock)
{
    if (!clock || clock == m_clock)
        return;
    // A banner on screen keeps going on the clock it was shown with until the next one.
    disposeActive();
    // What was on screen is gone by now, and its timer was cancelled on the old clock, so both
    // timers can be replaced together.
    m_clock = std::move(clock);
    m_hideTimer = m_clock->makeTimer();
    m_snackTimer = m_clock->makeTimer();
}

void AppUserBanners::startHideTimer()
{
    // Each start runs the full visible time, so a banner released after a drag stays that long
    // again, not just for the remainder.
    m_hideTimer->start(std::chrono::milliseconds(m_visibleMs), [this] { dismiss(); });
}

void AppUserBanners::setBannerStyle(AppUserBannerStyle style)
{
    // Takes effect at the next show; a banner on screen keeps the style stored in m_style.
    m_bannerStyle = style;
}

void AppUserBanners::show(AppUserMessageKind kind, const QString &text, int requestedMs)
{
    // This comes before the host check, so even a message that is then dropped clears the one
    // before it.
    disposeActive();
    const int visibleMs = bannerVisibleMs(text, requestedMs);
    if (m_bannerStyle == AppUserBannerStyle::snackBar) {
        if (!m_host)
            return;
        m_snackText = text;
        m_snackKind = kind;
        m_snackShown = true;
        // The count differs for each message, even when the same text is shown twice in a row.
        ++m_snackGeneration;
        m_snackTimer->start(std::chrono::milliseconds(visibleMs), [this] {
            m_snackShown = false;
            emit snackChanged();
        });
        emit snackChanged();
        return;
    }
    if (!m_host)
        return;
    m_text = text;
    m_kind = kind;
    // Layout, drag limits and border are read from this copy, so a change of style does not alter
    // a banner halfway through.
    m_style = m_bannerStyle;
    m_visibleMs = visibleMs;
    m_shown = true;
    ++m_generation;
    // An earlier dismissal leaves the direction backward, so it is set again before the start.
    m_motion->setDirection(QAbstractAnimation::Forward);
    m_motion->start();
    startHideTimer();
    emit bannerChanged();
    emit motionChanged();
}

void AppUserBanners::show(int kind, const QString &text, int visibleMs)
{
    // Out-of-range kinds go to the nearest end: -1 becomes success and 9 becomes info. This relies
    // on info staying the last value of the enum.
    show(AppUserMessageKind(std::clamp(kind, 0, int(AppUserMessageKind::info))), text, visibleMs);
}

// Removes without the leaving motion, so that a new message can take the place at once.
void AppUserBanners::disposeActive()
{
    if (m_shown)
        removeBanner();
    if (m_snackShown) {
        m_snackTimer->cancel();
        m_snackShown = false;
        emit snackChanged();
    }
}

// Resets the drag and motion state before the signals go out, so their handlers see a banner that
// is fully gone.
void AppUserBanners::removeBanner()
{
    m_hideTimer->cancel();
    m_motion->stop();
    m_shown = false;
    m_leaving = false;
    m_pointerDown = false;
    m_dragging = false;
    m_dragOffset = 0;
    emit bannerChanged();
    emit motionChanged();
}

void AppUserBanners::attachHost(QObject *host)
{
    m_host = host;
}

void AppUserBanners::detachHost(QObject *host)
{
    // A host that has already been replaced by another changes nothing when it detaches. The
    // pointer is cleared first, so a show called from a signal handler finds no host.
    if (m_host == host) {
        m_host = nullptr;
        disposeActive();
    }
}

QVariantMap AppUserBanners::layout(int style, double hostWidth) const
{
    const BannerLayout l = bannerLayoutFor(AppUserBannerStyle(style), hostWidth);
    // Room for the text beside the icon inside the widest box.
    const double textWidth = std::max(0.0, l.maxWidth - 2 * l.padH - l.iconSize - (l.strip ? 8 : 10));
    return {
        {QStringLiteral("iconSize"), l.iconSize},
        {QStringLiteral("padH"), l.padH},
        {QStringLiteral("padV"), l.padV},
        {QStringLiteral("radius"), l.radius},
        {QStringLiteral("mediumText"), l.mediumText},
        {QStringLiteral("strip"), l.strip},
        {QStringLiteral("stripHeight"), kBannerStripHeight},
        {QStringLiteral("maxTextWidth"), textWidth},
    };
}

QRectF AppUserBanners::boxRect(
    int style, double hostWidth, double hostHeight, double contentWidth, double contentHeight) const
{
    return bannerBoxRect(
        bannerLayoutFor(AppUserBannerStyle(style), hostWidth), {hostWidth, hostHeight}, {contentWidth, contentHeight});
}

void AppUserBanners::pointerDown(double y, double timeMs)
{
    // A banner on its way out cannot be caught. A press alone leaves the hide timer running; only
    // a move stops it.
    if (!m_shown || m_leaving)
        return;
    m_pointerDown = true;
    m_dragging = false;
    m_lastPointerY = y;
    m_velocity.reset();
    m_velocity.add(y, qint64(timeMs));
}

void AppUserBanners::pointerMove(double y, double timeMs)
{
    if (!m_pointerDown || !m_shown || m_leaving)
        return;
    // The first move starts the drag, whatever its direction, and stops the timer so that the
    // banner does not leave under the pointer. panEnd has to start it again unless it dismisses.
    if (!m_dragging) {
        m_dragging = true;
        m_hideTimer->cancel();
    }
    m_velocity.add(y, qint64(timeMs));
    const double delta = y - m_lastPointerY;
    // The reference follows downward moves too: from 100 to 80, 90 and 85 the offset becomes -20,
    // stays, and then reaches -25.
    m_lastPointerY = y;
    setDragOffset(bannerDragAfterMove(m_dragOffset, delta));
}

void AppUserBanners::pointerUp(double timeMs)
{
    // dismiss clears this flag, so a release after the banner began to leave does nothing.
    if (!m_pointerDown)
        return;
    m_pointerDown = false;
    if (!m_dragging)
        return;
    panEnd(m_velocity.velocityAt(qint64(timeMs)));
}

void AppUserBanners::panEnd(double velocityY)
{
    m_dragging = false;
    if (!m_shown || m_leaving)
        return;
    switch (bannerPanEnd(m_style, m_dragOffset, velocityY)) {
    case BannerPanEnd::dismiss:
        dismiss();
        return;
    case BannerPanEnd::springBack:
        setDragOffset(0);
        startHideTimer();
        return;
    case BannerPanEnd::restartTimer:
        startHideTimer();
        return;
    }
}

void AppUserBanners::dismiss()
{
    // The timer, a drag and other callers can all end up here; once the banner is leaving, further
    // calls change nothing more. The drag offset is kept, so the banner leaves from where it was
    // pushed to.
    m_hideTimer->cancel();
    if (!m_shown || m_leaving)
        return;
    m_leaving = true;
    m_pointerDown = false;
    m_dragging = false;
    emit bannerChanged();
    m_motion->setDirection(QAbstractAnimation::Backward);
    // If the entry is still running, the new direction makes it turn back from where it is; a
    // start is needed only when the motion has stopped.
    if (m_motion->state() != QAbstractAnimation::Running)
        m_motion->start();
}

void AppUserBanners::setDragOffset(double offset)
{
    if (offset == m_dragOffset)
        return;
    m_dragOffset = offset;
    emit motionChanged();
}

double AppUserBanners::appear() const
{
    if (!m_shown)
        return 0;
    // A stopped motion means the banner is fully in, unless it is leaving. Halfway, the curves
    // below give 0.875 on the way in and 0.125 on the way out.
    const double t
        = m_motion->state() == QAbstractAnimation::Stopped && !m_leaving ? 1.0 : m_motion->currentValue().toDouble();
    // Out-cubic on the way in, in-cubic on the way out.
    const QEasingCurve curve(m_leaving ? QEasingCurve::InCubic : QEasingCurve::OutCubic);
    return curve.valueForProgress(t);
}

QColor AppUserBanners::glyphColor() const
{
    return QColor::fromRgba(bannerGlyphFor(m_kind, Theme41::instance().scheme()).color);
}

QColor AppUserBanners::surfaceColor() const
{
    return QColor::fromRgb(bannerSurfaceFor(m_kind, Theme41::instance().scheme()));
}

QString AppUserBanners::glyphIcon() const
{
    return bannerGlyphFor(m_kind, Theme41::instance().scheme()).icon;
}

bool AppUserBanners::strip() const
{
    // The width may be 0 because the strip flag depends on the style alone.
    return bannerLayoutFor(m_style, 0).strip;
}

QColor AppUserBanners::borderColor() const
{
    // The strip is outlined in the colour of its message kind, other banners in the neutral
    // outline of the scheme.
    if (strip())
        return withAlpha(bannerGlyphFor(m_kind, Theme41::instance().scheme()).color, 0.55);
    return withAlpha(Theme41::instance().scheme().outlineVariant, 0.5);
}

double AppUserBanners::borderWidth() const
{
    return strip() ? 1.2 : 1.0;
}

QVariantMap AppUserBanners::shadow() const
{
    if (strip()) {
        return {{QStringLiteral("color"), withAlpha(0xFF000000, 0.10)}, {QStringLiteral("dx"), 0},
            {QStringLiteral("dy"), 2}, {QStringLiteral("blur"), 8}};
    }
    return {{QStringLiteral("color"), withAlpha(0xFF000000, 0.14)}, {QStringLiteral("dx"), -2},
        {QStringLiteral("dy"), 4}, {QStringLiteral("blur"), 12}};
}

QColor AppUserBanners::snackGlyphColor() const
{
    // The snack has a kind of its own, separate from the banner's m_kind.
    return QColor::fromRgba(bannerGlyphFor(m_snackKind, Theme41::instance().scheme()).color);
}

QColor AppUserBanners::snackSurfaceColor() const
{
    return QColor::fromRgb(bannerSurfaceFor(m_snackKind, Theme41::instance().scheme()));
}

QString AppUserBanners::snackGlyphIcon() const
{
    return bannerGlyphFor(m_snackKind, Theme41::instance().scheme()).icon;
}

void showAppUserBanner(AppUserMessageKind kind, const QString &text, int visibleMs)
{
    // The first call creates the banners, so the application object should exist by then to own
    // them.
    AppUserBanners::instance().show(kind, text, visibleMs);
}

} // namespace mirvo
