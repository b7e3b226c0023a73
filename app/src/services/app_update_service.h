#pragma once

// The program's own updates as the shell needs them: whether a newer build is published (the
// update manifest's "linux" entry against this build), a periodic check every 900 s that the
// shell's prompt hangs on, holds that pause it while a dialog or a manual check is on screen,
// the user's "don't show until restart", and the update page in the browser. One per process.

#include "domain/app_update_manifest.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace mirvo {

// `notConfigured`: the build has no update manifest address or no publisher key, so it offers
// no update at all.
// unverifiable: a newer build is published without the publisher's signature, so it is not
// offered (the running build is not the latest, but nothing can be installed).
// refused: the newer build published is the one the installer refused (its code in `refusal`);
// it is offered again only once the manifest publishes another package.
// invalidManifest: the manifest was fetched but does not read as one (not JSON, no schema, no
// valid entry for this program): not a connection's fault.
enum class AppUpdateManualCheckResult { updateAvailable, upToDate, unverifiable, failed, notConfigured, refused, invalidManifest };

struct AppUpdateManualCheck {
    AppUpdateManualCheckResult result = AppUpdateManualCheckResult::failed;
    std::optional<AppUpdatePlatformEntry> entry = {};
    QString refusal = {}; // the installer's code for `refused`
};

class AppUpdateService {
public:
    using Fetch = std::function<QCoro::Task<std::optional<AppUpdatePlatformEntry>>()>;
    static constexpr std::chrono::milliseconds kPeriod {900'000};
    // Connecting, each wait for bytes and the whole manifest request, redirects included.
    static constexpr std::chrono::seconds kManifestDeadline {8};

    static AppUpdateService &instance();
    ~AppUpdateService();

    // An update manifest address and a usable publisher key: without both nothing is offered.
    static bool updatesConfigured();

    // The installer refused the entry's published package as such (AppUpdateInstaller::
    // refusedRelease): kept in the settings, so that neither the periodic nor the manual check
    // offers that package again, in this run or a later one. An entry that publishes another
    // package (another version, build or digest) is offered as usual.
    static void rememberRefusedRelease(const AppUpdatePlatformEntry &entry, const QString &code);
    // The code the entry's package was refused with; none when it was not.
    static std::optional<QString> refusedReleaseCode(const AppUpdatePlatformEntry &entry);

    // The newer entry, or none (also when dismissed, without a request, and on any failure).
    // Only a signed entry is offered; the log says why one was not.
    QCoro::Task<std::optional<AppUpdatePlatformEntry>> checkForUpdate();
    // The user's own check: runs also after a dismissal; never fails.
    QCoro::Task<AppUpdateManualCheck> checkForUpdateManual();

    // Remembers the callback and runs it every 900 s while not held (and at once when asked);
    // ignored once dismissed.
    void startPeriodicCheck(std::function<void()> callback, bool runImmediately = false);
    void stopPeriodicCheck();
    // With a callback, not dismissed and not held: runs it at once and restarts the period.
    void resumePeriodicCheck();
    void holdPeriodicCheck();
    void releasePeriodicCheckHold();
    // Until the program restarts: no prompt, no periodic check; the manual check still works.
    void dismissUntilRestart();

    bool dismissed() const { return m_dismissed; }
    bool periodicCheckRunning() const;
    int holdCount() const { return m_holdCount; }
    // The build the shell last prompted for; kept for the run only.
    std::optional<int> lastPromptedBuild() const { return m_lastPromptedBuild; }
    void setLastPromptedBuild(int build) { m_lastPromptedBuild = build; }
    const std::optional<AppUpdatePlatformEntry> &lastEntry() const { return m_lastEntry; }

    // The trimmed override when given, else the update page of the last entry found.
    std::optional<QString> updateUrlForCurrentPlatform(const std::optional<QString> &overrideUrl = {}) const;
    // Opens the update page with the system's browser; false when there is no usable https
    // address or the system could not open it.
    QCoro::Task<bool> openUpdatePage(std::optional<QString> overrideUrl = {});

    // Tests: where entries come from, how pages open, the period; reset to a fresh service.
    void setFetchForTests(Fetch fetch) { m_fetch = std::move(fetch); }
    void setOpenUrlForTests(std::function<QCoro::Task<bool>(QUrl)> open) { m_openUrl = std::move(open); }
    void setPeriodForTests(std::chrono::milliseconds period) { m_period = period; }
    void resetForTests();

private:
    AppUpdateService();
    QCoro::Task<std::optional<AppUpdatePlatformEntry>> fetchUpdateEntry(bool ignoreDismiss);
    QCoro::Task<std::optional<AppUpdatePlatformEntry>> fetchManifestEntry();
    void runCallback();

    std::optional<AppUpdatePlatformEntry> m_lastEntry;
    bool m_dismissed = false;
    std::optional<int> m_lastPromptedBuild;
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_callback;
    int m_holdCount = 0;
    std::chrono::milliseconds m_period = kPeriod;
    Fetch m_fetch;
    std::function<QCoro::Task<bool>(QUrl)> m_openUrl;
    bool m_notConfiguredLogged = false;
};

} // namespace mirvo
