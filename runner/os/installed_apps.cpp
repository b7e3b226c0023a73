/*
 * Builds the list of installed applications, with names, real program paths and small PNG icons,
 * from the desktop files in a set of folders. The scan visits the folders in order and shares one
 * Accumulator, so an earlier folder wins over a later one, both for a desktop file id and for a
 * program. Each file is parsed, its command reduced to a program, and that program checked to be
 * an executable on a local file system. Icons are looked up only after all folders are done, so no
 * picture is decoded for an entry that was dropped.
 */
#include "runner/os/installed_apps.h"

#include "runner/os/desktop_entry.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>
#include <sys/statfs.h>

namespace mirvo {

namespace {

// Limits in bytes for the files read and for the encoded icon; kIconSize is in pixels. An
// oversized desktop file is skipped, while an oversized icon only leaves its application without a
// picture.
constexpr qint64 kMaxDesktopFileSize = 256 * 1024;
constexpr qint64 kMaxIconFileSize = 4 * 1024 * 1024;
constexpr qsizetype kMaxIconPngSize = 262144;
constexpr int kIconSize = 48;
// Theme sizes tried for a named icon, nearest to the size used first.
constexpr const char *kIconSizes[] = {"48x48", "64x64", "32x32", "96x96", "128x128", "256x256", "24x24", "512x512",
    "22x22", "16x16"};

// statfs magic numbers of network and user-space file systems.
constexpr unsigned long kRemoteFileSystems[] = {
    0x6969, // NFS
    0x517B, // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x65735546, // FUSE (SSHFS and others)
    0x01021997, // 9P
    0x5346414F, // AFS
    0x00C36400, // Ceph
    0x73757245, // Coda
};

// State carried across all folders of one scan. apps and iconNames run in parallel: entry i of one
// belongs to entry i of the other, so both must be appended to together. paths and desktopIds
// record what has been taken already.
struct Accumulator {
    QList<InstalledApp> apps;
    QStringList iconNames;
    QSet<QString> paths;
    QSet<QString> desktopIds;
};

// Refuses a file over the limit before reading it, since a cut desktop file or picture would be of
// no use.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    return file.readAll();
}

// Absolute paths pass unchecked, as the caller tests them. A relative path with a slash is refused
// because it would depend on the working folder. findExecutable falls back to PATH when the search
// list is empty, so callers should give a filled one.
QString resolveProgram(const QString &program, const QStringList &searchPath)
{
    if (program.isEmpty())
        return {};
    if (program.startsWith(u'/'))
        return program;
    if (program.contains(u'/'))
        return {};
    return QStandardPaths::findExecutable(program, searchPath);
}

void addCandidate(Accumulator &found, const DesktopEntry &entry, const QStringList &searchPath)
{
    const QString program = resolveProgram(execProgram(entry.exec), searchPath);
    if (program.isEmpty() || !isLocalExecutable(program))
        return;
    // The canonical path is the key for duplicates: if /usr/bin/app links to /opt/app/app, entries
    // naming either one give a single application, with the name and icon of the first.
    const QString finalPath = QFileInfo(program).canonicalFilePath();
    if (finalPath.isEmpty() || !isLocalExecutable(finalPath) || found.paths.contains(finalPath))
        return;
    found.paths.insert(finalPath);
    // Without a Name the file name up to its last dot is used.
    const QString name = entry.name.isEmpty() ? QFileInfo(finalPath).completeBaseName() : entry.name;
    found.apps.append({name, finalPath, {}});
    found.iconNames.append(entry.icon);
}

void scanFolder(Accumulator &found, const QString &givenFolder, const QStringList &searchPath)
{
    // cleanPath drops a trailing slash, which the id below relies on when it skips the folder's
    // length plus one separator.
    const QString folder = QDir::cleanPath(givenFolder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden,
        QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        const QString path = it.next();
        // Links are passed over (the iterator does not descend into linked folders either): the
        // scan stays inside the folders it was given.
        if (!it.fileInfo().isSymLink())
            files.append(path);
    }
    // The iterator promises no order; sorting makes it repeatable which of two entries for the
    // same program is kept.
    files.sort();
    for (const QString &path : std::as_const(files)) {
        // The desktop file id: its path below the folder, with '/' read as '-'.
        const QString id = path.mid(folder.size() + 1).replace(u'/', u'-');
        // Below /usr/share/applications, kde/app.desktop has the id kde-app.desktop. The id is
        // recorded before the file is read, so even an unreadable file hides its namesakes in
        // later folders.
        if (found.desktopIds.contains(id))
            continue;
        found.desktopIds.insert(id);
        const std::optional<QByteArray> text = readSmallFile(path, kMaxDesktopFileSize);
        if (!text)
            continue;
        const std::optional<DesktopEntry> entry = parseDesktopEntry(*text);
        // A hidden entry also hides the same id in the folders that follow.
        if (!entry || entry->hidden || entry->noDisplay || entry->type != QStringLiteral("Application"))
            continue;
        addCandidate(found, *entry, searchPath);
    }
}

// Looks for PNG files only; an icon that exists just as SVG gives an empty path. Among themes only
// hicolor is searched, then the pixmaps folders.
QString findIconFile(const QString &icon, const QStringList &baseFolders)
{
    if (icon.isEmpty())
        return {};
    if (icon.startsWith(u'/'))
        return icon.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) && QFileInfo(icon).isFile() ? icon : QString();
    if (icon.contains(u'/'))
        return {};
    const QString fileName = icon.endsWith(QStringLiteral(".png")) ? icon : icon + QStringLiteral(".png");
    // Size is the outer loop, so a better size beats an earlier folder: a 48x48 icon in the last
    // folder is chosen over a 64x64 one in the first.
    for (const char *size : kIconSizes) {
        for (const QString &base : baseFolders) {
            const QString path = base + QStringLiteral("/icons/hicolor/") + QLatin1String(size) + QStringLiteral("/apps/") + fileName;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    for (const QString &base : baseFolders) {
        const QString path = base + QStringLiteral("/pixmaps/") + fileName;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QByteArray iconPng(const QString &path)
{
    const std::optional<QByteArray> data = readSmallFile(path, kMaxIconFileSize);
    if (!data)
        return {};
    QImage image;
    if (!image.loadFromData(*data, "PNG") || image.isNull())
        return {};
    // Larger pictures shrink with their proportions kept, so 96x48 becomes 48x24; smaller ones are
    // not enlarged.
    if (image.width() > kIconSize || image.height() > kIconSize)
        image = image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty() || png.size() > kMaxIconPngSize)
        return {};
    return png;
}

QStringList withSuffix(const QStringList &folders, const QString &suffix)
{
    QStringList result;
    for (const QString &folder : folders)
        result.append(folder + suffix);
    return result;
}

} // namespace

// The user's own data folder comes first, so its entries override the system's. An unset or empty
// XDG_DATA_DIRS gives the two standard folders. Programs are searched in a fixed list rather than
// in PATH, so the result does not vary with the environment the program was started from.
InstalledAppsSources InstalledAppsSources::system()
{
    QStringList dataFolders {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    const QString systemDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    const QStringList dirs = systemDirs.isEmpty() ? QStringList {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}
                                                  : systemDirs.split(u':', Qt::SkipEmptyParts);
    for (const QString &dir : dirs) {
        if (!dataFolders.contains(dir))
            dataFolders.append(dir);
    }
    InstalledAppsSources sources;
    sources.applicationFolders = withSuffix(dataFolders, QStringLiteral("/applications"));
    sources.iconBaseFolders = dataFolders;
    sources.executableSearchPath = {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"), QStringLiteral("/bin"),
        QStringLiteral("/usr/games"), QStringLiteral("/usr/local/games"), QStringLiteral("/snap/bin")};
    return sources;
}

QList<InstalledApp> scanInstalledApps(const InstalledAppsSources &sources)
{
    Accumulator found;
    for (const QString &folder : sources.applicationFolders)
        scanFolder(found, folder, sources.executableSearchPath);
    // A failed lookup or decode leaves the icon empty and the application stays in the list.
    for (qsizetype i = 0; i < found.apps.size(); ++i)
        found.apps[i].icon = iconPng(findIconFile(found.iconNames[i], sources.iconBaseFolders));
    return found.apps;
}

// Missing keys become empty strings, so an entry without Type is later passed over by scanFolder.
// Name is the unlocalised one, as translations are stored under keys of their own.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &text)
{
    const std::optional<DesktopEntryGroup> group = readDesktopEntryGroup(text);
    if (!group)
        return std::nullopt;
    return DesktopEntry {.type = group->value(QStringLiteral("Type")),
        .name = group->value(QStringLiteral("Name")),
        .exec = group->value(QStringLiteral("Exec")),
        .icon = group->value(QStringLiteral("Icon")),
        .hidden = group->value(QStringLiteral("Hidden")) == QStringLiteral("true"),
        .noDisplay = group->value(QStringLiteral("NoDisplay")) == QStringLiteral("true")};
}

// Steps over a leading env with its assignments and options: env LANG=C /usr/bin/app %U gives
// /usr/bin/app. An empty result, for a broken quote or env alone, makes the caller drop the entry.
QString execProgram(const QString &exec)
{
    const std::optional<QStringList> argv = splitExecValue(exec);
    if (!argv || argv->isEmpty())
        return {};
    qsizetype i = 0;
    if (QFileInfo(argv->at(0)).fileName() == QStringLiteral("env")) {
        i = 1;
        while (i < argv->size() && (argv->at(i).contains(u'=') || argv->at(i).startsWith(u'-')))
            ++i;
    }
    return i < argv->size() ? argv->at(i) : QString();
}

// stat follows links, so the target is what gets judged; one execute bit of any class is enough.
// When either system call fails the answer is false.
bool isLocalExecutable(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (path.isEmpty() || ::stat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || (info.st_mode & 0111) == 0)
        return false;
    struct statfs fs {};
    if (::statfs(encoded.constData(), &fs) != 0)
        return false;
    // f_type is a signed type whose width depends on the platform. Keeping the low 32 bits lets a
    // value such as 0xFF534D42 match even after sign extension.
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    return std::none_of(std::begin(kRemoteFileSystems), std::end(kRemoteFileSystems),
        [type](unsigned long remote) { return remote == type; });
}

} // namespace mirvo
