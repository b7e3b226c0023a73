#pragma once

// The secure credential store behind MirvoSecureStorage: texts under keys, kept where no other
// user and no plain settings file can read them. Backends report their failures as
// SecureStorePlatformError; one whose `unavailable` flag is set means the store could not be
// reached at all (no service, a time-out), which callers may wait out and retry once.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace mirvo {

class SecureStorePlatformError : public AppError {
public:
    SecureStorePlatformError(
        QString code, std::optional<QString> message = std::nullopt, QVariant details = {}, bool unavailable = false);

    const QString &code() const { return m_code; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QVariant &details() const { return m_details; }
    // Set by backends that know the store itself could not be reached.
    bool unavailable() const { return m_unavailable; }

private:
    QString m_code;
    std::optional<QString> m_errorMessage;
    QVariant m_details;
    bool m_unavailable;
};

class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    // Nothing when the key is absent.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting an absent key succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace mirvo
