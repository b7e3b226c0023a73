#pragma once

#include <QCoroTask>
#include <QString>

namespace mirvo {

// At most this many bytes of a log file are read for display and export.
inline constexpr qint64 kDiagLogTailBytes = 262144;

// The file's text, or for a larger file its last 256 KB from the first complete line on,
// after "...[truncated to last 256 KB]...\n". The empty text for a missing or empty file and
// on any error.
QCoro::Task<QString> readDiagLogFileTail(QString file);

} // namespace mirvo
