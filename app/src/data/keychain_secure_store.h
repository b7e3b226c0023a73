#pragma once

#include "data/secure_store_backend.h"

#include <chrono>

namespace mirvo {

// The desktop's Secret Service through QtKeychain. A call that gets no answer in time (a hung
// service, a locked keyring waiting for a password window) counts as unavailable, as does a
// desktop without any usable service.
class KeychainSecureStore : public SecureStoreBackend {
public:
    explicit KeychainSecureStore(
        QString service = QStringLiteral("MirvoVPN"), std::chrono::milliseconds callTimeout = std::chrono::seconds(2));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Whether a service answers at all: a read of an unused key that completes in time,
    // found or not.
    QCoro::Task<bool> probe();

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace mirvo
