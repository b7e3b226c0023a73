#include "platform/desktop_launcher.h"

#include "core/process_wait.h"
#include "engine/start_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirvo {

namespace {

constexpr std::chrono::seconds kStartLimit {10};

// The passwd entry of `uid`: name, home folder and primary group.
struct Account {
    QString name;
    QString home;
    gid_t gid = 0;
};

std::optional<Account> accountOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account {QString::fromLocal8Bit(found->pw_name), QString::fromLocal8Bit(found->pw_dir), found->pw_gid};
}

std::vector<gid_t> groupsOf(const Account &account)
{
    const QByteArray name = account.name.toLocal8Bit();
    int count = 64;
    std::vector<gid_t> groups(count);
    if (getgrouplist(name.constData(), account.gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(name.constData(), account.gid, groups.data(), &count) < 0)
            return {account.gid};
    }
    groups.resize(count);
    return groups;
}

// What the user's session needs to show a window and reach its session bus; nothing else of
// root's environment goes along.
QProcessEnvironment environmentFor(uid_t uid, const Account &account)
{
    const QProcessEnvironment own = startEnvironment();
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), account.home);
    env.insert(QStringLiteral("USER"), account.name);
    env.insert(QStringLiteral("LOGNAME"), account.name);
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL", "XDG_CURRENT_DESKTOP",
             "XDG_SESSION_TYPE", "DESKTOP_SESSION"}) {
        const QString key = QString::fromLatin1(name);
        if (own.contains(key))
            env.insert(key, own.value(key));
    }
    const QString runtime = QStringLiteral("/run/user/%1").arg(uid);
    if (QFileInfo(runtime).isDir()) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (QFileInfo::exists(runtime + QStringLiteral("/bus")))
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
    }
    return env;
}

// A private file of ours in a private folder of ours (a downloaded attachment) is out of the
// other user's reach: both become theirs, still private to them. Anything else is left as it
// is. The file goes first, so the folder is never theirs while a name in it is still ours.
void handOverFile(const QString &path, uid_t uid, gid_t gid)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const auto privateOfOurs = [](const QByteArray &name, bool folder) {
        struct stat st {};
        return ::lstat(name.constData(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
            && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    };
    if (privateOfOurs(folder, true) && privateOfOurs(file, false) && ::lchown(file.constData(), uid, gid) == 0)
        ::lchown(folder.constData(), uid, gid);
}

} // namespace

std::optional<uid_t> desktopLaunchUserId(uid_t effectiveUid, const QProcessEnvironment &environment)
{
    if (effectiveUid != 0)
        return std::nullopt;
    for (const QString &name : {QStringLiteral("PKEXEC_UID"), QStringLiteral("SUDO_UID")}) {
        const QString text = environment.value(name).trimmed();
        if (text.isEmpty())
            continue;
        bool ok = false;
        const qulonglong value = text.toULongLong(&ok);
        if (!ok || value == 0 || value > qulonglong(uid_t(-1) - 1))
            continue;
        return uid_t(value);
    }
    return std::nullopt;
}

SystemDesktopLauncher::SystemDesktopLauncher(QString xdgOpen) : m_xdgOpen(std::move(xdgOpen)) { }

QCoro::Task<bool> SystemDesktopLauncher::open(QUrl target)
{
    if (!target.isValid() || target.scheme().isEmpty())
        co_return false;
    const std::unique_ptr<QProcess> process
        = opener(target, desktopLaunchUserId(geteuid(), QProcessEnvironment::systemEnvironment()));
    if (!process)
        co_return false;
    process->start();
    const bool started = co_await processStarted(*process, kStartLimit);
    if (!started)
        co_return false;
    // xdg-open answers within a moment whether the desktop took the target, except on a desktop
    // it does not know, where it stays until the application it started ends.
    const bool ended = co_await processFinished(*process, std::nullopt);
    const bool succeeded = ended && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    co_return succeeded;
}

std::unique_ptr<QProcess> SystemDesktopLauncher::opener(const QUrl &target, std::optional<uid_t> uid) const
{
    const QString program = QDir::isAbsolutePath(m_xdgOpen) ? m_xdgOpen : QStandardPaths::findExecutable(m_xdgOpen);
    if (program.isEmpty())
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    // The address is one argument of its own; a scheme-less text never gets here, so it cannot
    // pass for an option.
    process->setArguments({QString::fromUtf8(target.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (!uid) {
        process->setProcessEnvironment(startEnvironment());
        return process;
    }
    const std::optional<Account> account = accountOf(*uid);
    if (!account)
        return nullptr;
    const std::vector<gid_t> groups = groupsOf(*account);
    const gid_t gid = account->gid;
    if (target.isLocalFile())
        handOverFile(target.toLocalFile(), *uid, gid);
    process->setProcessEnvironment(environmentFor(*uid, *account));
    process->setWorkingDirectory(QFileInfo(account->home).isDir() ? account->home : QStringLiteral("/"));
    // In the child, between fork and exec: only system calls, the groups were looked up before.
    process->setChildProcessModifier([groups, gid, uid = *uid] {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0
            || setresuid(uid, uid, uid) != 0)
            _exit(127);
        if (geteuid() == 0 || getuid() == 0)
            _exit(127);
    });
    return process;
}

} // namespace mirvo
