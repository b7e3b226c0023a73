#pragma once

// The core runs inside this process, so its heap is the app's memory: its figures for the screen
// and the support bundle, and a guard that forces the core's garbage collection while its heap
// stays above an alarm level, a few times in a row at most.

#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

class WindowsXrayTunnel;

// Both figures as one-decimal MiB texts; the empty value has neither.
struct TunnelMemoryStats {
    std::optional<QString> workingSetMb;
    std::optional<QString> coreHeapMb;
    bool operator==(const TunnelMemoryStats &) const = default;
};

enum class WindowsMemProtectAction { none, forceGc, hotReload };

class WindowsMemProtect {
public:
    static constexpr double kAlarmMb = 450.0;
    static constexpr int kMaxForcedInARow = 3;

    // One guard tick over the current figures; `forceGc` asks for the forced collection and says
    // whether it will run.
    WindowsMemProtectAction tick(const std::function<bool()> &forceGc, const TunnelMemoryStats &stats);

    int forceGcStreak = 0;
};

// Figures of the running core, and its forced collection (whether it ran), through the calling
// thread's binding; the empty value or false when the library is gone. Each is a call to the
// network helper, so they are made on a worker, never on the GUI thread.
TunnelMemoryStats windowsCoreMemoryStats();
bool windowsCoreForceGc();
// The resident set of this process in MiB; nothing when it cannot be read.
std::optional<double> windowsCurrentProcessWorkingSetMb();
// "heap_alloc=412.3MB" in the core's memory report → 412.3.
std::optional<double> windowsParseHeapAllocMb(const QString &report);
// One decimal ("412.0"); nothing for nothing, NaN, infinities and negatives.
std::optional<QString> windowsFormatMbOneDecimal(std::optional<double> megabytes);

} // namespace mirvo
