#pragma once

#include "data/secure_store_backend.h"
#include "utils/keyed_serializer.h"

#include <QString>

#include <exception>
#include <memory>

namespace mirvo {

// The desktop's credential service when it answers, the encrypted file store when it does not,
// arranged so that a secret written at one start is found at every later one, whichever of the
// two answers then:
// - once anything is kept in the credential service, a small record file says so; from then on
//   a start that cannot reach the service reports it as unavailable instead of answering
//   "absent" (which would make a new installation id and sign the user out);
// - entries the file store holds while the service is in use (written by a start that could
//   not reach it) are the newer ones: a read moves them into the service and removes the file
//   copy;
// - a service that answers but cannot keep a secret (one without a collection to keep it in)
//   while nothing was ever kept there is taken for no service at all: the start uses the file
//   store.
class RoutedSecureStore : public SecureStoreBackend {
public:
    // `keychainAnswered`: whether the service answered when this start asked.
    RoutedSecureStore(std::shared_ptr<SecureStoreBackend> keychain, std::shared_ptr<SecureStoreBackend> file,
        QString recordFile, bool keychainAnswered);

    // "secure_store/keychain_in_use" in the application-support folder.
    static QString defaultRecordFile();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Whether the credential service holds (or may hold) secrets of this installation.
    bool keychainInUse() const;

private:
    QCoro::Task<std::optional<QString>> readNow(QString key);
    QCoro::Task<void> writeNow(QString key, QString value);
    QCoro::Task<void> removeNow(QString key);
    void recordKeychainInUse();
    // After a call to the service failed (`failure` set): true when nothing was ever kept there,
    // and the file store is used from now on; the failure itself otherwise. False without one.
    bool keepsInFileAfter(const std::exception_ptr &failure);

    std::shared_ptr<SecureStoreBackend> m_keychain;
    std::shared_ptr<SecureStoreBackend> m_file;
    QString m_recordFile;
    bool m_keychainAnswers;
    // A migration (read, write, remove) must not interleave with a write of the same key.
    KeyedSerializer m_perKey;
};

} // namespace mirvo
