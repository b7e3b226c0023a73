/*
 * Deletes known leftovers from the application-support folder, by exact name and by name pattern;
 * the wider cleanup awaits the narrower one, then removes a subfolder.
 */
#include "services/app_data_cleanup.h"

#include "core/app_paths.h"
#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirvo {

namespace {

QString supportFolder()
{
    const QString folder = AppPaths::applicationSupport();
    // QDir takes an empty path as the current directory, so without this check the deletions would
    // run there.
    if (folder.isEmpty())
        throw StateError(QStringLiteral("The application-support folder is unknown"));
    return folder;
}

} // namespace

QCoro::Task<void> clearEphemeralSupportFiles()
{
    const QDir folder(supportFolder());
    for (const char *name :
        {"last_subscription_response.json", "last_api_subscription.json", "subscription_cache_v10.json"})
        QFile::remove(folder.filePath(QString::fromLatin1(name)));
    const QFileInfoList files = folder.entryInfoList(QDir::Files);
    for (const QFileInfo &info : files) {
        const QString name = info.fileName();
        // Both ends must match: "mirvo_tunnel_a.json" goes, "mirvo_tunnel_a.log" stays.
        if (name.startsWith(QStringLiteral("mirvo_tunnel_")) && name.endsWith(QStringLiteral(".json")))
            QFile::remove(info.absoluteFilePath());
    }
    co_return;
}

QCoro::Task<void> clearApplicationDataCaches()
{
    auto ephemeral = clearEphemeralSupportFiles();
    // A StateError from the first cleanup is rethrown here, before the geodata folder is touched.
    co_await ephemeral;
    // A link in its place goes, not what it points to.
    removeBelowWithoutFollowingLinks(supportFolder(), QStringLiteral("subscription_geo"));
    co_return;
}

} // namespace mirvo
