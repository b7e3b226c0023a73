#pragma once

// One finished speed test as the history keeps it, and the texts made of it: the Mbps format the
// page and the log share, and the one-line Russian summary written to the system log.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// Whether the tunnel leg's Yandex measurement went through the tunnel. Only `bypass` and
// `unknown` are ever stored: a route through the tunnel is kept as no route.
enum class Speedtest41Route { tunnel, bypass, unknown };

// The source the user picked; its value names are what the settings store holds.
enum class Speedtest41SourceKind { cloudflare, yandex };

QString speedtest41SourceKindName(Speedtest41SourceKind kind);

struct Speedtest41Result {
    QDateTime at; // UTC
    std::optional<Speedtest41Route> route = {};
    QString build = {};
    QString node = {}; // host and port of the node under test
    std::optional<QString> name = {};
    double down = 0; // Mbps
    std::optional<double> up = {};
    std::optional<int> ping = {}; // ms
    int downStreams = 0;
    int upStreams = 0;
    std::optional<QString> country = {};
    std::optional<QString> source = {}; // label of the tunnel leg's source
    std::optional<QString> directSource = {};
    std::optional<double> directDown = {};
    std::optional<double> directUp = {};
    std::optional<int> directPing = {};

    Json toJson() const;
    // Nothing when the value is no usable entry; throws TypeError when an optional member has a
    // wrong type (the history parser drops such entries as well).
    static std::optional<Speedtest41Result> fromJson(const Json &value);

    bool operator==(const Speedtest41Result &) const = default;
};

// The entries of a decoded history list, in order, without the unusable ones.
QList<Speedtest41Result> speedtest41ParseHistory(const Json &list);

// "100" from 100 Mbps on (whole, halves away from zero), one decimal below: 99.96 gives "100.0".
QString speedtest41FormatMbps(double mbps);

// "спидтест: узел … ↓ … ↑ … пинг … мс[; напрямую …][ источник …] сборка …".
QString speedtest41BundleLine(const Speedtest41Result &result);

} // namespace mirvo
