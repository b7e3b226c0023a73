#pragma once

// The lamp above the mascot as a deterministic simulation: a target state and a clock in
// milliseconds give a brightness, how lit the character is and the lamp's colour. The same
// configuration, seed and sequence of targets and tick times always give the same light curve.

#include "domain/lamp_config.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace mirvo {

// The published Mulberry32 generator; its whole state is one 32-bit word.
class Mulberry {
public:
    explicit Mulberry(std::uint64_t seed) : m_state(std::uint32_t(seed)) { }
    // A value in [0, 1).
    double next();

private:
    std::uint32_t m_state;
};

// Flicker states: connecting, switching. Lit: on. Dark: off, error, disconnecting.
enum class LampState { off, error, connecting, switching, on, disconnecting };

bool lampFlickers(LampState state);
bool lampIsDark(LampState state);

using LampRgb = std::array<int, 3>;

struct LampOutput {
    double level = 0; // lamp brightness, 0..1
    double lit = 0;   // how lit the character is: the larger of level and the error tint
    LampRgb rgb {};
};

// What the mascot reads: the light and how much darker the character is without it.
struct Mascot41Light {
    double level = 0;
    double lit = 0;
    LampRgb rgb {};
    double dim = 0;

    // The 4 × 5 colour matrix (rows R, G, B, A; columns R, G, B, A, offset) that darkens and
    // desaturates the character by how unlit it is; nothing when that is negligible.
    std::optional<std::array<float, 20>> filter() const;
    bool operator==(const Mascot41Light &) const = default;
};

// One flicker episode: plans bursts of dips from the shared generator.
class LampDipGen {
public:
    LampDipGen(const LampConfig &cfg, Mulberry &rng, double nowMs, double cmd);
    // The flicker command at clock time t.
    double value(double t);

    double armAt() const { return m_armAt; }
    double nextBurst() const { return m_nextBurst; }

    struct Dip {
        double at;
        double dur;
        double depth;
        bool started;
    };
    const std::deque<Dip> &queue() const { return m_queue; }

private:
    double draw(double a, double b);
    void planBurst(double t);

    LampConfig m_cfg;
    Mulberry *m_rng;
    bool m_fresh;
    double m_armAt;
    double m_nextBurst;
    double m_now;
    double m_rise;
    std::deque<Dip> m_queue;
    std::vector<double> m_starts;
};

class LampModel {
public:
    LampModel(const LampConfig &cfg, bool lit);
    // The flicker generator draws from this model's own generator.
    LampModel(const LampModel &) = delete;
    LampModel &operator=(const LampModel &) = delete;

    void setState(LampState state, bool reduceMotion, std::uint64_t seed, double nowMs);
    LampOutput step(bool dark, double nowMs);
    LampOutput peek(bool dark) const;
    bool isSettled(double nowMs) const;
    static LampRgb colorFor(bool dark, double level, double warm);

    LampState state() const { return m_state; }
    const LampConfig &cfg() const { return m_cfg; }
    void setCfg(const LampConfig &cfg) { m_cfg = cfg; }
    double cmd() const { return m_cmd; }
    bool armed() const { return m_armed; }
    double armAt() const { return m_armAt; }
    const LampDipGen *dips() const { return m_dips ? &*m_dips : nullptr; }

private:
    double commandAt(double t);
    double stepLamp(double t, double c, double dt);
    LampOutput output(bool dark) const;

    LampConfig m_cfg;
    Mulberry m_rng {7};
    LampState m_state;
    double m_cmd;
    double m_fast;
    double m_slow;
    double m_level;
    double m_lastMs = -1;
    std::deque<std::pair<double, double>> m_cmdTrail;
    std::deque<std::pair<double, double>> m_outTrail;
    bool m_armed = false;
    double m_rampAt = -1e9;
    double m_rampMs = 300;
    double m_rampFrom;
    double m_rampTo;
    double m_bump = 0;
    std::optional<LampDipGen> m_dips;
    bool m_reduced = false;
    double m_reducedAt = 0;
    double m_reducedFrom = 0;
    double m_armAt = 0;
    double m_tint = 0;
    double m_tintTarget = 0;
};

} // namespace mirvo
