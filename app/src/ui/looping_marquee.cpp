/*
 * Scrolls text that is too wide by looping an animation from 0 to 1 and turning its value into
 * positions for two copies of the text. Setters that affect the loop go through upkeep, which
 * starts, retimes or stops the animation and then signals both geometry and position. Text that
 * fits is placed by alignment instead.
 */
#include "ui/looping_marquee.h"

#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mirvo {

bool marqueeScrolls(double textWidth, double availableWidth)
{
    // The half-pixel margin keeps rounding from starting a scroll: 100.4 in 100 stays still. An
    // infinite width counts as enough room.
    return std::isfinite(availableWidth) && availableWidth > 0 && textWidth - availableWidth > 0.5;
}

qint64 marqueeLoopMs(double textWidth, double gap, double speed)
{
    // Written as a negation so that NaN is caught along with zero and negative speeds. Otherwise
    // 200 plus a gap of 40 at 30 per second gives 8000 ms.
    if (!(speed > 0))
        return 0;
    return qint64(std::llround((textWidth + gap) / speed * 1000.0));
}

int marqueeDurationMs(qint64 loopMs)
{
    return int(std::clamp<qint64>(loopMs, 400, 60'000));
}

LoopingMarquee::LoopingMarquee(QObject *parent) : QObject(parent) { }

LoopingMarquee::~LoopingMarquee() = default;

void LoopingMarquee::setTextWidth(double value)
{
    if (value == m_textWidth)
        return;
    m_textWidth = value;
    upkeep();
}

void LoopingMarquee::setAvailableWidth(double value)
{
    if (value == m_availableWidth)
        return;
    m_availableWidth = value;
    upkeep();
}

void LoopingMarquee::setGap(double value)
{
    if (value == m_gap)
        return;
    m_gap = value;
    upkeep();
}

void LoopingMarquee::setSpeed(double value)
{
    if (value == m_speed)
        return;
    m_speed = value;
    upkeep();
}

void LoopingMarquee::setAlignment(int value)
{
    if (value == m_alignment)
        return;
    m_alignment = value;
    // Alignment does not change the loop, so the animation is left alone.
    emit geometryChanged();
    emit positionChanged();
}

bool LoopingMarquee::scrolls() const
{
    return marqueeScrolls(m_textWidth, m_availableWidth);
}

int LoopingMarquee::durationMs() const
{
    return m_controller ? m_controller->duration() : 0;
}

bool LoopingMarquee::running() const
{
    return m_controller && m_controller->state() == QAbstractAnimation::Running;
}

double LoopingMarquee::t() const
{
    return m_controller ? m_controller->currentValue().toDouble() : 0.0;
}

double LoopingMarquee::firstX() const
{
    if (scrolls())
        return -t() * (m_textWidth + m_gap);
    const double room = std::isfinite(m_availableWidth) ? m_availableWidth - m_textWidth : 0.0;
    if (m_alignment & Qt::AlignRight)
        return room;
    if (m_alignment & Qt::AlignHCenter)
        return room / 2;
    return 0;
}

double LoopingMarquee::secondX() const
{
    return firstX() + m_textWidth + m_gap;
}

void LoopingMarquee::upkeep()
{
    if (scrolls()) {
        if (!m_controller) {
            // Created on first need and owned by this object as its parent.
            m_controller = new QVariantAnimation(this);
            m_controller->setStartValue(0.0);
            m_controller->setEndValue(1.0);
            m_controller->setLoopCount(-1);
            connect(m_controller, &QVariantAnimation::valueChanged, this, &LoopingMarquee::positionChanged);
        }
        const int duration = marqueeDurationMs(marqueeLoopMs(m_textWidth, m_gap, m_speed));
        // A running loop with an unchanged duration is not touched.
        if (m_controller->duration() != duration || m_controller->state() != QAbstractAnimation::Running) {
            // Restarting from the current value keeps the text where it is when only the loop
            // time changes.
            const double from = t();
            m_controller->stop();
            m_controller->setDuration(duration);
            m_controller->start();
            // start rewinds to the beginning, so the position is restored afterwards: at 0.25 with
            // a new duration of 4000, time resumes at 1000.
            m_controller->setCurrentTime(int(from * duration));
        }
    } else if (m_controller) {
        m_controller->stop();
    }
    emit geometryChanged();
    emit positionChanged();
}

} // namespace mirvo
