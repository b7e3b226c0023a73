#include "core/app_paths.h"

#include <QDir>
#include <QStandardPaths>

#include <optional>

namespace mirvo {

namespace {

std::optional<AppFolders> &overriddenFolders()
{
    static std::optional<AppFolders> folders;
    return folders;
}

QString envOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

const AppFolders &current()
{
    if (overriddenFolders())
        return *overriddenFolders();
    static const AppFolders system = AppPaths::systemFolders();
    return system;
}

} // namespace

AppFolders AppPaths::systemFolders()
{
    AppFolders f;
    f.applicationSupport = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (f.applicationSupport.isEmpty())
        f.applicationSupport = QDir::homePath() + QStringLiteral("/.local/share/MirvoVPN");
    f.programData = envOr("ProgramData", QStringLiteral("/var/lib"));
    f.localAppData = envOr("LOCALAPPDATA", QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    f.roamingAppData = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    f.temporary = QDir::tempPath();
    return f;
}

QString AppPaths::applicationSupport()
{
    return current().applicationSupport;
}
QString AppPaths::programData()
{
    return current().programData;
}
QString AppPaths::localAppData()
{
    return current().localAppData;
}
QString AppPaths::roamingAppData()
{
    return current().roamingAppData;
}
QString AppPaths::temporary()
{
    return current().temporary;
}

QString AppPaths::supportFile(const QString &fileName)
{
    return applicationSupport() + u'/' + fileName;
}

void AppPaths::overrideFolders(const AppFolders &folders)
{
    overriddenFolders() = folders;
}

void AppPaths::resetOverride()
{
    overriddenFolders().reset();
}

} // namespace mirvo
