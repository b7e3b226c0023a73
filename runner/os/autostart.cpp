/*
 * Writes, removes, inspects and refreshes the desktop file that launches the program at login.
 * Nothing is cached: the file is read again for each question, so a user's edits count at once.
 * Going out, the command is quoted and then escaped as a desktop value; coming back, the two steps
 * are undone in reverse, so readAutostartEntry can take apart what autostartEntryText wrote.
 */
#include "runner/os/autostart.h"

#include "runner/os/desktop_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace mirvo {

namespace {

// The delay runs in a shell that receives the program's path as $0, so the path is never part of
// the script itself.
constexpr char kDelayScript[] = "sleep 10; exec \"$0\" --autostart";
constexpr char kShell[] = "/bin/sh";
// Read limit: an autostart entry is a few hundred bytes.
constexpr qint64 kMaxEntrySize = 64 * 1024;

// A longer file is cut at the limit, not refused. None means the file could not be opened, which
// the callers treat as no entry.
std::optional<QByteArray> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kMaxEntrySize);
}

} // namespace

// The fallback path comes from QCoreApplication, whose instance must exist by then. An empty entry
// path is accepted here and makes the later operations give up.
AutostartEntry::AutostartEntry(QString entryPath, QString executable)
    : path_(std::move(entryPath))
    , executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
{
}

QString AutostartEntry::defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/autostart/") + QLatin1String(kFileName);
}

bool AutostartEntry::registerEntry() const
{
    if (executable_.isEmpty() || !QFileInfo(executable_).isAbsolute() || path_.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path_).path()))
        return false;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The write needs no check of its own: QSaveFile remembers a failed write, commit() then
    // returns false and an earlier entry stays as it was.
    file.write(autostartEntryText(executable_));
    return file.commit();
}

bool AutostartEntry::unregister() const
{
    if (path_.isEmpty())
        return false;
    QFile file(path_);
    // exists() follows links, so a dangling link counts as missing; the isSymLink() test lets such
    // a link be removed too.
    if (!QFileInfo(path_).exists() && !QFileInfo(path_).isSymLink())
        return true;
    return file.remove();
}

bool AutostartEntry::isRegistered() const
{
    if (path_.isEmpty())
        return false;
    const std::optional<QByteArray> text = readEntry(path_);
    return text && readAutostartEntry(*text).enabled;
}

void AutostartEntry::migrateOnInit() const
{
    if (executable_.isEmpty() || path_.isEmpty())
        return;
    const std::optional<QByteArray> text = readEntry(path_);
    if (!text)
        return;
    const AutostartEntryInfo info = readAutostartEntry(*text);
    // An entry without a command counts as matching, as one the program cannot judge.
    if (!info.enabled || !info.program || *info.program == executable_)
        return;
    registerEntry();
}

QByteArray autostartEntryText(const QString &executable)
{
    // Quoting must come before escapeDesktopValue, because a reader undoes the escapes first. The
    // script's "$0" becomes \"\$0\" by quoting and \\"\\$0\\" in the file.
    const QString exec = QStringList {quoteExecArgument(QLatin1String(kShell)), quoteExecArgument(QStringLiteral("-c")),
        quoteExecArgument(QLatin1String(kDelayScript)), quoteExecArgument(executable)}
                             .join(u' ');
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=MirvoVPN Autostart\n");
    text += QStringLiteral("Comment=Starts MirvoVPN when you log in.\n");
    text += QStringLiteral("Exec=") + escapeDesktopValue(exec) + u'\n';
    text += QStringLiteral("Path=") + escapeDesktopValue(QFileInfo(executable).path()) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

AutostartEntryInfo readAutostartEntry(const QByteArray &text)
{
    AutostartEntryInfo info;
    const std::optional<DesktopEntryGroup> group = readDesktopEntryGroup(text);
    if (!group)
        return info;
    // A missing key reads as an empty string, so an entry with neither key is enabled.
    info.enabled = group->value(QStringLiteral("Hidden")) != QStringLiteral("true")
        && group->value(QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
    // Our own line splits into /bin/sh, -c, the script and the program, which puts the program at
    // index 3.
    const std::optional<QStringList> argv = splitExecValue(group->value(QStringLiteral("Exec")));
    if (!argv || argv->isEmpty())
        return info;
    // Our own form hands the program to the delaying shell; a hand-written entry starts it
    // directly.
    if (argv->size() >= 4 && argv->at(1) == QStringLiteral("-c"))
        info.program = argv->at(3);
    else
        info.program = argv->first();
    return info;
}

} // namespace mirvo
