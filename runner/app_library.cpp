#include "runner/app_library.h"

#include <QFileInfo>

namespace mirvo {

bool AppLibrary::load(const QString &path)
{
    entry_ = nullptr;
    prepare_ = nullptr;
    // QLibrary's own message for a missing file names the last variant it tried, not the file.
    if (!QFileInfo(path).isFile()) {
        error_ = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    library_.setFileName(path);
    if (!library_.load()) {
        error_ = library_.errorString();
        return false;
    }
    entry_ = reinterpret_cast<AppEntryFunction>(library_.resolve(kAppEntryName));
    if (!entry_) {
        error_ = QStringLiteral("%1 has no entry function %2").arg(path, QLatin1String(kAppEntryName));
        return false;
    }
    prepare_ = reinterpret_cast<AppPrepareFunction>(library_.resolve(kAppPrepareName));
    error_.clear();
    return true;
}

} // namespace mirvo
