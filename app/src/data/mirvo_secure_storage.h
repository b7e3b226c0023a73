#pragma once

// The program's only way into the secure credential store. A store that is temporarily
// unavailable gets one wait and one retry; failing that, SecureStorageUnavailable.

#include "core/errors.h"
#include "data/secure_store_backend.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace mirvo {

// Text: "SecureStorageUnavailable(" + the cause's text + ")".
class SecureStorageUnavailable : public AppError {
public:
    explicit SecureStorageUnavailable(std::exception_ptr cause);
    const std::exception_ptr &cause() const { return m_cause; }
    const QString &causeText() const { return m_causeText; }

private:
    std::exception_ptr m_cause;
    QString m_causeText;
};

// Says when the store answered a read: whoever reported it unavailable (a keyring still locked
// at start-up) can take that back once it is unlocked. Writes and removals do not count: while
// the credential service is locked they may be answered by the encrypted file store, which holds
// none of the secrets kept in the service.
class SecureStorageAnswers : public QObject {
    Q_OBJECT
public:
    static SecureStorageAnswers &instance();
signals:
    void answered();
private:
    SecureStorageAnswers() = default;
};

class MirvoSecureStorage {
public:
    MirvoSecureStorage() = delete;

    // Nothing when the key is absent.
    static QCoro::Task<std::optional<QString>> read(QString key);
    static QCoro::Task<void> write(QString key, QString value);
    // Removes the key (absent is fine) and then its legacy settings entry "mirvo_secure_<key>".
    // An unavailable store fails at once: no wait, no retry. (`delete` is taken by C++.)
    static QCoro::Task<void> delete_(QString key);

    // Whether a store error means "not reachable right now".
    static bool isUnavailability(const SecureStorePlatformError &error);

    // The backend every call uses. Unless set, the first call asks whether the Secret Service
    // answers and routes between it and the encrypted file store (RoutedSecureStore).
    static void setBackend(std::shared_ptr<SecureStoreBackend> backend);
    static void resetBackend();
};

} // namespace mirvo
