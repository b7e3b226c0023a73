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
    // "ProgramData" from the environment when set, else /var/lib.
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

} // namespace mirvo
