#include "data/routed_secure_store.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace mirvo {

RoutedSecureStore::RoutedSecureStore(std::shared_ptr<SecureStoreBackend> keychain,
    std::shared_ptr<SecureStoreBackend> file, QString recordFile, bool keychainAnswered)
    : m_keychain(std::move(keychain)), m_file(std::move(file)), m_recordFile(std::move(recordFile)),
      m_keychainAnswers(keychainAnswered)
{ }

QString RoutedSecureStore::defaultRecordFile()
{
    return AppPaths::supportFile(QStringLiteral("secure_store/keychain_in_use"));
}

bool RoutedSecureStore::keychainInUse() const
{
    return m_keychainAnswers || QFileInfo::exists(m_recordFile);
}

void RoutedSecureStore::recordKeychainInUse()
{
    if (QFileInfo::exists(m_recordFile))
        return;
    const QString folder = QFileInfo(m_recordFile).absolutePath();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    // Without the record a later start that cannot reach the service would take "absent" for
    // the truth, so a failure here fails the write.
    if (const auto failure = writeFileAtomically(m_recordFile, QByteArrayLiteral("1\n"), S_IRUSR | S_IWUSR))
        throw SecureStorePlatformError(QStringLiteral("io"),
            QStringLiteral("secure store: ") + describeWriteFailure(*failure, QFileInfo(m_recordFile).fileName()));
}

QCoro::Task<std::optional<QString>> RoutedSecureStore::read(QString key)
{
    return m_perKey.run<std::optional<QString>>(key, [this, key] { return readNow(key); });
}

QCoro::Task<void> RoutedSecureStore::write(QString key, QString value)
{
    return m_perKey.run<void>(key, [this, key, value] { return writeNow(key, value); });
}

QCoro::Task<void> RoutedSecureStore::remove(QString key)
{
    return m_perKey.run<void>(key, [this, key] { return removeNow(key); });
}

QCoro::Task<std::optional<QString>> RoutedSecureStore::readNow(QString key)
{
    const std::optional<QString> local = co_await m_file->read(key);
    if (!keychainInUse())
        co_return local;
    if (local) {
        if (!m_keychainAnswers)
            co_return local;
        // Written while the service could not be reached: it is newer than any copy there.
        co_await m_keychain->write(key, *local);
        recordKeychainInUse();
        co_await m_file->remove(key);
        qInfo().noquote() << "secure storage: moved" << key << "into the credential service";
        co_return local;
    }
    // Fails as unavailable while the service that holds the secrets does not answer.
    std::optional<QString> value = co_await m_keychain->read(key);
    m_keychainAnswers = true;
    co_return value;
}

QCoro::Task<void> RoutedSecureStore::writeNow(QString key, QString value)
{
    if (!m_keychainAnswers) {
        // Moved into the service by the first read of a start that reaches it.
        co_await m_file->write(key, value);
        co_return;
    }
    co_await m_keychain->write(key, value);
    recordKeychainInUse();
    co_await m_file->remove(key);
}

QCoro::Task<void> RoutedSecureStore::removeNow(QString key)
{
    // The service first: a copy left there would come back once the file copy is gone.
    if (keychainInUse()) {
        co_await m_keychain->remove(key);
        m_keychainAnswers = true;
    }
    co_await m_file->remove(key);
}

} // namespace mirvo
