/*
 * Resolves the paths of two heap profiles, shifts the current one into the previous one's place
 * and reads both for a support bundle. Each path comes from inLogsFolder, which asks for the logs
 * folder on every call, so no path is cached here. An unknown folder travels as an empty optional:
 * rotation then stops early and the bundle reader skips that entry.
 */
#include "diagnostics/core_heap_profile.h"

#include "native/tunnel_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirvo {

const QString CoreHeapProfile::kFileName = QStringLiteral("mirvo_heap_profile.txt");
const QString CoreHeapProfile::kPrevFileName = QStringLiteral("mirvo_heap_profile_prev.txt");

namespace {

QCoro::Task<std::optional<QString>> inLogsFolder(QString name)
{
    try {
        auto folderTask = WindowsXrayLogs::logsDir();
        const QString folder = co_await folderTask;
        if (folder.isEmpty())
            co_return std::nullopt;
        co_return QDir(folder).filePath(name);
    } catch (...) {
        // A failed folder lookup counts as an unknown folder, so callers have one case to handle.
        co_return std::nullopt;
    }
}

std::optional<QString> readProfileForBundle(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const QByteArray head = file.read(CoreHeapProfile::kBundleLimit);
    // A null result with a nonzero size means the read failed; an empty file still yields an empty
    // text.
    if (head.isNull() && size > 0)
        return std::nullopt;
    QString text = QString::fromLatin1(head);
    // A file of 3000000 bytes gives 2097152 characters, then a note naming both numbers.
    if (size > CoreHeapProfile::kBundleLimit)
        text += QStringLiteral("\n... (truncated at %1 of %2 bytes)\n").arg(CoreHeapProfile::kBundleLimit).arg(size);
    return text;
}

} // namespace

QCoro::Task<std::optional<QString>> CoreHeapProfile::file()
{
    auto path = inLogsFolder(kFileName);
    co_return co_await path;
}

QCoro::Task<std::optional<QString>> CoreHeapProfile::prevFile()
{
    auto path = inLogsFolder(kPrevFileName);
    co_return co_await path;
}

QCoro::Task<std::optional<QString>> CoreHeapProfile::rotateForNewSnapshot()
{
    auto currentTask = file();
    const std::optional<QString> current = co_await currentTask;
    if (!current)
        co_return std::nullopt;
    if (QFileInfo::exists(*current)) {
        const QString prev = QFileInfo(*current).dir().filePath(kPrevFileName);
        // QFile::rename does not overwrite an existing file, so the older profile has to go first.
        if (QFileInfo::exists(prev))
            QFile::remove(prev);
        QFile::rename(*current, prev);
    }
    co_return current;
}

QCoro::Task<QList<QPair<QString, QString>>> CoreHeapProfile::readForBundle()
{
    QList<QPair<QString, QString>> out;
    for (const QString &name : {kFileName, kPrevFileName}) {
        auto pathTask = inLogsFolder(name);
        const std::optional<QString> path = co_await pathTask;
        if (!path)
            continue;
        if (std::optional<QString> text = readProfileForBundle(*path))
            out.append({name, *text});
    }
    co_return out;
}

} // namespace mirvo
