#pragma once

#include "core/data_folder.h"
#include "data/secure_store_backend.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace mirvo {

// The secure store where no credential service is reachable (a headless machine, a root
// session): one owner-only file encrypted with AES-256-GCM under a random key that lives in a
// second owner-only file, both in an owner-only folder, created on first use. Secrets are
// never written in the clear, and never to the settings store.
class EncryptedFileSecureStore : public SecureStoreBackend {
public:
    // Without a folder, the store follows the application-support folder ("secure_store" in
    // it), asked anew at every call.
    explicit EncryptedFileSecureStore(QString folder = {});

    static QString defaultFolder();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QString dataFile() const;
    QString keyFile() const;

private:
    using Entries = std::map<QString, QString>;
    // Every step below acts on the store's folder as it was opened, never through a link.
    QByteArray loadOrCreateKey(const DataFolder &dir) const;
    QByteArray createKey(const DataFolder &dir) const;
    // Replaces `key` with a new one when the secrets do not open with it.
    Entries load(const DataFolder &dir, QByteArray &key) const;
    void setAside(const DataFolder &dir, const QString &why) const;
    void save(const DataFolder &dir, const QByteArray &key, const Entries &entries) const;
    // The store's folder; for writing made when missing and made owner-only. Unavailable when
    // it cannot be opened (a link in its place) or, for writing, narrowed.
    DataFolder openFolder(bool forWriting) const;

    QString folder() const;

    QString m_folder;
};

} // namespace mirvo
