#include "diagnostics/diagnostics_log_clear.h"

#include "diagnostics/ping_timing_log.h"
#include "diagnostics/vpn_system_log.h"
#include "native/tunnel_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace mirvo {

namespace {

// Empties or deletes one file; false when it is still there with its content.
bool clearOneFile(const QFileInfo &info)
{
    QFile file(info.absoluteFilePath());
    if (!file.exists())
        return true;
    const bool done = DiagnosticsLogClear::isRotatedCopy(info.fileName())
        ? file.remove()
        : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (done)
        return true;
    // A file that cannot be emptied may still be deletable (and the core recreates its logs).
    return !file.exists() || file.remove();
}

} // namespace

bool DiagnosticsLogClear::isRotatedCopy(const QString &fileName)
{
    static const QRegularExpression numbered(QStringLiteral(R"(\.log\.\d+$)"));
    return fileName.endsWith(QStringLiteral(".prev")) || numbered.match(fileName).hasMatch();
}

QCoro::Task<bool> DiagnosticsLogClear::clearDesktopLogsDir(QString folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        co_return true;
    if (!dir.isReadable())
        co_return false;
    // Symbolic links are not plain files: following one would empty whatever it points to.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks);
    bool ok = true;
    for (const QFileInfo &info : files) {
        if (!info.fileName().startsWith(QStringLiteral("mirvo_")))
            continue;
        if (!clearOneFile(info))
            ok = false;
    }
    co_return ok;
}

QCoro::Task<bool> DiagnosticsLogClear::clearAll()
{
    VpnSystemLog::instance().clear();

    bool timingCleared = false;
    try {
        auto reset = PingTimingLog::resetFile();
        timingCleared = co_await reset;
    } catch (...) {
        timingCleared = false;
    }

    bool folderCleared = false;
    try {
        // A facade of its own: the working facade's remembered start-up error stays as it is.
        TunnelChannel tunnel;
        auto cleared = tunnel.clearTunnelDebugLogs();
        folderCleared = co_await cleared;
    } catch (...) {
        folderCleared = false;
    }
    co_return timingCleared &&folderCleared;
}

} // namespace mirvo
