/*
 * Turns a target state into a brightness curve. setState sets up either a ramp, a flicker
 * generator or a reduced-motion fade; step then advances in fixed 4 ms slices, passing each
 * command from commandAt through the lag and decay of stepLamp. The filter channels and the last
 * command survive a change of state, so a new target continues from the present light. LampDipGen
 * draws from the model's own random generator, so the order of draws is part of the curve a seed
 * produces.
 */
#include "ui/lamp_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mirvo {

namespace {

double ease(double x)
{
    return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0));
}

// A draw from [a, b] around its middle, narrowed by the noise share; a reversed range is swapped.
double spreadDraw(Mulberry &rng, double a, double b, double noise)
{
    // The draw below is taken whatever the noise, so changing the noise does not shift later
    // draws. With 300 to 700 and noise 50, results lie between 400 and 600.
    if (a > b)
        std::swap(a, b);
    const double u = rng.next();
    return (a + b) / 2 + (2 * u - 1) * (b - a) / 2 * noise / 100;
}

} // namespace

double Mulberry::next()
{
    // Unsigned arithmetic wraps at 32 bits here, which the generator relies on; dividing by 2^32
    // keeps the result below 1.
    m_state += 0x6D2B79F5u;
    std::uint32_t t = (m_state ^ (m_state >> 15)) * (m_state | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return double(t ^ (t >> 14)) / 4294967296.0;
}

bool lampFlickers(LampState state)
{
    // The on state is in neither this group nor the dark one, so a non-flickering state may be lit
    // or dark.
    return state == LampState::connecting || state == LampState::switching;
}

bool lampIsDark(LampState state)
{
    return state == LampState::off || state == LampState::error || state == LampState::disconnecting;
}

std::optional<std::array<float, 20>> Mascot41Light::filter() const
{
    const double a = dim * (1 - std::clamp(lit, 0.0, 1.0));
    if (a <= 0.001)
        return std::nullopt;
    // Each colour row sums to s, so greys are scaled by s while colours also move towards their
    // luminance. With a = 0.4, a grey keeps 0.6 of its value.
    const double s = 1 - a;
    const double c = a;
    const double r = 0.2126 * c;
    const double g = 0.7152 * c;
    const double b = 0.0722 * c;
    return std::array<float, 20> {
        float(s * (s + r)), float(s * g), float(s * b), 0, 0,
        float(s * r), float(s * (s + g)), float(s * b), 0, 0,
        float(s * r), float(s * g), float(s * (s + b)), 0, 0,
        0, 0, 0, 1, 0,
    };
}

LampDipGen::LampDipGen(const LampConfig &cfg, Mulberry &rng, double nowMs, double cmd)
    : m_cfg(cfg), m_rng(&rng), m_fresh(cmd < 0.5), m_now(nowMs), m_rise(std::max(cfg.riseMs(), 20.0))
{
    // Coming from dark, the output limits and the first burst wait for the lamp to rise: with a
    // rise of 100 ms, limits arm after 290 ms and no burst comes before 250 ms.
    m_armAt = m_fresh ? nowMs + 2.5 * m_rise + 40 : nowMs;
    m_nextBurst = m_fresh ? nowMs + std::max(draw(cfg.pauseMin(), cfg.pauseMax()), 2.5 * m_rise)
                          : nowMs + draw(300, 700);
}

double LampDipGen::draw(double a, double b)
{
    return spreadDraw(*m_rng, a, b, m_cfg.noise());
}

void LampDipGen::planBurst(double t)
{
    const long count = std::max(std::lround(draw(m_cfg.attMin(), m_cfg.attMax())), 1L);
    double r = t;
    for (long i = 0; i < count; ++i) {
        if (i > 0)
            r += draw(m_cfg.pauseMin(), m_cfg.pauseMax());
        // Eight milliseconds is two simulation steps, so a dip is never too short to be sampled.
        const double dur = std::max(draw(m_cfg.durMin(), m_cfg.durMax()), 8.0);
        const double depth = std::clamp(draw(m_cfg.dipMin(), m_cfg.dipMax()) / 100, 0.0, 1.0);
        m_queue.push_back({r, dur, depth, false});
        r += dur;
    }
    // The gap counts from the end of the last dip, not from the start of the burst.
    m_nextBurst = r + draw(m_cfg.burstGapMin(), m_cfg.burstGapMax());
}

double LampDipGen::value(double t)
{
    double base = 1;
    if (m_fresh && t - m_now < std::min(0.5 * m_rise, 40.0))
        base = 1 + m_cfg.overshoot() / 100;
    if (m_queue.empty() && t >= m_nextBurst)
        planBurst(t);
    if (m_queue.empty() || t < m_queue.front().at)
        return base;

    Dip &dip = m_queue.front();
    if (!dip.started) {
        // At most three dips begin within a second and ten within ten seconds; a dip due too soon
        // slides later with everything planned after it.
        double earliest = dip.at;
        // With starts at 0, 300 and 600, a dip due at 800 waits until 1000. The next burst moves
        // by the same 200 ms, keeping its gap.
        const size_t n = m_starts.size();
        if (n >= 3)
            earliest = std::max(earliest, m_starts[n - 3] + 1000);
        if (n >= 10)
            earliest = std::max(earliest, m_starts[n - 10] + 10000);
        if (t < earliest) {
            const double shift = earliest - dip.at;
            for (Dip &planned : m_queue)
                planned.at += shift;
            m_nextBurst += shift;
            return base;
        }
        dip.started = true;
        m_starts.push_back(t);
        if (m_starts.size() > 10)
            m_starts.erase(m_starts.begin());
    }
    // A dip whose whole span was skipped by a stall is still recorded as begun, then dropped here.
    if (t >= dip.at + dip.dur) {
        m_queue.pop_front();
        return base;
    }
    return base - dip.depth;
}

LampModel::LampModel(const LampConfig &cfg, bool lit) : m_cfg(cfg), m_state(lit ? LampState::on : LampState::off)
{
    // Every channel and both ramp ends start equal, so a new model is already settled.
    const double start = lit ? 1 : cfg.offLevel() / 100;
    m_cmd = m_fast = m_slow = m_level = m_rampFrom = m_rampTo = start;
}

void LampModel::setState(LampState state, bool reduceMotion, std::uint64_t seed, double nowMs)
{
    m_state = state;
    // The old generator goes first because it points at m_rng, which is reseeded below for the
    // next episode.
    m_dips.reset();
    m_reduced = false;
    m_armed = false;
    m_tintTarget = state == LampState::error ? 0.35 : 0;
    if (m_lastMs < 0)
        m_lastMs = nowMs;

    if (lampFlickers(state)) {
        m_rng = Mulberry(seed);
        if (reduceMotion) {
            m_reduced = true;
            m_reducedAt = nowMs;
            m_reducedFrom = m_cmd;
        } else {
            m_dips.emplace(m_cfg, m_rng, nowMs, m_cmd);
            m_armAt = m_dips->armAt();
        }
    } else if (state == LampState::on) {
        m_rampAt = nowMs;
        m_rampFrom = m_cmd;
        m_rampTo = 1;
        m_rampMs = 300;
        m_bump = m_cfg.overshoot() / 100;
    } else {
        m_rampAt = nowMs;
        m_rampFrom = m_cmd;
        m_rampTo = m_cfg.offLevel() / 100;
        // The command drops within three steps; the visible fade comes from the decay times in
        // stepLamp.
        m_rampMs = 12;
        m_bump = 0;
    }
}

double LampModel::commandAt(double t)
{
    if (lampFlickers(m_state)) {
        // m_dips is set here, because setState creates it for each flicker state without reduced
        // motion.
        if (!m_reduced)
            return m_dips->value(t);
        if (t >= m_reducedAt + 150)
            return 0.6;
        return m_reducedFrom + (0.6 - m_reducedFrom) * ease((t - m_reducedAt) / 150);
    }
    // The bump term is zero at both ends, so the ramp lands on m_rampTo. From 0 to 1 with an
    // overshoot of 10, the halfway command is 0.55.
    const double p = std::clamp((t - m_rampAt) / m_rampMs, 0.0, 1.0);
    return m_rampFrom + (m_rampTo - m_rampFrom) * ease(p) + m_bump * std::sin(std::numbers::pi * p) * p;
}

double LampModel::stepLamp(double t, double c, double dt)
{
    // A rising command acts lagMs late, a falling one at once.
    m_cmdTrail.emplace_back(t, c);
    // The front becomes the newest command at least lagMs old. With a lag of 20, a jump to 1 at
    // 100 ms takes effect at 120 ms, while min lets a drop through immediately.
    while (m_cmdTrail.size() > 2 && m_cmdTrail[1].first <= t - m_cfg.lagMs())
        m_cmdTrail.pop_front();
    const double target = std::min(c, m_cmdTrail.front().second);

    // Since exp(-2.3) is about 0.1, riseMs is the time to cover 90 percent of a step. The 2 ms
    // minimum keeps the time constants above zero.
    const double rise = std::max(m_cfg.riseMs() / 2.3 / 1000, 0.002);
    const double fall = std::max(m_cfg.dipFallMs() / 1000, 0.002);
    const bool dark = lampIsDark(m_state);
    const double fastFall = dark ? std::max(m_cfg.offFastMs() / 1000, 0.002) : fall;
    const double slowFall = dark ? std::max(m_cfg.offTailMs() / 1000, 0.002) : fall;
    // Only dark states mix a quick drop with a slow tail; otherwise w is 0 and the slow channel
    // alone is the output.
    const double w = dark ? m_cfg.offFastW() / 100 : 0;
    const auto follow = [&](double &channel, double falling) {
        const double tau = target > channel ? rise : falling;
        channel += (target - channel) * (1 - std::exp(-dt / tau));
    };
    follow(m_fast, fastFall);
    follow(m_slow, slowFall);
    double out = w * m_fast + (1 - w) * m_slow;

    if (lampFlickers(m_state)) {
        if (!m_reduced) {
            const double floor = m_cfg.minI() / 100;
            // Clearing the trail on arming forgets the climb from dark; a leftover 0.02 would cap
            // the output at 0.92.
            if (!m_armed && t >= m_armAt && out >= floor - 0.0001) {
                m_armed = true;
                m_outTrail.clear();
            }
            if (m_armed) {
                bool clamped = false;
                if (!m_outTrail.empty()) {
                    double hi = m_outTrail.front().second;
                    double lo = hi;
                    for (const auto &[at, v] : m_outTrail) {
                        hi = std::max(hi, v);
                        lo = std::min(lo, v);
                    }
                    // Output stays within 0.9 of the extremes of the last 250 ms: after a peak of
                    // 1.0 it can fall no lower than 0.1.
                    if (out > lo + 0.9) {
                        out = lo + 0.9;
                        clamped = true;
                    }
                    if (out < hi - 0.9) {
                        out = hi - 0.9;
                        clamped = true;
                    }
                }
                if (out < floor)
                    out = floor;
                const double ceiling = 1 + m_cfg.overshoot() / 100 + 0.02;
                if (out > ceiling) {
                    out = ceiling;
                    clamped = true;
                }
                // Writing the limited value back makes the next step continue from what was shown.
                // The floor alone does not do this, so the channels may keep falling beneath it.
                if (clamped)
                    m_fast = m_slow = out;
            }
        }
    } else {
        m_armed = false;
    }

    m_outTrail.emplace_back(t, out);
    // The sample just added has age 0, so the trail is never emptied by this loop.
    while (t - m_outTrail.front().first > 250)
        m_outTrail.pop_front();
    return out;
}

LampOutput LampModel::step(bool dark, double nowMs)
{
    if (m_lastMs < 0)
        m_lastMs = nowMs;
    const double dt = std::clamp((nowMs - m_lastMs) / 1000, 0.001, 0.05);
    // A long stall is caught up by at most 200 ms; a remainder under 4 ms waits for the next call.
    double s = std::max(m_lastMs, nowMs - 200);
    double level = m_level;
    // From 1000 to 1010 this runs steps at 1004 and 1008 and carries 2 ms over. A clock that goes
    // back runs none.
    while (s + 4 <= nowMs) {
        s += 4;
        m_cmd = commandAt(s);
        level = stepLamp(s, m_cmd, 0.004);
    }
    m_lastMs = s;

    const double offLevel = m_cfg.offLevel() / 100;
    // An exponential tail never quite arrives, so the last 0.006 is snapped, channels included.
    if (!lampFlickers(m_state) && m_rampTo <= offLevel && level < offLevel + 0.006)
        level = m_fast = m_slow = offLevel;
    m_level = level;
    m_tint += (m_tintTarget - m_tint) * (1 - std::exp(-dt / 0.25));
    return output(dark);
}

LampOutput LampModel::peek(bool dark) const
{
    return output(dark);
}

LampOutput LampModel::output(bool dark) const
{
    // Overshoot remains in m_level but is cut from the published value. The tint keeps the
    // character partly lit in the error state with the lamp dark.
    const double level = std::clamp(m_level, 0.0, 1.0);
    return {level, std::max(level, m_tint), colorFor(dark, level, m_cfg.warm())};
}

bool LampModel::isSettled(double nowMs) const
{
    // Flicker runs until the state changes; the reduced fade counts as settled 60 ms after its 150
    // ms, by time alone.
    if (lampFlickers(m_state))
        return m_reduced && nowMs >= m_reducedAt + 210;
    return nowMs >= m_rampAt + m_rampMs + 60 && std::abs(m_level - m_rampTo) <= 0.004
        && std::abs(m_tint - m_tintTarget) <= 0.004;
}

LampRgb LampModel::colorFor(bool dark, double level, double warm)
{
    const LampRgb base = dark ? LampRgb {81, 229, 126} : LampRgb {60, 200, 130};
    if (warm <= 0)
        return base;
    struct Stop {
        double at;
        LampRgb rgb;
    };
    // The last stop is the base colour, so warmth has no effect at full level. At level 0.34,
    // halfway between two stops, green is 167.5; with warm 50 on dark it becomes 198.
    const Stop stops[] = {{0.0, {200, 45, 30}}, {0.18, {255, 120, 40}}, {0.5, {225, 215, 120}}, {1.0, base}};
    const double x = std::clamp(level, 0.0, 1.0);
    size_t i = 1;
    while (i < std::size(stops) - 1 && stops[i].at < x)
        ++i;
    const Stop &lo = stops[i - 1];
    const Stop &hi = stops[i];
    const double f = (x - lo.at) / (hi.at - lo.at);
    LampRgb out;
    for (int ch = 0; ch < 3; ++ch) {
        const double gradient = lo.rgb[ch] + (hi.rgb[ch] - lo.rgb[ch]) * f;
        out[ch] = int(std::round(base[ch] + warm / 100 * (gradient - base[ch])));
    }
    return out;
}

} // namespace mirvo
