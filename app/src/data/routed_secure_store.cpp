#include "data/routed_secure_store.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace mirvo {

namespace {

// The call's failure (a task cannot carry a bare exception_ptr), caught here so that the caller
// decides with a wait outside any handler.
struct CallFailure {
    std::exception_ptr error;
};

QCoro::Task<CallFailure> failureOf(QCoro::Task<void> call)
{
    CallFailure failure;
    try {
        co_await std::move(call);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

} // namespace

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

bool RoutedSecureStore::keepsInFileAfter(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SecureStorePlatformError &e) {
        // Once something is in the service, nothing switches silently: the start reports it.
        if (QFileInfo::exists(m_recordFile))
            throw;
        qInfo().noquote() << "secure storage: the credential service answers but keeps nothing (" + e.message()
                + "); using the encrypted file store";
    }
    m_keychainAnswers = false;
    return true;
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
        auto moving = failureOf(m_keychain->write(key, *local));
        const CallFailure failure = co_await std::move(moving);
        if (keepsInFileAfter(failure.error))
            co_return local;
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
    auto writing = failureOf(m_keychain->write(key, value));
    const CallFailure failure = co_await std::move(writing);
    if (keepsInFileAfter(failure.error)) {
        co_await m_file->write(key, value);
        co_return;
    }
    recordKeychainInUse();
    co_await m_file->remove(key);
}

QCoro::Task<void> RoutedSecureStore::removeNow(QString key)
{
    // The service first: a copy left there would come back once the file copy is gone.
    if (keychainInUse()) {
        auto removing = failureOf(m_keychain->remove(key));
        const CallFailure failure = co_await std::move(removing);
        if (!keepsInFileAfter(failure.error))
            m_keychainAnswers = true;
    }
    co_await m_file->remove(key);
}

} // namespace mirvo
