#pragma once

#include "engine/method_channel.h"
#include "runner/os/installed_apps.h"

#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <vector>

namespace mirvo {

// Answers "listInstalledApps": one scan at a time on a worker thread; calls that arrive while it
// runs wait for it and all receive its list.
class InstalledAppsScan : public QObject {
    Q_OBJECT

public:
    static constexpr char kUnavailable[] = "installed_apps_unavailable";

    explicit InstalledAppsScan(InstalledAppsSources sources = InstalledAppsSources::system(), QObject *parent = nullptr);
    // Waits for a running scan; its callers are released unanswered.
    ~InstalledAppsScan() override;

    void start(std::shared_ptr<MethodResult> result);
    // How many scans have run; for tests.
    int scansStarted() const { return scansStarted_; }

private:
    void reply();

    InstalledAppsSources sources_;
    std::unique_ptr<QFutureWatcher<QList<InstalledApp>>> watcher_;
    std::vector<std::shared_ptr<MethodResult>> pending_;
    int scansStarted_ = 0;
};

// The channel's answer: one map per application with `name`, `path` and `icon` (bytes).
QVariantList installedAppsToWire(const QList<InstalledApp> &apps);

} // namespace mirvo
