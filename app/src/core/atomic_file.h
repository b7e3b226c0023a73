#pragma once

// Whole-file replacement that a crash or a power cut cannot tear: a reader finds either the
// old content or the new one, never a mix or an empty file.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace mirvo {

// A failed write: the errno of the step that failed.
struct FileWriteFailure {
    int code = 0;
};

// Writes `bytes` to a new file beside `path` (created with `mode`, so a secret is never
// readable by others, not even for a moment), flushes it to disk, renames it over `path` and
// flushes the folder. A symbolic link at `path` is replaced, never followed, and a link among
// the folders below the data folder it lies in is refused (see DataFolder).
std::optional<FileWriteFailure> writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode);

// What went wrong, for a log line or an error text: "disk full while writing settings.json",
// "cannot write settings.json (Permission denied)".
QString describeWriteFailure(const FileWriteFailure &failure, const QString &fileName);

} // namespace mirvo
