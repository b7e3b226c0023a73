#pragma once

// A secret store that answers from memory and fails as scripted: the next calls one by one, or
// every call from some point on (a keyring that is locked and whose prompt was cancelled).

#include "data/secure_store_backend.h"

#include <QStringList>

#include <deque>
#include <map>
#include <optional>

namespace mirvo::test {

class ScriptedBackend : public SecureStoreBackend {
public:
    std::map<QString, QString> values;
    std::deque<std::optional<SecureStorePlatformError>> script; // one entry per call; nothing = succeed
    std::optional<SecureStorePlatformError> always; // every call once the script is used up
    QStringList calls;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        next(QStringLiteral("read ") + key);
        const auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        next(QStringLiteral("write ") + key);
        values[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        next(QStringLiteral("delete ") + key);
        values.erase(key);
        co_return;
    }

private:
    void next(const QString &call)
    {
        calls << call;
        if (script.empty()) {
            if (always)
                throw *always;
            return;
        }
        std::optional<SecureStorePlatformError> error = script.front();
        script.pop_front();
        if (error)
            throw *error;
    }
};

// What a locked keychain answers.
inline SecureStorePlatformError keychainLocked()
{
    return {QStringLiteral("Unexpected"), QStringLiteral("locked"), -25308};
}

} // namespace mirvo::test
