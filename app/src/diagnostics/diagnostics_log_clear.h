#pragma once

// Clearing every diagnostic log at once: the system log, the ping timing file and the core's
// logs folder.

#include <QCoroTask>
#include <QString>

namespace mirvo {

class DiagnosticsLogClear {
public:
    // Every step runs; true only when the timing file and the logs folder were both cleared.
    static QCoro::Task<bool> clearAll();

    // For each plain file of the folder (not its subfolders) whose name begins with "mirvo_":
    // rotated copies (".prev", ".log.<n>") are deleted, every other file is truncated to 0.
    // Other files are never touched. True for a missing folder; false when the folder could
    // not be listed or a file could be neither emptied nor deleted.
    static QCoro::Task<bool> clearDesktopLogsDir(QString folder);

    // Whether a file name is a rotated copy that clearing deletes rather than empties.
    static bool isRotatedCopy(const QString &fileName);
};

} // namespace mirvo
