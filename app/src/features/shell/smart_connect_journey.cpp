/*
 * Computes the picture, size, position and tilt of the journey sprite from the search progress,
 * and animates its take-off. The free functions hold the geometry and keep no state. The object
 * stores the inputs, the walker's frame and the running animation, and emits one shared change
 * signal, after which each property is worked out afresh from those inputs.
 */
#include "features/shell/smart_connect_journey.h"

#include <QAbstractAnimation>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

double clamped(double progress)
{
    // NaN needs its own test: std::clamp would hand it back unchanged, and converting it to int
    // later would be undefined.
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

} // namespace

JourneyKind journeyKindFor(double progress, bool departing)
{
    const double p = clamped(progress);
    // The plane already appears at 0.75, before any take-off; a departure forces it at every
    // progress.
    if (departing || p >= 0.75)
        return JourneyKind::plane;
    if (p >= 0.5)
        return JourneyKind::car;
    if (p >= 0.25)
        return JourneyKind::scooter;
    return JourneyKind::walk;
}

int journeyTick(double progress)
{
    return int(std::floor(clamped(progress) * 48));
}

QSizeF journeySpriteSize(JourneyKind kind)
{
    // The ratios are those of the pictures, so that none is stretched.
    switch (kind) {
    case JourneyKind::walk:
        return {36 * 0.81 * (713.0 / 786.0), 36 * 0.81};
    case JourneyKind::scooter:
        return {36 * (627.0 / 587.0), 36};
    case JourneyKind::car:
        return {36 * (141.0 / 115.0), 36};
    case JourneyKind::plane:
        return {36 * (925.0 / 673.0), 36};
    }
    return {36, 36};
}

QString journeyAsset(JourneyKind kind, int walkFrame)
{
    switch (kind) {
    case JourneyKind::walk:
        return walkFrame == 0 ? QStringLiteral("assets/branding/journey/walk_ch1.png")
                              : QStringLiteral("assets/branding/journey/walk_ch2.png");
    case JourneyKind::scooter:
        return QStringLiteral("assets/branding/journey/scooter.png");
    case JourneyKind::car:
        return QStringLiteral("assets/branding/journey/car.png");
    case JourneyKind::plane:
        return QStringLiteral("assets/branding/journey/plane.png");
    }
    return {};
}

int journeyNextWalkFrame(int frame, double lastProgress, double progress)
{
    // The tiny tolerance keeps rounding noise from counting as a step or a restart.
    if (progress < lastProgress - 1e-9)
        return 0;
    if (progress > lastProgress + 1e-9)
        return frame == 0 ? 1 : 0;
    return frame;
}

JourneySprite journeySprite(double stripWidth, double progress, bool departing, double t, int walkFrame)
{
    const double p = clamped(progress);
    const double run = departing ? std::clamp(t, 0.0, 1.0) : 0.0;
    const JourneyKind kind = journeyKindFor(p, departing);
    // For example, 0.53 * 48 is 25.44, so the tick is 25: odd, and the car sits 1.5 higher.
    const bool jolts = (kind == JourneyKind::scooter || kind == JourneyKind::car) && journeyTick(p) % 2 == 1;
    JourneySprite sprite;
    sprite.size = journeySpriteSize(kind);
    const double width = std::max(stripWidth, 0.0);
    // Room left for the sprite's left edge, so that at progress 1.0 its right edge touches the
    // strip's end. A strip narrower than the sprite leaves no travel.
    const double travel = std::max(width - sprite.size.width(), 0.0);
    // In a strip 400 wide the plane is about 49.5 wide and departs from x = 350.5. At the end of
    // the run it has moved 168 further, to 518.5, and is out of sight on the right.
    sprite.x = (departing ? 1.0 : p) * travel + 0.42 * width * run;
    // The run lifts the sprite by the full strip height: the plane goes from y = 12 to -36, which
    // puts its bottom edge at the strip's top.
    sprite.y = kJourneyStripHeight - sprite.size.height() + (jolts ? -1.5 : 0.0) - kJourneyStripHeight * run;
    sprite.rotation = kind == JourneyKind::plane ? 10.0 : 0.0;
    sprite.asset = journeyAsset(kind, walkFrame);
    return sprite;
}

SmartConnectJourney::SmartConnectJourney(QObject *parent) : QObject(parent)
{
    m_depart.setStartValue(0.0);
    m_depart.setEndValue(1.0);
    m_depart.setDuration(kJourneyDepartMs);
    connect(&m_depart, &QVariantAnimation::valueChanged, this, &SmartConnectJourney::changed);
    // Only a take-off that ran to its end counts: a stop() on clearing `departing` says nothing.
    connect(&m_depart, &QAbstractAnimation::finished, this, [this] {
        if (m_departing && m_depart.currentTime() >= m_depart.duration())
            emit departed();
    });
}

void SmartConnectJourney::setProgress(double progress)
{
    // The flag matters for a first value of 0, which equals the default: ignoring it would make
    // the next value look like the start, and the walker would miss a step.
    if (m_progressSeen && progress == m_progress)
        return;
    // Must run before m_progress is overwritten, as it compares the old value with the new.
    if (m_progressSeen)
        m_walkFrame = journeyNextWalkFrame(m_walkFrame, m_progress, progress);
    m_progressSeen = true;
    m_progress = progress;
    emit changed();
}

void SmartConnectJourney::setDeparting(bool departing)
{
    if (departing == m_departing)
        return;
    // Set before the animation is stopped, so the finished handler sees a cleared flag and does
    // not report a cancelled take-off.
    m_departing = departing;
    m_depart.stop();
    m_depart.setCurrentTime(0);
    if (departing)
        m_depart.start();
    emit changed();
}

void SmartConnectJourney::setStripWidth(double width)
{
    if (width == m_stripWidth)
        return;
    m_stripWidth = width;
    emit changed();
}

double SmartConnectJourney::departValue() const
{
    return m_departing ? m_depart.currentValue().toDouble() : 0.0;
}

JourneySprite SmartConnectJourney::sprite() const
{
    return journeySprite(m_stripWidth, m_progress, m_departing, departValue(), m_walkFrame);
}

} // namespace mirvo
