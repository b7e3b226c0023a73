/*
 * Reads, writes and deletes text values by key in one shared backend, and turns failures that mean
 * the store cannot be reached into SecureStorageUnavailable. The first operation probes the
 * credential service and keeps a routed store built over the keychain and the encrypted file;
 * later operations reuse it. Each operation runs its backend call in a small coroutine that hands
 * the error back as a value. A read or write that fails as unavailable waits once for protected
 * data and tries once more, while a delete is not retried.
 */
#include "data/mirvo_secure_storage.h"

#include "data/encrypted_file_secure_store.h"
#include "data/keychain_secure_store.h"
#include "data/routed_secure_store.h"
#include "data/settings_store.h"
#include "native/protected_data_channel.h"
#include "utils/keyed_serializer.h"

#include <QDebug>

namespace mirvo {

namespace {

QString textOf(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null: rethrowing a null exception_ptr is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

struct BackendState {
    std::shared_ptr<SecureStoreBackend> chosen;
    KeyedSerializer choosing;
};

BackendState &backendState()
{
    static BackendState state;
    return state;
}

// QCoro 0.8 moves from an lvalue given to co_return, so the kept backend is always copied
// into a local first.
std::shared_ptr<SecureStoreBackend> keptBackend()
{
    return backendState().chosen;
}

QCoro::Task<std::shared_ptr<SecureStoreBackend>> chooseBackend()
{
    // Checked again here because a call that queued behind the first probe runs this after the
    // backend has been kept, and must not probe or replace it.
    if (backendState().chosen)
        co_return keptBackend();
    auto keychain = std::make_shared<KeychainSecureStore>();
    const bool answers = co_await keychain->probe();
    if (!answers)
        qInfo() << "secure storage: no credential service answers; using the encrypted file store";
    // Both stores are handed over whatever the probe found; `answers` only tells the router the
    // result. The probe is not repeated while a backend is kept.
    backendState().chosen = std::make_shared<RoutedSecureStore>(
        keychain, std::make_shared<EncryptedFileSecureStore>(), RoutedSecureStore::defaultRecordFile(), answers);
    co_return keptBackend();
}

QCoro::Task<std::shared_ptr<SecureStoreBackend>> backend()
{
    if (backendState().chosen)
        co_return keptBackend();
    // Concurrent first calls wait for one probe instead of each starting their own.
    co_return co_await backendState().choosing.run<std::shared_ptr<SecureStoreBackend>>(
        QStringLiteral("choose"), chooseBackend);
}

// The error when it is an unavailability of the store; rethrows any other error unchanged.
std::exception_ptr unavailabilityOrRethrow(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SecureStorePlatformError &e) {
        if (MirvoSecureStorage::isUnavailability(e))
            return error;
        throw;
    }
}

} // namespace

// The base class is initialised first, so `cause` is still intact when its text is taken, before
// the move. `m_causeText` reads `m_cause`, which must therefore stay declared ahead of it.
SecureStorageUnavailable::SecureStorageUnavailable(std::exception_ptr cause)
    : AppError(QStringLiteral("SecureStorageUnavailable(") + textOf(cause) + u')'), m_cause(std::move(cause)),
      m_causeText(textOf(m_cause))
{ }

bool MirvoSecureStorage::isUnavailability(const SecureStorePlatformError &error)
{
    if (error.unavailable())
        return true;
    const QVariant &details = error.details();
    switch (details.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        // An integer in the details settles the matter: with details 5, the answer is false even
        // if the message contains "-25308".
        const qlonglong code = details.toLongLong();
        return code == -25308 || code == -25291;
    }
    default:
        break;
    }
    // Details of any other type are searched as text with the code and message, so a message such
    // as "failed: -25291" counts as unavailable.
    const QString text = error.code() + u' ' + error.errorMessage().value_or(QStringLiteral("null")) + u' '
        + (details.isValid() ? details.toString() : QStringLiteral("null"));
    return text.contains(QLatin1String("-25308")) || text.contains(QLatin1String("-25291"));
}

// Each attempt runs in its own small coroutine that reports its outcome as a value, so the
// wait and the retry (both awaited) stay outside any catch handler, where co_await is barred.
struct ReadOutcome {
    std::optional<QString> value;
    std::exception_ptr error;
};

// The store and key are taken by value so that they live in the coroutine's frame, even if the
// kept backend is replaced while the call is suspended.
QCoro::Task<ReadOutcome> attemptRead(std::shared_ptr<SecureStoreBackend> store, QString key)
{
    ReadOutcome outcome;
    auto task = store->read(key);
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

struct Failure {
    std::exception_ptr error;
};

QCoro::Task<Failure> attemptWrite(std::shared_ptr<SecureStoreBackend> store, QString key, QString value)
{
    Failure failure;
    auto task = store->write(key, value);
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

QCoro::Task<Failure> attemptDelete(std::shared_ptr<SecureStoreBackend> store, QString key)
{
    Failure failure;
    auto task = store->remove(key);
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

SecureStorageAnswers &SecureStorageAnswers::instance()
{
    static SecureStorageAnswers answers;
    return answers;
}

QCoro::Task<std::optional<QString>> MirvoSecureStorage::read(QString key)
{
    const std::shared_ptr<SecureStoreBackend> store = co_await backend();
    const ReadOutcome first = co_await attemptRead(store, key);
    if (!first.error) {
        // A key that is not found also counts as an answer; the signal is emitted for reads only.
        emit SecureStorageAnswers::instance().answered();
        co_return first.value;
    }
    const std::exception_ptr unavailable = unavailabilityOrRethrow(first.error);
    const bool available = co_await ProtectedDataChannel::waitAvailable();
    if (!available)
        throw SecureStorageUnavailable(unavailable);
    const ReadOutcome second = co_await attemptRead(store, key);
    // Unlike the first attempt, any error here is reported as unavailable, whatever its kind.
    if (second.error)
        throw SecureStorageUnavailable(second.error);
    emit SecureStorageAnswers::instance().answered();
    co_return second.value;
}

QCoro::Task<void> MirvoSecureStorage::write(QString key, QString value)
{
    const std::shared_ptr<SecureStoreBackend> store = co_await backend();
    const Failure first = co_await attemptWrite(store, key, value);
    if (!first.error)
        co_return;
    const std::exception_ptr unavailable = unavailabilityOrRethrow(first.error);
    const bool available = co_await ProtectedDataChannel::waitAvailable();
    if (!available)
        throw SecureStorageUnavailable(unavailable);
    // The same value is written again in full, so the first attempt needs no undoing.
    const Failure second = co_await attemptWrite(store, key, value);
    if (second.error)
        throw SecureStorageUnavailable(second.error);
}

QCoro::Task<void> MirvoSecureStorage::delete_(QString key)
{
    const std::shared_ptr<SecureStoreBackend> store = co_await backend();
    const Failure failure = co_await attemptDelete(store, key);
    if (failure.error)
        throw SecureStorageUnavailable(unavailabilityOrRethrow(failure.error));
    // Reached only once the backend's delete succeeded, so a failed one leaves this setting in
    // place. For key "token" the entry removed is "mirvo_secure_token".
    SettingsStore::instance().remove(QStringLiteral("mirvo_secure_") + key);
}

void MirvoSecureStorage::setBackend(std::shared_ptr<SecureStoreBackend> backend)
{
    // Operations already under way keep their own pointer to the former backend; passing null
    // makes the next operation probe again.
    backendState().chosen = std::move(backend);
}

void MirvoSecureStorage::resetBackend()
{
    backendState().chosen.reset();
}

} // namespace mirvo
