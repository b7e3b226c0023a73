/*
 * Replaces a file by way of its opened folder and words the errors. An empty result means the
 * write succeeded; otherwise it carries an errno that describeWriteFailure can turn into text.
 */
#include "core/atomic_file.h"

#include "core/data_folder.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace mirvo {

std::optional<FileWriteFailure> writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QFileInfo target(path);
    int error = 0;
    const std::optional<DataFolder> folder = DataFolder::open(target.absolutePath(), false, &error);
    if (!folder)
        return FileWriteFailure {error};
    return folder->write(target.fileName(), bytes, mode);
}

QString describeWriteFailure(const FileWriteFailure &failure, const QString &fileName)
{
    if (failure.code == ENOSPC || failure.code == EDQUOT)
        return QStringLiteral("disk full while writing ") + fileName;
    // Both values are filled in by one arg() call, so a "%2" inside the file name is left as it
    // is.
    return QStringLiteral("cannot write %1 (%2)").arg(fileName, QString::fromLocal8Bit(std::strerror(failure.code)));
}

} // namespace mirvo
