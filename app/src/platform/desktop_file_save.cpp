#include "platform/desktop_file_save.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "l10n/bilingual.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirvo {

namespace {

// A file of that name is replaced by a new one rather than written into: the picked folder may be
// one that others can write to (/tmp), and a link someone planted under the file's name must not
// lead the copy to the file it points at.
void copyAsNewFile(const QString &file, const QString &target)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read ") + file + QStringLiteral(": ") + source.errorString());
    const QByteArray bytes = source.readAll();
    source.close();

    if (QFileInfo(target).isSymLink() || QFileInfo::exists(target)) {
        if (!QFile::remove(target))
            throw StateError(QStringLiteral("Cannot replace ") + target);
    }
    // Created anew (never through a link that appears meanwhile), readable as the user's umask
    // allows.
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw StateError(QStringLiteral("Cannot copy to ") + target + QStringLiteral(": ") + copy.errorString());
    if (copy.write(bytes) != bytes.size() || !copy.flush()) {
        const QString reason = copy.errorString();
        copy.close();
        QFile::remove(target);
        throw StateError(QStringLiteral("Cannot copy to ") + target + QStringLiteral(": ") + reason);
    }
}

// Deletes the made file when it goes out of scope, however the copy ended, unless it was kept.
class MadeFileRemoval {
public:
    explicit MadeFileRemoval(QString file) : m_file(std::move(file)) { }
    ~MadeFileRemoval()
    {
        if (!m_kept)
            QFile::remove(m_file);
    }
    MadeFileRemoval(const MadeFileRemoval &) = delete;
    MadeFileRemoval &operator=(const MadeFileRemoval &) = delete;
    void keep() { m_kept = true; }

private:
    QString m_file;
    bool m_kept = false;
};

} // namespace

FolderPickerUnavailable::FolderPickerUnavailable() : StateError(QStringLiteral("The folder picker could not be shown"))
{ }

QString folderPickerUnavailableText(bool russian)
{
    return bilingual(russian, u"The folder picker could not be opened, so nothing was saved.",
        u"Не удалось открыть выбор папки, поэтому ничего не сохранено.");
}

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
    copyAsNewFile(file, target);
    co_return shown;
}

QCoro::Task<std::optional<QString>> saveMadeFileToPickedDirectory(
    QString file, QString confirmButtonText, DirectoryPicker picker)
{
    MadeFileRemoval removal(file);
    auto copying = copyFileToPickedDirectory(file, std::move(confirmButtonText), std::move(picker));
    const std::optional<QString> saved = co_await copying;
    if (saved && QFileInfo(*saved).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
        removal.keep();
    co_return saved;
}

} // namespace mirvo
