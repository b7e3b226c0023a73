/*
 * Keeps the lamp settings as an array of doubles described by one table of keys, defaults and
 * ranges. Reading, writing and lookup all walk that table, so an index means the same setting
 * everywhere. tryParseDemoJson and copyWith both end in fromMap, where values are clamped. The
 * store holds the one shared configuration and signals when it is replaced by a different one.
 */
#include "domain/lamp_config.h"

#include "core/text_util.h"

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

struct Field {
    std::string_view key;
    double defaultValue;
    double min;
    double max;
};

// Row order is part of the contract: the accessors in the header read m_values by fixed number, so
// moving a row makes riseMs() and its neighbours return other settings. A new row also needs
// kFieldCount raised.
constexpr std::array<Field, LampConfig::kFieldCount> kFields {{
    {"riseMs", 20, 10, 900},
    {"lagMs", 0, 0, 150},
    {"dipFallMs", 5, 1, 300},
    {"offFastMs", 25, 5, 200},
    {"offFastW", 55, 0, 90},
    {"offTailMs", 150, 5, 800},
    {"inertia", 4, 0, 100},
    {"minI", 10, 0, 80},
    {"overshoot", 3, 0, 30},
    {"dipMin", 30, 0, 100},
    {"dipMax", 90, 3, 100},
    {"durMin", 80, 10, 800},
    {"durMax", 80, 10, 800},
    {"pauseMin", 20, 20, 4000},
    {"pauseMax", 840, 20, 4000},
    {"attMin", 5, 0, 10},
    {"attMax", 10, 0, 10},
    {"burstGapMin", 1500, 200, 8000},
    {"burstGapMax", 3500, 200, 8000},
    {"warm", 10, 0, 100},
    {"dim", 58, 0, 80},
    {"offLevel", 0, 0, 20},
    {"noise", 100, 0, 100},
}};

} // namespace

LampConfig::LampConfig()
{
    for (int i = 0; i < kFieldCount; ++i)
        m_values[i] = kFields[i].defaultValue;
}

const std::array<std::string_view, LampConfig::kFieldCount> &LampConfig::keys()
{
    static const auto list = [] {
        std::array<std::string_view, kFieldCount> out;
        for (int i = 0; i < kFieldCount; ++i)
            out[i] = kFields[i].key;
        return out;
    }();
    return list;
}

LampConfig LampConfig::fromMap(const Json &map)
{
    LampConfig config;
    for (int i = 0; i < kFieldCount; ++i) {
        const Field &field = kFields[i];
        double v = field.defaultValue;
        if (const Json *member = jsonMember(map, std::string(field.key).c_str()); member && member->is_number()) {
            const double given = member->get<double>();
            // A NaN would pass through std::clamp unchanged, so non-finite numbers are dropped
            // here and the default stays.
            if (std::isfinite(given))
                v = given;
        }
        // For riseMs, 5 becomes 10 and 2000 becomes 900.
        config.m_values[i] = std::clamp(v, field.min, field.max);
    }
    return config;
}

Json LampConfig::toMap() const
{
    Json map = Json::object();
    for (int i = 0; i < kFieldCount; ++i)
        map[std::string(kFields[i].key)] = m_values[i];
    return map;
}

QString LampConfig::toDemoJson() const
{
    Json demo = Json::object();
    demo["style"] = 1;
    demo["lamp"] = "inc2k";
    demo["offv"] = "A";
    demo["theme"] = "dark";
    demo["seed"] = 0;
    demo["cfg"] = toMap();
    return jsonCompact(demo);
}

std::optional<LampConfig> LampConfig::tryParseDemoJson(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = trimText(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<Json> root = parseJsonObject(trimmed);
    if (!root)
        return std::nullopt;
    // An object with neither "cfg" nor known keys still parses, and gives the defaults rather than
    // nothing.
    const Json *cfg = jsonMember(*root, "cfg");
    return fromMap(cfg && cfg->is_object() ? *cfg : *root);
}

LampConfig LampConfig::copyWith(const Json &changes) const
{
    Json map = toMap();
    if (changes.is_object()) {
        // Unknown keys enter the map but fromMap never looks them up. A known key with a
        // non-numeric value replaces the current number, so that setting falls back to its default
        // instead of staying as it was.
        for (const auto &[key, value] : changes.items())
            map[key] = value;
    }
    return fromMap(map);
}

std::size_t LampConfig::hash() const
{
    std::size_t seed = 0;
    // The running seed is mixed into each step, so the same values in different fields generally
    // hash differently.
    for (const double v : m_values)
        seed ^= std::hash<double>()(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

LampConfigStore &LampConfigStore::instance()
{
    static LampConfigStore store;
    return store;
}

void LampConfigStore::setCurrent(const LampConfig &config)
{
    LampConfigStore &store = instance();
    // Setting an equal configuration emits nothing, so listeners run only on real changes.
    if (store.m_current == config)
        return;
    // Stored before the signal, so a directly connected slot that calls current() already sees the
    // new values.
    store.m_current = config;
    emit store.changed();
}

std::optional<double> LampConfig::value(std::string_view key) const
{
    for (int i = 0; i < kFieldCount; ++i) {
        if (kFields[i].key == key)
            return m_values[i];
    }
    return std::nullopt;
}

} // namespace mirvo
