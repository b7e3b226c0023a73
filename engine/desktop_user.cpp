/*
 * Works out whose desktop session this is and lets a thread touch files as that user.
 * desktopUser() consults PKEXEC_UID only when the process is root. Its isProcessUser flag then
 * decides whether the folder methods ask Qt and whether AsDesktopUser switches anything.
 */
#include "engine/desktop_user.h"

#include <QDir>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace mirvo {

namespace {

std::optional<uid_t> pkexecCaller()
{
    bool ok = false;
    const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    // Unset or malformed text clears ok; a root caller counts as none.
    if (!ok || uid == 0)
        return std::nullopt;
    return uid_t(uid);
}

} // namespace

QString DesktopUser::configHome() const
{
    if (isProcessUser)
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return home + QStringLiteral("/.config");
}

QString DesktopUser::dataHome() const
{
    if (isProcessUser)
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return home + QStringLiteral("/.local/share");
}

DesktopUser desktopUser()
{
    DesktopUser user;
    user.uid = geteuid();
    user.gid = getegid();
    user.home = QDir::homePath();
    const std::optional<uid_t> caller = user.uid == 0 ? pkexecCaller() : std::nullopt;
    if (!caller)
        return user;

    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown uid or an entry too large for the buffer leaves the process's own identity in
    // place.
    if (getpwuid_r(*caller, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.home = QString::fromLocal8Bit(found->pw_dir);
    user.isProcessUser = false;
    return user;
}

AsDesktopUser::AsDesktopUser(const DesktopUser &user)
{
    if (user.isProcessUser)
        return;
    // Each call returns the previous id and affects this thread only, so the object must be
    // destroyed on the thread that made it.
    previousGid_ = gid_t(setfsgid(user.gid));
    previousUid_ = uid_t(setfsuid(user.uid));
    switched_ = true;
}

AsDesktopUser::~AsDesktopUser()
{
    if (!switched_)
        return;
    setfsuid(previousUid_);
    setfsgid(previousGid_);
}

} // namespace mirvo
