#include "platform/desktop_file_save.h"

#include "core/errors.h"
#include "core/text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirvo {

QCoro::Task<std::optional<QString>> copyFileToPickedDirectory(
    QString file, QString confirmButtonText, DirectoryPicker picker)
{
    if (!picker)
        throw StateError(QStringLiteral("No folder picker is available"));
    auto picking = picker(confirmButtonText);
    const std::optional<QString> picked = co_await picking;
    if (!picked || trimText(*picked).isEmpty())
        co_return std::nullopt;
    const QString target = QDir(*picked).filePath(QFileInfo(file).fileName());
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
        co_return target; // picked the folder the file is already in
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw StateError(QStringLiteral("Cannot replace ") + target);
    QFile source(file);
    if (!source.copy(target))
        throw StateError(QStringLiteral("Cannot copy to ") + target + QStringLiteral(": ") + source.errorString());
    co_return target;
}

} // namespace mirvo
