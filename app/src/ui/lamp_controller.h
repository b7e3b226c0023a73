#pragma once

// Runs the lamp model on the home page's frame ticker and publishes the light the mascot is
// drawn in. The page sets `target`, `dark` and `reduceMotion`; while `ticking` is true a frame
// animation calls `advance` once per frame, and it stops as soon as the light has settled, so a
// still home screen costs no frames. The controller's clock only runs while it ticks.

#include "ui/lamp_model.h"

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace mirvo {

class LampController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A LampState value, see `Lamp` below.
    Q_PROPERTY(int target READ target WRITE setTargetProperty NOTIFY targetChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)
    Q_PROPERTY(double level READ level NOTIFY valueChanged)
    Q_PROPERTY(double lit READ lit NOTIFY valueChanged)
    Q_PROPERTY(QColor color READ color NOTIFY valueChanged)

public:
    enum Lamp { Off, Error, Connecting, Switching, On, Disconnecting };
    Q_ENUM(Lamp)

    // For QML: the initial target comes from the `target` binding when the element is complete.
    explicit LampController(QObject *parent = nullptr);
    // Starts lit for `on` and `switching`, dark otherwise, and heads for `initial` at once.
    explicit LampController(LampState initial, QObject *parent = nullptr);
    ~LampController() override;

    void classBegin() override { }
    void componentComplete() override;

    int target() const { return int(m_target); }
    void setTargetProperty(int state) { setTarget(LampState(state)); }
    // A new target restarts the light from where it is; reduceMotion, when given, is stored first.
    void setTarget(LampState state, std::optional<bool> reduceMotion = std::nullopt);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool flag);
    bool ticking() const { return m_ticking; }
    double level() const { return m_value.level; }
    double lit() const { return m_value.lit; }
    QColor color() const { return QColor(m_value.rgb[0], m_value.rgb[1], m_value.rgb[2]); }

    const Mascot41Light &value() const { return m_value; }
    const LampModel &model() const { return *m_model; }
    double nowMs() const { return m_nowMs; }

    // One frame: `frameSeconds` since the previous one.
    Q_INVOKABLE void advance(double frameSeconds);
    // One tick at `elapsedMs` since the ticker last started.
    void onTick(double elapsedMs);
    void dispose();

    // Seeds of flicker episodes; the wall clock unless a test fixes them.
    static void setSeedSource(std::function<std::uint64_t()> source);

signals:
    void targetChanged();
    void darkChanged();
    void reduceMotionChanged();
    void tickingChanged();
    void valueChanged();

private:
    void build(LampState initial);
    void start();
    void setTicking(bool ticking);
    Mascot41Light compose(const LampOutput &output) const;
    static std::uint64_t defaultSeed();

    std::unique_ptr<LampModel> m_model;
    LampState m_target = LampState::off;
    Mascot41Light m_value;
    double m_nowMs = 0;
    double m_baseMs = 0;
    double m_elapsedMs = 0;
    bool m_ticking = false;
    bool m_disposed = false;
    bool m_dark = true;
    bool m_reduceMotion = false;
};

} // namespace mirvo
