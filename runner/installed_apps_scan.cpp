/*
 * Queues callers in pending_ and runs the scan through QtConcurrent; a set watcher_ is what marks
 * a scan as running. The watcher's finished signal leads to reply(), which answers the whole queue
 * with one list or one error. Neither member is locked, so start() must be called on the thread
 * this object lives in.
 */
#include "runner/installed_apps_scan.h"

#include <QtConcurrent/QtConcurrentRun>

namespace mirvo {

InstalledAppsScan::InstalledAppsScan(InstalledAppsSources sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources))
{
}

InstalledAppsScan::~InstalledAppsScan()
{
    if (watcher_) {
        // Disconnected before the wait, so that reply() is not run on an object being destroyed.
        watcher_->disconnect(this);
        watcher_->waitForFinished();
    }
    // The program is ending: the waiting calls are released unanswered.
    pending_.clear();
}

void InstalledAppsScan::start(std::shared_ptr<MethodResult> result)
{
    pending_.push_back(std::move(result));
    if (watcher_)
        return;
    ++scansStarted_;
    watcher_ = std::make_unique<QFutureWatcher<QList<InstalledApp>>>();
    connect(watcher_.get(), &QFutureWatcherBase::finished, this, &InstalledAppsScan::reply);
    watcher_->setFuture(QtConcurrent::run([sources = sources_] { return scanInstalledApps(sources); }));
}

void InstalledAppsScan::reply()
{
    // Both members are emptied before an answer goes out, so a start() made while answering begins
    // a new scan and does not alter the queue being walked.
    const std::unique_ptr<QFutureWatcher<QList<InstalledApp>>> watcher = std::move(watcher_);
    std::vector<std::shared_ptr<MethodResult>> pending = std::exchange(pending_, {});
    QVariantList list;
    bool done = false;
    try {
        list = installedAppsToWire(watcher->result());
        done = true;
    } catch (...) {
        // A scan that threw leaves every caller with the error below.
    }
    for (const std::shared_ptr<MethodResult> &result : pending) {
        if (done)
            result->success(list);
        else
            result->error(QLatin1String(kUnavailable));
    }
}

QVariantList installedAppsToWire(const QList<InstalledApp> &apps)
{
    QVariantList list;
    list.reserve(apps.size());
    for (const InstalledApp &app : apps) {
        list.append(QVariantMap {{QStringLiteral("name"), app.name}, {QStringLiteral("path"), app.path},
            {QStringLiteral("icon"), app.icon}});
    }
    return list;
}

} // namespace mirvo
