#pragma once

// The program's own folders hold credentials and the files the core reads: a symbolic link
// planted in them must never redirect a write, a rename, a permission change or a removal.
// Every such step goes through a DataFolder. The folders below the data folder a path lies in
// (one of AppPaths' folders, trusted as the user set it up) are opened one at a time, each with
// O_NOFOLLOW relative to the one above, and the last step acts on the held folder descriptor:
// a link at any step is refused, never followed.

#include "core/atomic_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace mirvo {

class DataFolder {
public:
    // The folder at `path`; missing folders are made owner-only (0700) when `create`. Nothing,
    // with the errno in `error`, when a folder on the way is a link (ELOOP) or cannot be opened.
    static std::optional<DataFolder> open(const QString &path, bool create, int *error = nullptr);

    ~DataFolder();
    DataFolder(DataFolder &&other) noexcept;
    DataFolder &operator=(DataFolder &&other) noexcept;
    DataFolder(const DataFolder &) = delete;
    DataFolder &operator=(const DataFolder &) = delete;

    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }

    // A new file beside `name` (created with `mode`, so a secret is never readable by others),
    // flushed to disk and renamed over `name`: a reader finds the old content or the new one.
    // A link at `name` is replaced, never followed.
    std::optional<FileWriteFailure> write(const QString &name, const QByteArray &bytes, mode_t mode) const;
    // A new file that `commit` renames over `name`, for callers that write in pieces.
    int createTemporary(const QString &name, mode_t mode, QString *temporaryName) const;
    std::optional<FileWriteFailure> commit(int fd, const QString &temporaryName, const QString &name) const;

    // The whole file; nothing (errno in `error`, ELOOP for a link) when it cannot be read.
    std::optional<QByteArray> read(const QString &name, int *error = nullptr) const;
    // A plain file (not a link, not a folder) of that name is there.
    bool hasFile(const QString &name) const;
    // The names of the plain files in the folder.
    QStringList fileNames() const;

    // An owner-only (0600) plain file of that name, made empty when missing; false for a link.
    bool createOwnerOnly(const QString &name) const;
    // `bytes` added at the end of the plain file of that name, made owner-only (0600) whether it
    // was just made or was already there; false for a link or anything but a plain file.
    bool append(const QString &name, const QByteArray &bytes) const;
    // The size of the plain file of that name; nothing for a link, a folder or a missing file.
    std::optional<qint64> fileSize(const QString &name) const;
    // A descriptor of the plain file of that name opened with `flags` (and `mode` when made),
    // never through a link; -1 with errno set (ELOOP for a link, EINVAL for no plain file).
    int openFile(const QString &name, int flags, mode_t mode = S_IRUSR | S_IWUSR) const;
    // The entry itself (a link goes as a link); true when it is gone, or was never there.
    bool remove(const QString &name) const;
    // Renames within the folder; a link at `to` is replaced, at `from` moved as a link.
    bool rename(const QString &from, const QString &to) const;
    // A second name for `from`, failing (EEXIST) when `to` exists; false with errno set.
    bool link(const QString &from, const QString &to) const;
    // Removes the temporaries (createTemporary's files) left by writers that no longer run, a
    // kill or a crash in the middle of a save, in this folder and `depth` levels of folders
    // below it; folders are entered only as folders, never through a link. Answers how many
    // files went.
    int removeStaleTemporaries(int depth = 2) const;
    // The folder itself becomes owner-only (0700).
    bool restrictToOwner() const;

private:
    DataFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) { }

    int m_fd = -1;
    QString m_path;
};

} // namespace mirvo
