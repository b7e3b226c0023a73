#include "data/tunnel_exclude_config_service.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "data/app_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <sys/stat.h>

namespace mirvo {

TunnelExcludeConfigService::TunnelExcludeConfigService(AppPreferences &preferences) : m_preferences(preferences) { }

QString TunnelExcludeConfigService::filePath()
{
    return AppPaths::supportFile(QString::fromLatin1(fileName));
}

QCoro::Task<TunnelExcludeConfig> TunnelExcludeConfigService::buildConfig()
{
    auto enabledTask = m_preferences.getTunnelExcludeEnabled();
    const bool enabled = co_await enabledTask;
    if (!enabled)
        co_return TunnelExcludeConfig::disabled();
    auto cidrsTask = m_preferences.collectActiveExcludeCidrs();
    QStringList cidrs = co_await cidrsTask;
    co_return TunnelExcludeConfig(true, std::move(cidrs));
}

QCoro::Task<void> TunnelExcludeConfigService::persistConfig(TunnelExcludeConfig config)
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    // Owner-only like everything else in the folder: the ranges a user keeps out of the tunnel
    // say which networks they use. Replaced by a rename, so a copy made readable by an earlier
    // version narrows too, and never written through a link planted in its place.
    int error = 0;
    const std::optional<DataFolder> opened = DataFolder::open(folder, true, &error);
    if (!opened)
        throw AppError(QStringLiteral("Cannot create folder %1 (%2)").arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    const QString name = QFileInfo(path).fileName();
    if (const auto failure = opened->write(name, jsonCompactBytes(config.toJson()), S_IRUSR | S_IWUSR))
        throw AppError(describeWriteFailure(*failure, name));
    co_return;
}

QCoro::Task<void> TunnelExcludeConfigService::persistFromPrefs()
{
    auto buildTask = buildConfig();
    TunnelExcludeConfig config = co_await buildTask;
    auto persistTask = persistConfig(std::move(config));
    co_await persistTask;
}

} // namespace mirvo
