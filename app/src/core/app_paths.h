#pragma once

#include <QString>

namespace mirvo {

// Where the program keeps its files. Every folder is asked here, so tests can point them all at
// a temporary folder. Folders are returned as absolute paths; none is created by asking.
struct AppFolders {
    QString applicationSupport; // the per-user application-support folder
    QString programData; // the machine-wide program-data folder
    QString localAppData; // per-user, this machine only
    QString roamingAppData; // per-user, follows the user
    QString temporary;
};

class AppPaths {
public:
    // The per-user application-support folder (files such as the subscription cache).
    static QString applicationSupport();
    // "ProgramData" from the environment when set, else /var/lib for root and the XDG state
    // folder (~/.local/state) for anyone else.
    static QString programData();
    static QString localAppData();
    static QString roamingAppData();
    static QString temporary();

    // The application-support folder joined with a file name.
    static QString supportFile(const QString &fileName);

    // The real folders of this machine and user.
    static AppFolders systemFolders();

    // Replaces every answer above until reset; for tests.
    static void overrideFolders(const AppFolders &folders);
    static void resetOverride();
};

// Files of the application-support folder that hold credentials (subscription tokens, server
// ids, panel answers) are kept from other users of the machine, and clean-up never reaches
// through a symbolic link planted in a data folder.

// Creates `folder` with its missing parents and narrows `folder` itself to its owner (0700).
// False when it cannot be created or narrowed.
bool makeOwnerOnlyFolder(const QString &folder);

// Removes `relative` (a path of one or more names below `base`) with everything in it, without
// following links: a link in its place is removed itself, links inside it are removed as links,
// and nothing is removed when a folder on the way from `base` is a link. False when something
// could not be removed or was left because of a link on the way.
bool removeBelowWithoutFollowingLinks(const QString &base, const QString &relative);

} // namespace mirvo
