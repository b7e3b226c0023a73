#pragma once

// Tuning of the lamp light above the mascot: 23 numbers, each clamped to its range whenever a
// configuration is read from a map.

#include "core/json.h"

#include <QString>

#include <array>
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

    // The value of a key; nothing for an unknown key.
    std::optional<double> value(std::string_view key) const;

    bool operator==(const LampConfig &) const = default;

private:
    std::array<double, kFieldCount> m_values;
};

} // namespace mirvo
