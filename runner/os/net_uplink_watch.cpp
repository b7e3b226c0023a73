#include "runner/os/net_uplink_watch.h"

namespace mirvo {

UplinkWatch::UplinkWatch(std::function<void()> report) : report_(std::move(report))
{
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    QObject::connect(&debounce_, &QTimer::timeout, [this] { report_(); });
}

UplinkWatch::~UplinkWatch()
{
    stop();
}

bool UplinkWatch::start()
{
    if (watch_)
        return true;
    // Every change restarts the wait, so a burst ends in one report.
    watch_ = NetChangeWatch::create([this] { debounce_.start(); });
    return watch_ != nullptr;
}

void UplinkWatch::stop()
{
    debounce_.stop();
    watch_.reset();
}

} // namespace mirvo
