#pragma once

// A one-line text that scrolls in an endless loop when it does not fit its box. The screen
// measures the text and offers its width; this decides whether it scrolls, how long one loop
// takes and where the two copies of the text stand.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QVariantAnimation;

namespace mirvo {

// Whether a text of `textWidth` scrolls in a box of `availableWidth` (unbounded boxes pass a
// non-finite width and never scroll).
bool marqueeScrolls(double textWidth, double availableWidth);
// One loop: the text and the gap at `speed` pixels per second, in whole milliseconds.
qint64 marqueeLoopMs(double textWidth, double gap, double speed);
// The loop time the animation runs with: clamped to 400..60 000 ms.
int marqueeDurationMs(qint64 loopMs);

class LoopingMarquee : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double textWidth READ textWidth WRITE setTextWidth NOTIFY geometryChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY geometryChanged)
    Q_PROPERTY(double gap READ gap WRITE setGap NOTIFY geometryChanged)
    Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY geometryChanged)
    // Qt::AlignLeft, AlignHCenter or AlignRight: where a text that fits stands.
    Q_PROPERTY(int alignment READ alignment WRITE setAlignment NOTIFY geometryChanged)
    Q_PROPERTY(bool scrolls READ scrolls NOTIFY geometryChanged)
    Q_PROPERTY(int durationMs READ durationMs NOTIFY geometryChanged)
    Q_PROPERTY(double firstX READ firstX NOTIFY positionChanged)
    Q_PROPERTY(double secondX READ secondX NOTIFY positionChanged)
    Q_PROPERTY(bool running READ running NOTIFY geometryChanged)

public:
    explicit LoopingMarquee(QObject *parent = nullptr);
    ~LoopingMarquee() override;

    double textWidth() const { return m_textWidth; }
    void setTextWidth(double value);
    double availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(double value);
    double gap() const { return m_gap; }
    void setGap(double value);
    double speed() const { return m_speed; }
    void setSpeed(double value);
    int alignment() const { return m_alignment; }
    void setAlignment(int value);

    bool scrolls() const;
    int durationMs() const;
    bool running() const;
    // The animation value 0..1 of the loop.
    double t() const;
    // Left edge of the first copy (the only one when the text fits) and of the second.
    double firstX() const;
    double secondX() const;
    // Whether the loop animation has been made: only ever for a text that scrolled.
    bool hasController() const { return m_controller != nullptr; }

signals:
    void geometryChanged();
    void positionChanged();

private:
    void upkeep();

    double m_textWidth = 0;
    double m_availableWidth = 0;
    double m_gap = 32;
    double m_speed = 40;
    int m_alignment = Qt::AlignLeft;
    QVariantAnimation *m_controller = nullptr;
};

} // namespace mirvo
