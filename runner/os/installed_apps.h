#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

struct InstalledApp {
    QString name;
    QString path; // the executable's final path, links resolved
    QByteArray icon; // PNG, empty when there is none
};

// Where the scan looks, in order of precedence: the user's folders before the system's.
struct InstalledAppsSources {
    // Folders holding .desktop files (searched recursively); the first one is the user's.
    QStringList applicationFolders;
    // Data folders whose "icons/hicolor" and "pixmaps" hold the named icons.
    QStringList iconBaseFolders;
    // Where an Exec program given by name is looked up.
    QStringList executableSearchPath;

    // The user's and the system's XDG folders and the standard search path.
    static InstalledAppsSources system();
};

// The applications of the desktop's menus: each .desktop entry of type Application that is
// neither hidden nor kept out of menus, whose program resolves to a local executable file;
// every executable once, named by the first entry that found it. Icons are PNG files of the
// icon theme or an absolute PNG path, scaled to at most 48 pixels.
QList<InstalledApp> scanInstalledApps(const InstalledAppsSources &sources);

// One desktop entry as the scan reads it.
struct DesktopEntry {
    QString type;
    QString name;
    QString exec;
    QString icon;
    bool hidden = false;
    bool noDisplay = false;
};
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &text);

// The program an Exec value starts: its first word, or the first word after env(1) and its
// variable assignments.
QString execProgram(const QString &exec);

// True for a regular executable file on a local file system (not NFS, SMB, SSHFS and the like).
bool isLocalExecutable(const QString &path);

} // namespace mirvo
