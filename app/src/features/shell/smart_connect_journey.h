#pragma once

// The little vehicle that crosses the smart-connect overlay while a server is searched for: a
// walker, a scooter, a car, then a plane that takes off once the tunnel is up. The rules place the
// sprite in its strip; `SmartConnectJourney` runs the take-off and says once when it is over.

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

enum class JourneyKind { walk, scooter, car, plane };

// The strip's height; the sprites stand on its bottom edge.
inline constexpr double kJourneyStripHeight = 48;
inline constexpr int kJourneyDepartMs = 520;

// `progress` is clamped to 0..1 here and below.
JourneyKind journeyKindFor(double progress, bool departing);
// 48 steps over the whole search; the scooter and the car jolt on every odd one.
int journeyTick(double progress);
QSizeF journeySpriteSize(JourneyKind kind);
// The picture below the assets folder; the walker alternates two frames.
QString journeyAsset(JourneyKind kind, int walkFrame);
// The walker changes step each time progress grows and restarts on its first frame when it falls.
int journeyNextWalkFrame(int frame, double lastProgress, double progress);

struct JourneySprite {
    double x = 0;
    double y = 0;
    QSizeF size;
    double rotation = 0; // degrees, clockwise
    QString asset;
};
// Where the sprite stands in a strip `stripWidth` wide; `t` is the take-off's run, 0..1.
JourneySprite journeySprite(double stripWidth, double progress, bool departing, double t, int walkFrame);

class SmartConnectJourney : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY changed)
    Q_PROPERTY(bool departing READ departing WRITE setDeparting NOTIFY changed)
    Q_PROPERTY(double stripWidth READ stripWidth WRITE setStripWidth NOTIFY changed)
    Q_PROPERTY(double spriteX READ spriteX NOTIFY changed)
    Q_PROPERTY(double spriteY READ spriteY NOTIFY changed)
    Q_PROPERTY(double spriteWidth READ spriteWidth NOTIFY changed)
    Q_PROPERTY(double spriteHeight READ spriteHeight NOTIFY changed)
    Q_PROPERTY(double rotation READ rotation NOTIFY changed)
    Q_PROPERTY(QString asset READ asset NOTIFY changed)
    Q_PROPERTY(double departValue READ departValue NOTIFY changed)

public:
    explicit SmartConnectJourney(QObject *parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    bool departing() const { return m_departing; }
    void setDeparting(bool departing);
    double stripWidth() const { return m_stripWidth; }
    void setStripWidth(double width);

    double spriteX() const { return sprite().x; }
    double spriteY() const { return sprite().y; }
    double spriteWidth() const { return sprite().size.width(); }
    double spriteHeight() const { return sprite().size.height(); }
    double rotation() const { return sprite().rotation; }
    QString asset() const { return sprite().asset; }
    double departValue() const;
    int walkFrame() const { return m_walkFrame; }

signals:
    void changed();
    // The take-off has finished; once per take-off.
    void departed();

private:
    JourneySprite sprite() const;

    QVariantAnimation m_depart;
    int m_walkFrame = 0;
    double m_progress = 0;
    bool m_progressSeen = false; // the first progress is where the journey starts, not a step
    bool m_departing = false;
    double m_stripWidth = 0;
};

} // namespace mirvo
