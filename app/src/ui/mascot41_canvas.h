#pragma once

// The home screen's character: the pose follows the home state, two poses cross-fade over 250 ms
// once the new one's pictures are decoded, the head spring returns to its rest angle, and the
// figure stands in the lamp's light with its blurred shadow on the wall. It ticks only while a
// fade runs or the head moves: `ticking` drives a frame animation that calls `advance`. In a window,
// its pictures are decoded only after the window's first frame with it.

#include "ui/mascot41_frames.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace mirvo {

class LampController;

// A critically damped spring that brings the head back to 0 degrees.
struct TiltController {
    double yaw = 0;      // degrees; positive turns toward the lower frame numbers
    double velocity = 0; // degrees per second

    // One step of dt seconds; answers whether it still moves.
    bool tick(double dt);
    bool moving() const;
    void release() { }
    void recenter() { }
};

class Mascot41Canvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvo::LampController *lamp READ lamp WRITE setLamp NOTIFY lampChanged)
    Q_PROPERTY(QString pose READ pose WRITE setPose NOTIFY poseChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)
    // The pose drawn in front, and the one fading out ("" when none).
    Q_PROPERTY(QString shownPose READ shownPose NOTIFY shownChanged)
    Q_PROPERTY(QString fadingPose READ fadingPose NOTIFY shownChanged)
    // Room the canvas takes beyond the figure's slot on each side, so that the shadow on the wall
    // and the pool of light can reach past it.
    Q_PROPERTY(qreal spillLeft READ spillLeft WRITE setSpillLeft NOTIFY spillChanged)
    Q_PROPERTY(qreal spillRight READ spillRight WRITE setSpillRight NOTIFY spillChanged)

public:
    explicit Mascot41Canvas(QQuickItem *parent = nullptr);
    // A canvas whose pictures come from `loader` (tests).
    explicit Mascot41Canvas(MascotFrameLoader loader, QQuickItem *parent = nullptr);
    ~Mascot41Canvas() override;

    LampController *lamp() const { return m_lamp; }
    void setLamp(LampController *lamp);
    QString pose() const { return m_pose; }
    void setPose(const QString &pose);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool connected() const { return m_connected; }
    void setConnected(bool connected);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool flag);
    bool ticking() const { return m_ticking; }
    QString shownPose() const { return m_curPose; }
    QString fadingPose() const { return m_prevPose.value_or(QString()); }
    qreal spillLeft() const { return m_spillLeft; }
    void setSpillLeft(qreal spill);
    qreal spillRight() const { return m_spillRight; }
    void setSpillRight(qreal spill);

    // One frame of `frameSeconds`.
    Q_INVOKABLE void advance(double frameSeconds);
    // One tick at `elapsedMs` since the ticker started.
    void onTick(double elapsedMs);
    // The current pose's opacity during a cross-fade (smoothstep over 250 ms).
    double fadeAmount() const;

    MascotFrames &frames() { return *m_frames; }
    TiltController &tilt() { return m_tilt; }
    void paint(QPainter *painter) override;
    // The height of the figure on a canvas of `size` (logical pixels).
    static double figureHeight(QSizeF size);
    // Draws the figure for a canvas of `size` (logical pixels) at `pixelRatio`.
    void paintFigure(QPainter &painter, QSizeF size, double pixelRatio);

signals:
    void lampChanged();
    void poseChanged();
    void darkChanged();
    void connectedChanged();
    void reduceMotionChanged();
    void tickingChanged();
    void shownChanged();
    void spillChanged();

protected:
    void classBegin() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // The pictures are decoded for the figure's height in device pixels.
    void updateFrameScale();
    void holdUntilFirstFrame(QQuickWindow *window);
    void switchPose(const QString &pose);
    void maybeCommitPose();
    void wake();
    void ensureFrames();
    void setTicking(bool ticking);
    void repaint();

    struct HeadPart {
        QImage image;
        int frame;
        double weight;
    };
    QList<HeadPart> resolve(const QString &pose, const FrameBlend &blend);
    void drawPose(QPainter &painter, const QString &pose, double opacity, const QRectF &figure, const FrameBlend &blend,
                  double pixelRatio);
    void drawPair(QPainter &painter, const QString &pose, const QRectF &figure, const FrameBlend &blend, double pixelRatio);
    void paintWall(QPainter &painter, const QRectF &figure, int wallFrame, double k, double s, double pixelRatio);
    void paintPool(QPainter &painter, QSizeF size, double floorY, double e, double k);

    std::unique_ptr<MascotFrames> m_frames;
    TiltController m_tilt;
    QPointer<LampController> m_lamp;
    QString m_pose;
    QString m_curPose;
    std::optional<QString> m_prevPose;
    std::optional<double> m_fadeStartMs;
    double m_lastTickMs = 0;
    double m_elapsedMs = 0;
    std::optional<QString> m_pendingPose;
    bool m_dark = true;
    bool m_connected = false;
    bool m_reduceMotion = false;
    bool m_ticking = false;
    bool m_started = false;
    qreal m_spillLeft = 0;
    qreal m_spillRight = 0;
    QMetaObject::Connection m_firstFrame;
    bool m_firstFrameDrawn = false;
};

} // namespace mirvo
