#include "diagnostics/log_version_reset.h"

#include "core/device_info.h"
#include "core/signal_wait.h"
#include "data/settings_store.h"
#include "diagnostics/diagnostics_log_clear.h"

#include <QObject>

#include <memory>

namespace mirvo {

const QString LogVersionReset::kMarkerKey = QStringLiteral("diag_logs_version_marker_v1");

namespace {

// Where a clear that may outlive its wait leaves its answer.
class ClearOutcome : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool cleared = false;
signals:
    void finished();
};

QCoro::Task<void> runClear(std::function<QCoro::Task<bool>()> clearAll, std::shared_ptr<ClearOutcome> outcome)
{
    bool cleared = false;
    try {
        auto clear = clearAll();
        cleared = co_await clear;
    } catch (...) {
        cleared = false;
    }
    outcome->cleared = cleared;
    outcome->done = true;
    emit outcome->finished();
}

// The clear's answer when it came within the limit; false when it failed or was too slow.
// A slow clear keeps running to its end; only its answer is no longer waited for.
QCoro::Task<bool> clearWithin(std::function<QCoro::Task<bool>()> clearAll, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<ClearOutcome>();
    runClear(std::move(clearAll), outcome);
    if (!outcome->done) {
        co_await waitForSignal(outcome.get(), &ClearOutcome::finished, limit);
    }
    co_return outcome->done && outcome->cleared;
}

} // namespace

LogResetDecision logResetDecision(
    const QString &currentVersion, bool storeHasAnyKey, const std::optional<QString> &storedMarker)
{
    if (storedMarker && *storedMarker == currentVersion)
        return LogResetDecision::sameVersion;
    if (!storedMarker)
        return storeHasAnyKey ? LogResetDecision::versionChanged : LogResetDecision::firstInstall;
    return LogResetDecision::versionChanged;
}

QCoro::Task<QString> LogVersionReset::currentVersion()
{
    const DeviceFacts facts = DeviceInfo::current();
    co_return facts.packageVersion + u'+' + facts.buildNumber;
}

QCoro::Task<bool> LogVersionReset::runIfVersionChanged(LogVersionResetOptions options)
{
    try {
        auto versionTask = currentVersion();
        const QString version = co_await versionTask;
        SettingsStore &store = SettingsStore::instance();
        const std::optional<QString> marker = store.getString(kMarkerKey);
        const LogResetDecision decision = logResetDecision(version, !store.keys().isEmpty(), marker);
        if (decision == LogResetDecision::sameVersion)
            co_return false;
        if (decision == LogResetDecision::versionChanged) {
            std::function<QCoro::Task<bool>()> clearAll = options.clearAll;
            if (!clearAll)
                clearAll = [] { return DiagnosticsLogClear::clearAll(); };
            auto clear = clearWithin(std::move(clearAll), kClearLimit);
            const bool cleared = co_await clear;
            if (!cleared)
                co_return false;
        }
        // Looked up again: the store answered before the wait may have been replaced meanwhile.
        SettingsStore::instance().setString(kMarkerKey, version);
        co_return decision == LogResetDecision::versionChanged;
    } catch (...) {
        co_return false;
    }
}

} // namespace mirvo

#include "log_version_reset.moc"
