#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <optional>

#include <unistd.h>

namespace mirvo {

namespace {

// Workers read the folders while a test (or start-up) may be replacing them: the override is
// read and written under one lock, and readers take a copy.
std::mutex &overrideLock()
{
    static std::mutex lock;
    return lock;
}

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

// The core's logs and data. Root keeps them in the machine's folder; the program running as the
// desktop user cannot create folders there, so it keeps them in that user's own state folder.
QString defaultProgramData()
{
    if (geteuid() == 0)
        return QStringLiteral("/var/lib");
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(state))
        return state;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

AppFolders current()
{
    {
        std::lock_guard lock(overrideLock());
        if (overriddenFolders())
            return *overriddenFolders();
    }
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
    f.programData = envOr("ProgramData", defaultProgramData());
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
    std::lock_guard lock(overrideLock());
    overriddenFolders() = folders;
}

void AppPaths::resetOverride()
{
    std::lock_guard lock(overrideLock());
    overriddenFolders().reset();
}

bool makeOwnerOnlyFolder(const QString &folder)
{
    return QDir().mkpath(folder)
        && QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool removeBelowWithoutFollowingLinks(const QString &base, const QString &relative)
{
    const QStringList names = relative.split(u'/', Qt::SkipEmptyParts);
    if (names.isEmpty() || names.contains(QStringLiteral("..")))
        return false;
    QString path = base;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        path += u'/' + names[i];
        const QFileInfo step(path);
        if (step.isSymLink())
            return false;
        if (!step.exists())
            return true;
    }
    path += u'/' + names.last();
    const QFileInfo target(path);
    // QFileInfo answers for what a link points to; a link (even a dangling one) goes itself.
    if (target.isSymLink() || (target.exists() && !target.isDir()))
        return QFile::remove(path);
    if (!target.exists())
        return true;
    // Qt removes the links inside a folder as links; only the folder itself had to be checked.
    return QDir(path).removeRecursively();
}

} // namespace mirvo
