#pragma once

// Clears all diagnostic logs once after the application's version changed, at start-up. The
// version the logs were last reset for is kept in the setting "diag_logs_version_marker_v1"
// as "<version>+<build>".

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

enum class LogResetDecision { sameVersion, firstInstall, versionChanged };

LogResetDecision logResetDecision(
    const QString &currentVersion, bool storeHasAnyKey, const std::optional<QString> &storedMarker);

struct LogVersionResetOptions {
    // What clearing all diagnostic logs means; DiagnosticsLogClear::clearAll unless set.
    std::function<QCoro::Task<bool>()> clearAll = {};
};

class LogVersionReset {
public:
    static const QString kMarkerKey; // "diag_logs_version_marker_v1"
    // A clear slower than this counts as failed, so the next start tries again.
    static constexpr std::chrono::milliseconds kClearLimit {2500};

    // True only when the logs were cleared because the version changed. Never fails.
    static QCoro::Task<bool> runIfVersionChanged(LogVersionResetOptions options = {});
    // "<version>+<build number>" of this build, e.g. "1.4.2+57".
    static QCoro::Task<QString> currentVersion();
};

} // namespace mirvo
