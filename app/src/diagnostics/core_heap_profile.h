#pragma once

// The core's heap profiles in the logs folder: the newest snapshot and the one before it.

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace mirvo {

class CoreHeapProfile {
public:
    static const QString kFileName; // "mirvo_heap_profile.txt"
    static const QString kPrevFileName; // "mirvo_heap_profile_prev.txt"
    // At most this many bytes of each profile go into a support bundle.
    static constexpr qint64 kBundleLimit = 2097152;

    // Nothing when the logs folder is unknown.
    static QCoro::Task<std::optional<QString>> file();
    static QCoro::Task<std::optional<QString>> prevFile();
    // Moves the current profile over the previous one and answers the current path, now free
    // for the new snapshot; nothing when the logs folder is unknown. Errors are ignored.
    static QCoro::Task<std::optional<QString>> rotateForNewSnapshot();
    // (entry name, text) of the current and then the previous profile, those that exist and can
    // be read; each byte is one character, cut at kBundleLimit with a note of the full size.
    static QCoro::Task<QList<QPair<QString, QString>>> readForBundle();
};

} // namespace mirvo
