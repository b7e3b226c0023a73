#pragma once

// The one way screens and controllers show a short message: at most one banner at a time, in
// the style chosen in the settings, hidden by itself after a few seconds. The banner lives in an
// overlay host (AppUserBannerHost.qml) above all pages; without a host nothing is shown.

#include "core/clock.h"
#include "ui/app_user_banner.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QVariantAnimation;

namespace mirvo {

class AppUserBanners : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The overlay banner.
    Q_PROPERTY(bool shown READ shown NOTIFY bannerChanged)
    Q_PROPERTY(int generation READ generation NOTIFY bannerChanged)
    Q_PROPERTY(QString text READ text NOTIFY bannerChanged)
    Q_PROPERTY(int kind READ kind NOTIFY bannerChanged)
    // The style the banner on screen was laid out with.
    Q_PROPERTY(int style READ styleValue NOTIFY bannerChanged)
    Q_PROPERTY(QColor glyphColor READ glyphColor NOTIFY bannerChanged)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor NOTIFY bannerChanged)
    Q_PROPERTY(QString glyphIcon READ glyphIcon NOTIFY bannerChanged)
    Q_PROPERTY(bool strip READ strip NOTIFY bannerChanged)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY bannerChanged)
    Q_PROPERTY(double borderWidth READ borderWidth NOTIFY bannerChanged)
    Q_PROPERTY(QVariantMap shadow READ shadow NOTIFY bannerChanged)
    Q_PROPERTY(bool leaving READ leaving NOTIFY bannerChanged)
    // Entry and exit, 0 (gone) to 1 (in place), eased.
    Q_PROPERTY(double appear READ appear NOTIFY motionChanged)
    Q_PROPERTY(double slideX READ slideX NOTIFY motionChanged)
    Q_PROPERTY(double slideY READ slideY NOTIFY motionChanged)
    Q_PROPERTY(double dragOffset READ dragOffset NOTIFY motionChanged)
    Q_PROPERTY(double dragShift READ dragShift NOTIFY motionChanged)
    Q_PROPERTY(double dragOpacity READ dragOpacity NOTIFY motionChanged)
    // The snack bar style.
    Q_PROPERTY(bool snackShown READ snackShown NOTIFY snackChanged)
    Q_PROPERTY(int snackGeneration READ snackGeneration NOTIFY snackChanged)
    Q_PROPERTY(QString snackText READ snackText NOTIFY snackChanged)
    Q_PROPERTY(QColor snackGlyphColor READ snackGlyphColor NOTIFY snackChanged)
    Q_PROPERTY(QColor snackSurfaceColor READ snackSurfaceColor NOTIFY snackChanged)
    Q_PROPERTY(QString snackGlyphIcon READ snackGlyphIcon NOTIFY snackChanged)

public:
    static AppUserBanners &instance();
    static AppUserBanners *create(QQmlEngine *, QJSEngine *);

    // The clock the banners' visible time runs on: the system's until the shell hands its own.
    void setClock(std::shared_ptr<Clock> clock);

    // The style in force; topStrip until the shell sets it from the settings.
    AppUserBannerStyle bannerStyle() const { return m_bannerStyle; }
    void setBannerStyle(AppUserBannerStyle style);

    // Replaces whatever banner or snack bar is showing (at once, without an exit animation) and
    // shows the message for `visibleMs`, or longer when its text takes longer to read
    // (bannerVisibleMs).
    void show(AppUserMessageKind kind, const QString &text, int visibleMs = kBannerDefaultVisibleMs);
    Q_INVOKABLE void show(int kind, const QString &text, int visibleMs = kBannerDefaultVisibleMs);

    // The overlay that draws banners registers itself while it exists.
    Q_INVOKABLE void attachHost(QObject *host);
    Q_INVOKABLE void detachHost(QObject *host);
    bool hasHost() const { return m_host != nullptr; }

    // The layout of a banner style for a host of the given width, and where its box stands.
    Q_INVOKABLE QVariantMap layout(int style, double hostWidth) const;
    Q_INVOKABLE QRectF boxRect(
        int style, double hostWidth, double hostHeight, double contentWidth, double contentHeight) const;

    // The pointer on the banner, in scene coordinates and milliseconds. The first movement
    // starts the drag, which holds the auto-hide timer.
    Q_INVOKABLE void pointerDown(double y, double timeMs);
    Q_INVOKABLE void pointerMove(double y, double timeMs);
    Q_INVOKABLE void pointerUp(double timeMs);
    // The end of a drag with the release speed (logical pixels per second, negative upwards).
    void panEnd(double velocityY);

    // Starts the exit animation; the banner is removed when it finishes.
    Q_INVOKABLE void dismiss();

    bool shown() const { return m_shown; }
    int generation() const { return m_generation; }
    QString text() const { return m_text; }
    int kind() const { return int(m_kind); }
    AppUserBannerStyle style() const { return m_style; }
    int styleValue() const { return int(m_style); }
    QColor glyphColor() const;
    QColor surfaceColor() const;
    QString glyphIcon() const;
    bool strip() const;
    QColor borderColor() const;
    double borderWidth() const;
    QVariantMap shadow() const;
    bool leaving() const { return m_leaving; }
    double appear() const;
    double slideX() const { return bannerSlideFrom(m_style).x() * (1 - appear()); }
    double slideY() const { return bannerSlideFrom(m_style).y() * (1 - appear()); }
    double dragOffset() const { return m_dragOffset; }
    double dragShift() const { return bannerDragShift(m_dragOffset); }
    double dragOpacity() const { return bannerDragOpacity(m_dragOffset); }
    bool dragging() const { return m_dragging; }
    // The auto-hide timer: whether it runs and its full time.
    bool autoHideActive() const { return m_hideTimer->isActive(); }
    int autoHideIntervalMs() const { return m_visibleMs; }

    bool snackShown() const { return m_snackShown; }
    int snackGeneration() const { return m_snackGeneration; }
    QString snackText() const { return m_snackText; }
    QColor snackGlyphColor() const;
    QColor snackSurfaceColor() const;
    QString snackGlyphIcon() const;

signals:
    void bannerChanged();
    void motionChanged();
    void snackChanged();

private:
    explicit AppUserBanners(QObject *parent);
    void disposeActive();
    void removeBanner();
    void setDragOffset(double offset);
    void startHideTimer();

    AppUserBannerStyle m_bannerStyle = AppUserBannerStyle::topStrip;
    QPointer<QObject> m_host;

    bool m_shown = false;
    int m_generation = 0;
    QString m_text;
    AppUserMessageKind m_kind = AppUserMessageKind::info;
    AppUserBannerStyle m_style = AppUserBannerStyle::topStrip;
    int m_visibleMs = kBannerDefaultVisibleMs;
    bool m_leaving = false;
    QVariantAnimation *m_motion;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<ClockTimer> m_hideTimer;
    double m_dragOffset = 0;
    bool m_pointerDown = false;
    bool m_dragging = false;
    double m_lastPointerY = 0;
    PanVelocityTracker m_velocity;

    bool m_snackShown = false;
    int m_snackGeneration = 0;
    QString m_snackText;
    AppUserMessageKind m_snackKind = AppUserMessageKind::info;
    std::unique_ptr<ClockTimer> m_snackTimer;
};

// Shows a message to the user in the banner style in force.
void showAppUserBanner(AppUserMessageKind kind, const QString &text, int visibleMs = kBannerDefaultVisibleMs);

} // namespace mirvo
