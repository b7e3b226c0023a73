#pragma once

// Tuning of the lamp light above the mascot: 23 numbers, each clamped to its range whenever a
// configuration is read from a map.

#include "core/json.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace mirvo {

class LampConfig {
public:
    static constexpr int kFieldCount = 23;

    // The defaults.
    LampConfig();

    // Keys in field order: "riseMs", "lagMs", … "noise".
    static const std::array<std::string_view, kFieldCount> &keys();

    // Each key's value when it is a finite number, else its default, clamped to its range.
    static LampConfig fromMap(const Json &map);
    // The 23 values as doubles, keys in field order.
    Json toMap() const;

    // Reads the stored or demo form: a JSON object, read from its "cfg" member when that is an
    // object, else as the map itself. Nothing for blank text, bad JSON or a non-object.
    static std::optional<LampConfig> tryParseDemoJson(const std::optional<QString> &text);
    // The demo form: {"style":1,"lamp":"inc2k","offv":"A","theme":"dark","seed":0,"cfg":<map>}.
    QString toDemoJson() const;

    // The map form overlaid with `changes` (an object of key → number), read back through
    // fromMap, so changed values are clamped too.
    LampConfig copyWith(const Json &changes) const;

    // The value of a key; nothing for an unknown key.
    std::optional<double> value(std::string_view key) const;

    double riseMs() const { return m_values[0]; }
    double lagMs() const { return m_values[1]; }
    double dipFallMs() const { return m_values[2]; }
    double offFastMs() const { return m_values[3]; }
    double offFastW() const { return m_values[4]; }
    double offTailMs() const { return m_values[5]; }
    double inertia() const { return m_values[6]; }
    double minI() const { return m_values[7]; }
    double overshoot() const { return m_values[8]; }
    double dipMin() const { return m_values[9]; }
    double dipMax() const { return m_values[10]; }
    double durMin() const { return m_values[11]; }
    double durMax() const { return m_values[12]; }
    double pauseMin() const { return m_values[13]; }
    double pauseMax() const { return m_values[14]; }
    double attMin() const { return m_values[15]; }
    double attMax() const { return m_values[16]; }
    double burstGapMin() const { return m_values[17]; }
    double burstGapMax() const { return m_values[18]; }
    double warm() const { return m_values[19]; }
    double dim() const { return m_values[20]; }
    double offLevel() const { return m_values[21]; }
    double noise() const { return m_values[22]; }

    bool operator==(const LampConfig &) const = default;
    // Combines the 23 values in key order.
    std::size_t hash() const;

private:
    std::array<double, kFieldCount> m_values;
};

// The configuration in force for the whole process. It starts with the defaults; the shell sets
// the stored one after start-up and on every reload of its settings, a tuning page on every edit.
// A running flicker keeps the configuration it started with.
class LampConfigStore : public QObject {
    Q_OBJECT
public:
    static LampConfigStore &instance();
    static const LampConfig &current() { return instance().m_current; }
    static void setCurrent(const LampConfig &config);

signals:
    void changed();

private:
    LampConfigStore() = default;
    LampConfig m_current;
};

} // namespace mirvo

template <>
struct std::hash<mirvo::LampConfig> {
    std::size_t operator()(const mirvo::LampConfig &config) const noexcept { return config.hash(); }
};
