#include "stats_reader.h"

#include "child_process.h"
#include "engine_child.h"

#include <sstream>

namespace mirvo::corelib {

std::optional<Json> parseCounterAnswer(const std::string &text)
{
    Json stats = {{"inbound", Json::object()}, {"outbound", Json::object()}, {"user", Json::object()}};
    std::istringstream in(text);
    std::string line, name;
    bool any = false;
    auto put = [&](const std::string &counter, long long value) {
        // "outbound>>>proxy>>>traffic>>>uplink"
        const auto a = counter.find(">>>");
        const auto c = counter.rfind(">>>");
        const auto b = counter.rfind(">>>", c - 1);
        if (a == std::string::npos || c == a || b == std::string::npos || b < a)
            return;
        const std::string kind = counter.substr(0, a);
        const std::string tag = counter.substr(a + 3, b - a - 3);
        const std::string direction = counter.substr(c + 3);
        if (!stats.contains(kind) || (direction != "uplink" && direction != "downlink"))
            return;
        Json &entry = stats[kind][tag];
        if (entry.is_null())
            entry = {{"downlink", 0}, {"uplink", 0}};
        entry[direction] = value;
    };
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line = line.substr(first);
        if (line.rfind("stat:", 0) == 0 || line.rfind("stat {", 0) == 0) {
            any = true;
            name.clear();
        } else if (line.rfind("name:", 0) == 0) {
            const auto q1 = line.find('"');
            const auto q2 = line.rfind('"');
            if (q1 != std::string::npos && q2 > q1) {
                name = line.substr(q1 + 1, q2 - q1 - 1);
                put(name, 0);
            }
        } else if (line.rfind("value:", 0) == 0 && !name.empty()) {
            try {
                put(name, std::stoll(line.substr(6)));
            } catch (...) { }
        }
    }
    if (!any && text.find_first_not_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    return stats;
}

std::optional<Json> queryCounters(int apiPort)
{
    const std::string ctl = EngineChild::controlPath();
    if (ctl.empty() || apiPort <= 0)
        return std::nullopt;
    const CommandResult r = runCommand(EngineChild::toolOptions({ctl, "api", "--server=127.0.0.1:" + std::to_string(apiPort),
                                           "StatsService.QueryStats", "pattern: \"\" reset: false"}),
        {}, 3000);
    if (r.exitCode != 0)
        return std::nullopt;
    return parseCounterAnswer(r.output);
}

} // namespace mirvo::corelib
