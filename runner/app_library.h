#pragma once

#include "engine/app_entry.h"

#include <QLibrary>
#include <QString>

namespace mirvo {

// The app library as the runner loads it: the shared library, its entry function and the
// preparation before the window, which it may lack.
// It is never unloaded: the QML types and code it registers live as long as the process.
class AppLibrary {
public:
    // False when the file cannot be loaded or lacks the entry; errorString() says which.
    bool load(const QString &path);

    AppEntryFunction entry() const { return entry_; }
    AppPrepareFunction prepare() const { return prepare_; }
    const QString &errorString() const { return error_; }

private:
    QLibrary library_;
    AppEntryFunction entry_ = nullptr;
    AppPrepareFunction prepare_ = nullptr;
    QString error_;
};

} // namespace mirvo
