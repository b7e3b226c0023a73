/*
 * Runs a LampModel through time and publishes its composed output as the current light. A new
 * target or motion setting is handed to the model and starts the ticking; advance() then adds up
 * frame time and onTick() steps the model until it reports that it has settled. An element created
 * without an initial state has no model until componentComplete(), and until then setTarget() only
 * records the target.
 */
#include "ui/lamp_controller.h"

#include <QDateTime>

namespace mirvo {

namespace {

std::function<std::uint64_t()> &seedSource()
{
    static std::function<std::uint64_t()> source;
    return source;
}

} // namespace

LampController::LampController(QObject *parent) : QObject(parent) { }

LampController::LampController(LampState initial, QObject *parent) : QObject(parent)
{
    m_target = initial;
    build(initial);
}

LampController::~LampController() = default;

void LampController::componentComplete()
{
    if (!m_model)
        build(m_target);
}

void LampController::build(LampState initial)
{
    const bool lit = initial == LampState::on || initial == LampState::switching;
    m_model = std::make_unique<LampModel>(LampConfigStore::current(), lit);
    m_value = compose(m_model->peek(m_dark));
    if (initial != LampState::on && initial != LampState::off) {
        m_target = LampState::off; // let setTarget see a change
        setTarget(initial);
    }
}

void LampController::setSeedSource(std::function<std::uint64_t()> source)
{
    seedSource() = std::move(source);
}

std::uint64_t LampController::defaultSeed()
{
    if (seedSource())
        return seedSource()();
    // The mask keeps the low 31 bits of the time in microseconds.
    return std::uint64_t(QDateTime::currentMSecsSinceEpoch() * 1000) & 0x7FFFFFFF;
}

void LampController::setTarget(LampState state, std::optional<bool> reduceMotion)
{
    if (m_disposed)
        return;
    if (!m_model) {
        // Before the element is complete only the initial target is recorded.
        if (m_target != state) {
            m_target = state;
            emit targetChanged();
        }
        return;
    }
    // Compared with the model's own state, so repeating a state does not restart its transition,
    // though a new motion setting still applies.
    if (state == m_model->state()) {
        if (reduceMotion)
            setReduceMotion(*reduceMotion);
        return;
    }
    if (reduceMotion && *reduceMotion != m_reduceMotion) {
        m_reduceMotion = *reduceMotion;
        emit reduceMotionChanged();
    }
    // A changed configuration takes effect at the next connection or server switch.
    if (lampFlickers(state))
        m_model->setCfg(LampConfigStore::current());
    m_model->setState(state, m_reduceMotion, defaultSeed(), m_nowMs);
    start();
    if (m_target != state) {
        m_target = state;
        emit targetChanged();
    }
}

void LampController::setReduceMotion(bool flag)
{
    if (m_disposed || flag == m_reduceMotion)
        return;
    m_reduceMotion = flag;
    emit reduceMotionChanged();
    // A flickering state is entered again with a new seed; other states use the flag at their next
    // change.
    if (m_model && lampFlickers(m_model->state())) {
        m_model->setState(m_model->state(), flag, defaultSeed(), m_nowMs);
        start();
    }
}

void LampController::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    if (m_model) {
        m_value = compose(m_model->peek(dark));
        emit valueChanged();
    }
}

void LampController::start()
{
    if (m_ticking)
        return;
    // Model time continues across runs: after settling at 1200 ms, a first frame of 16 ms steps
    // the model at 1216.
    m_baseMs = m_nowMs;
    m_elapsedMs = 0;
    setTicking(true);
}

void LampController::setTicking(bool ticking)
{
    if (ticking == m_ticking)
        return;
    m_ticking = ticking;
    emit tickingChanged();
}

void LampController::advance(double frameSeconds)
{
    if (!m_ticking || m_disposed)
        return;
    // A negative frame time counts as zero, so the clock never runs backwards.
    m_elapsedMs += std::max(frameSeconds, 0.0) * 1000;
    onTick(m_elapsedMs);
}

void LampController::onTick(double elapsedMs)
{
    if (m_disposed || !m_model)
        return;
    m_nowMs = m_baseMs + elapsedMs;
    m_value = compose(m_model->step(m_dark, m_nowMs));
    emit valueChanged();
    // Checked after publishing, so the settled light is shown before ticking ends.
    if (m_model->isSettled(m_nowMs))
        setTicking(false);
}

void LampController::dispose()
{
    m_disposed = true;
    setTicking(false);
}

Mascot41Light LampController::compose(const LampOutput &output) const
{
    return {output.level, output.lit, output.rgb, m_model->cfg().dim() / 100};
}

} // namespace mirvo
