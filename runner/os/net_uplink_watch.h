#pragma once

// Watches the system's links and addresses while the tunnel runs and reports each burst of
// changes once, 800 ms after its last change.

#include "runner/os/net_interfaces.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace mirvo {

class UplinkWatch {
public:
    static constexpr int kDebounceMs = 800;

    // `report` runs on the thread that owns the watch, once per burst of changes.
    explicit UplinkWatch(std::function<void()> report);
    ~UplinkWatch();

    // True while watching; a second start keeps the running watch.
    bool start();
    // Drops a pending report.
    void stop();
    bool running() const { return watch_ != nullptr; }

private:
    std::function<void()> report_;
    std::unique_ptr<NetChangeWatch> watch_;
    QTimer debounce_;
};

} // namespace mirvo
