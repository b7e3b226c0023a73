#pragma once

#include <QCoroTask>
#include <QString>

namespace mirvo {

// The installation id: a random UUID made once per installation and kept in the secure store,
// sent as the hardware id of every request and written into support bundles.
class AppDeviceId {
public:
    static const QString kStorageKey; // "mirvo_app_installation_uuid"
    static const QString kZeroId; // "00000000-0000-4000-8000-000000000000"

    // Loads the stored id (trimmed), or makes, stores and keeps a new one. Store errors reach
    // the caller and leave the id unloaded.
    static QCoro::Task<void> ensureInitialized();
    // The loaded id, or the zero id before one is loaded.
    static QString hwid();
    // Deletes the stored id, then forgets the loaded one.
    static QCoro::Task<void> wipeInstallId();

    // A lower-case version 4 UUID from the system's secure random source.
    static QString createId();

    // Forgets the loaded id without touching the store, as a new process would start; tests.
    static void forgetLoadedId();
};

} // namespace mirvo
