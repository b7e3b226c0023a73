/*
 * Reads, writes, lists and cleans up files relative to an open folder descriptor, so the work
 * stays in the folder that was opened even if its path is later renamed or replaced. open() walks
 * down from a known root one name at a time and returns the object that owns the descriptor.
 * write() fills a temporary file and commit() renames it over the target, so a reader finds the
 * old content or the new, while append() works in place. removeStaleTemporaries() finds leftovers
 * by the name createTemporary() gives them, so the two must change together.
 */
#include "core/data_folder.h"

#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// O_NOFOLLOW refuses a link in place of a folder, and O_CLOEXEC keeps the descriptor out of
// programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The data folder `path` lies in, and the names below it; a path outside every data folder is
// taken below its own parent.
std::pair<QString, QStringList> rootAndNames(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const AppFolders folders {AppPaths::applicationSupport(), AppPaths::programData(), AppPaths::localAppData(),
        AppPaths::roamingAppData(), AppPaths::temporary()};
    QString root;
    for (const QString &candidate : {folders.applicationSupport, folders.localAppData, folders.roamingAppData,
             folders.programData, folders.temporary}) {
        if (candidate.isEmpty())
            continue;
        const QString folder = QDir::cleanPath(candidate);
        // The added "/" keeps "/data/app2" from counting as inside "/data/app". Where the data
        // folders are nested, the longest match wins.
        if ((clean == folder || clean.startsWith(folder + u'/')) && folder.size() > root.size())
            root = folder;
    }
    if (root.isEmpty())
        root = QFileInfo(clean).absolutePath();
    if (clean == root)
        return {root, {}};
    // Skips the root and its slash: below "/data/app", the path "/data/app/logs/old" gives "logs"
    // and "old".
    return {root, clean.mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts)};
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take only part of the bytes, so the loop goes on from where it stopped. On
        // failure errno is left for the caller.
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// The missing folders of `path` made owner-only, the data folder's own parents included: a new
// user's home often lacks ~/.local/state, and XDG asks for 0700 on what a program makes there.
bool makeOwnerOnlyPath(const QString &path)
{
    QString made;
    for (const QString &part : QFileInfo(path).absoluteFilePath().split(u'/', Qt::SkipEmptyParts)) {
        made += u'/' + part;
        // A folder that already exists is accepted and keeps its permissions; the mode applies
        // only to those created here.
        if (::mkdir(encoded(made).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

std::optional<DataFolder> DataFolder::open(const QString &path, bool create, int *error)
{
    const auto [root, names] = rootAndNames(path);
    const auto fail = [error](int code) -> std::optional<DataFolder> {
        if (error)
            *error = code;
        return std::nullopt;
    };
    if (create && !QFileInfo(root).isDir() && !makeOwnerOnlyPath(root))
        return fail(errno ? errno : EACCES);
    // Links in the root's own path are followed; the refusal of links begins with the names below
    // it.
    int fd = ::open(encoded(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    // At the top of each round fd is the only open descriptor. It is closed once the next level
    // has been tried, so an early return leaks nothing.
    for (const QString &name : names) {
        const QByteArray step = encoded(name);
        int next = ::openat(fd, step.constData(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means that another process made the folder in the meantime; the openat that
            // follows decides whether it is usable.
            if (::mkdirat(fd, step.constData(), S_IRWXU) != 0 && errno != EEXIST) {
                const int code = errno;
                ::close(fd);
                return fail(code);
            }
            next = ::openat(fd, step.constData(), kFolderFlags);
        }
        // Saved before close(), which may overwrite errno.
        const int code = errno;
        ::close(fd);
        if (next < 0)
            return fail(code == ENOTDIR ? ELOOP : code);
        fd = next;
    }
    return DataFolder(fd, QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

DataFolder::~DataFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DataFolder::DataFolder(DataFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{ }

DataFolder &DataFolder::operator=(DataFolder &&other) noexcept
{
    // Without this test, moving an object onto itself would close its own descriptor.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

int DataFolder::createTemporary(const QString &name, mode_t mode, QString *temporaryName) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name only has to be unguessable enough not to meet another writer's; the system's
        // source needs no seeding, as the process's own generator would.
        const QString temp = name + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(QRandomGenerator::system()->generate(), 0, 36);
        const int fd = ::openat(m_fd, encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name that is already taken leads to another attempt; success or any other error
        // ends the loop.
        if (fd >= 0 || errno != EEXIST) {
            // The umask may have removed bits from the mode given to openat; fchmod sets it
            // exactly.
            if (fd >= 0 && ::fchmod(fd, mode) != 0) {
                const int code = errno;
                ::close(fd);
                ::unlinkat(m_fd, encoded(temp).constData(), 0);
                errno = code;
                return -1;
            }
            *temporaryName = temp;
            return fd;
        }
    }
    return -1;
}

// Takes over both the descriptor and the temporary: fd is closed on every path, and a failure
// removes the temporary and leaves the target as it was.
std::optional<FileWriteFailure> DataFolder::commit(int fd, const QString &temporaryName, const QString &name) const
{
    const QByteArray temp = encoded(temporaryName);
    const auto fail = [&](int code) {
        ::unlinkat(m_fd, temp.constData(), 0);
        return FileWriteFailure {code};
    };
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0)
        return fail(errno);
    if (::renameat(m_fd, temp.constData(), m_fd, encoded(name).constData()) != 0)
        return fail(errno);
    // The rename itself is durable only once the folder is.
    ::fsync(m_fd);
    return std::nullopt;
}

std::optional<FileWriteFailure> DataFolder::write(const QString &name, const QByteArray &bytes, mode_t mode) const
{
    QString temp;
    const int fd = createTemporary(name, mode, &temp);
    if (fd < 0)
        return FileWriteFailure {errno};
    if (!writeAll(fd, bytes)) {
        // Kept first, because close() and unlinkat() may change errno.
        const int code = errno;
        ::close(fd);
        ::unlinkat(m_fd, encoded(temp).constData(), 0);
        return FileWriteFailure {code};
    }
    return commit(fd, temp, name);
}

std::optional<QByteArray> DataFolder::read(const QString &name, int *error) const
{
    const int fd = ::openat(m_fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The system's code is passed on, so a caller can tell a missing file (ENOENT) from a
        // failed read (EIO).
        if (error)
            *error = errno;
        return std::nullopt;
    }
    QFile file;
    // QFile closes the descriptor only if this open succeeds; on failure it must be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = EIO;
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() can return the part read before an error, so the bytes count only after this
    // check.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = EIO;
        return std::nullopt;
    }
    return bytes;
}

bool DataFolder::hasFile(const QString &name) const
{
    struct stat info {};
    // The entry itself is examined, so a link does not count, even one to a regular file.
    return ::fstatat(m_fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

QStringList DataFolder::fileNames() const
{
    QStringList names;
    // closedir() also closes the descriptor it was given, so the listing gets a copy and m_fd
    // stays open.
    const int copy = ::dup(m_fd);
    if (copy < 0)
        return names;
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    // The copy shares the folder's position with every earlier listing: start from the top.
    ::rewinddir(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u".." && hasFile(name))
            names << name;
    }
    ::closedir(listing);
    return names;
}

bool DataFolder::createOwnerOnly(const QString &name) const
{
    // Without O_TRUNC an existing file keeps its content; fchmod then narrows permissions it may
    // have had from before.
    const int fd = ::openat(m_fd, encoded(name).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
        S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    const bool narrowed = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return narrowed;
}

int DataFolder::openFile(const QString &name, int flags, mode_t mode) const
{
    // Not blocking: a pipe planted under a log's name must not hold the writer.
    const int fd = ::openat(m_fd, encoded(name).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checks the opened descriptor, not the name, so the answer holds for the very file the caller
    // will use.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool DataFolder::append(const QString &name, const QByteArray &bytes) const
{
    const int fd = openFile(name, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return false;
    // Permissions are narrowed before any byte is written. A failure midway leaves the part
    // already appended.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes);
    ::close(fd);
    return written;
}

std::optional<qint64> DataFolder::fileSize(const QString &name) const
{
    struct stat info {};
    if (::fstatat(m_fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return qint64(info.st_size);
}

bool DataFolder::remove(const QString &name) const
{
    // A file that is already absent counts as removed; errno is read only when unlinkat has
    // failed.
    return ::unlinkat(m_fd, encoded(name).constData(), 0) == 0 || errno == ENOENT;
}

bool DataFolder::rename(const QString &from, const QString &to) const
{
    // An existing `to` is replaced in one step.
    return ::renameat(m_fd, encoded(from).constData(), m_fd, encoded(to).constData()) == 0;
}

bool DataFolder::link(const QString &from, const QString &to) const
{
    // Unlike rename(), this fails when `to` already exists, and `from` remains.
    return ::linkat(m_fd, encoded(from).constData(), m_fd, encoded(to).constData(), 0) == 0;
}

namespace {

// The writer's process id in a temporary's name "<name>.tmp-<pid>-<base-36 number>", as
// createTemporary makes it; nothing for any other name.
std::optional<pid_t> temporaryWriter(const QString &name)
{
    // Seven characters hold any 32-bit number in base 36. "app.log.tmp-4242-1x9k" yields 4242.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.tmp-([1-9][0-9]{0,9})-[0-9a-z]{1,7}$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong pid = match.captured(1).toLongLong(&ok);
    // Ten digits can exceed pid_t, as 9999999999 does; such a name is not taken for a temporary.
    if (!ok || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

// No process of that id runs: its writes can never be finished. A process that runs, or one
// this process may not signal (another user's), may still be writing.
bool writerGone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists.
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

int removeStaleTemporariesIn(int folder, int depth)
{
    // A description of its own: a listing through a copy of `folder` would share its position.
    const int copy = ::openat(folder, ".", kFolderFlags);
    if (copy < 0)
        return 0;
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // With depth 0 only this folder is searched, with 1 its direct subfolders too.
            if (depth <= 0)
                continue;
            // Opened without following links, so a folder swapped for a link since the check above
            // is skipped.
            const int below = ::openat(folder, name, kFolderFlags);
            if (below < 0)
                continue;
            removed += removeStaleTemporariesIn(below, depth - 1);
            ::close(below);
            continue;
        }
        // Only the program's own temporaries, and only files: a link of that name is left alone
        // (removing it would follow nothing, but it is not ours to judge).
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const auto writer = temporaryWriter(QFile::decodeName(name));
        if (writer && writerGone(*writer) && ::unlinkat(folder, name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

} // namespace

int DataFolder::removeStaleTemporaries(int depth) const
{
    return removeStaleTemporariesIn(m_fd, depth);
}

bool DataFolder::restrictToOwner() const
{
    // Acts on the open folder itself and sets 0700, whatever permissions it had.
    return ::fchmod(m_fd, S_IRWXU) == 0;
}

} // namespace mirvo
