#pragma once

// How the app reads what the core's automatic mode tells it: one reading of the core's state and
// the answer to a route check, heal or switch. Both readers are lenient about missing members and
// strict about the version and the numbers, and neither throws.

#include <QString>

#include <optional>

namespace mirvo {

// What the core says it is doing ("notice").
enum class Auto41Notice { none, noNetwork, noWorking, searching, lte };

// The outcome of a route check, heal or switch ("verdict").
enum class Auto41Verdict { ok, failed, switched, networkDown, noWorking, spilledLte, noAlternative, targetFailed, notInPool, unknown };

struct Auto41State {
    bool active = false;
    Auto41Notice notice = Auto41Notice::none;
    QString uplink = QStringLiteral("unknown"); // the core's view of the uplink kind
    QString tier = QStringLiteral("regular"); // "lte": the mobile tier
    QString phase; // "holding", "new", "checking", "searching", ...
    bool spilled = false;
    bool noWorking = false;
    bool searching = false; // "searching" of "sticky"
    // The current node ("current").
    QString balancer; // "REG" or "LTE"
    QString tag;
    QString host;
    qint64 port = 0;
    // The last switch ("lastSwitch").
    qint64 switchAtMs = 0;
    QString switchReason;
    QString switchFrom;
    QString switchTo;
    bool appleViaVpnActive = false;
    qint64 appleViaVpnMode = 0;

    // Nothing for blank text, bad JSON, a non-object, a "v" other than 1, or a number member
    // ("v", "port", "atMs", "appleViaVpnMode") that holds something else.
    static std::optional<Auto41State> tryParse(const std::optional<QString> &text);

    bool onLte() const;
    QString currentPoolKey() const; // "LTE" or "REG"
    bool hasCurrent() const;
    bool isHolding() const;
};

struct Auto41RouteResult {
    Auto41Verdict verdict = Auto41Verdict::unknown;
    QString verdictText;
    QString from;
    QString to;
    QString detail;

    // The unknown result for blank text, bad JSON, a non-object or a "v" other than 1.
    static Auto41RouteResult parse(const std::optional<QString> &text);
};

} // namespace mirvo
