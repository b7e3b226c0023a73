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
    // Shown to the user ("Archive saved: …"), so in the platform's own form.
    const QString shown = QDir::toNativeSeparators(target);
    // Deleting the "old copy" would delete the file itself when the user picked its own folder.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
        co_return shown;
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw StateError(QStringLiteral("Cannot replace ") + target);
    QFile source(file);
    if (!source.copy(target))
        throw StateError(QStringLiteral("Cannot copy to ") + target + QStringLiteral(": ") + source.errorString());
    co_return shown;
}

} // namespace mirvo
