/*
 * Measures the memory of this process and of the core's heap, and decides on each tick whether to
 * force a garbage collection. The figures pass between the two halves as one-decimal texts, which
 * the guard parses back into a number. The guard's only state is the streak of forced collections,
 * so one object has to be kept from tick to tick.
 */
#include "native/xray/windows_mem_protect.h"

#include "native/xray/windows_xray_lib_tunnel.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

#include <unistd.h>

namespace mirvo {

WindowsMemProtectAction WindowsMemProtect::tick(const std::function<bool()> &forceGc, const TunnelMemoryStats &stats)
{
    bool ok = false;
    const double heap = stats.coreHeapMb ? stats.coreHeapMb->trimmed().toDouble(&ok) : 0.0;
    // A missing or unreadable figure counts like a low one and ends the streak: "449.9" resets it,
    // while "450.0" is already an alarm.
    if (!ok || heap < kAlarmMb) {
        forceGcStreak = 0;
        return WindowsMemProtectAction::none;
    }
    // After three forced collections the guard stays idle until a tick resets the streak.
    if (forceGcStreak >= kMaxForcedInARow)
        return WindowsMemProtectAction::none;
    // A collection that did not run is not counted, so the next tick may ask again.
    if (!forceGc())
        return WindowsMemProtectAction::none;
    ++forceGcStreak;
    return WindowsMemProtectAction::forceGc;
}

TunnelMemoryStats windowsCoreMemoryStats()
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    if (!binding)
        return {};
    const auto report = binding->goMemoryDiag();
    const std::optional<double> heap = report ? windowsParseHeapAllocMb(*report) : std::nullopt;
    return {windowsFormatMbOneDecimal(windowsCurrentProcessWorkingSetMb()), windowsFormatMbOneDecimal(heap)};
}

bool windowsCoreForceGc()
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    return binding && binding->forceGc();
}

std::optional<double> windowsCurrentProcessWorkingSetMb()
{
    // statm: sizes in pages; the second field is the resident set.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 pages = fields.size() > 1 ? fields[1].toLongLong(&ok) : 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!ok || pageSize <= 0)
        return std::nullopt;
    // With 4096-byte pages, 25600 resident pages come to 100 MiB.
    return double(pages) * double(pageSize) / 1048576.0;
}

std::optional<double> windowsParseHeapAllocMb(const QString &report)
{
    static const QRegularExpression pattern(QStringLiteral(R"(heap_alloc=([\d.]+)MB)"));
    const QRegularExpressionMatch match = pattern.match(report);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern also lets through texts such as "1.2.3", so the conversion has to be checked as
    // well.
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<QString> windowsFormatMbOneDecimal(std::optional<double> megabytes)
{
    if (!megabytes || !std::isfinite(*megabytes) || *megabytes < 0)
        return std::nullopt;
    return QString::number(*megabytes, 'f', 1);
}

} // namespace mirvo
