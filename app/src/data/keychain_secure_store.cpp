#include "data/keychain_secure_store.h"

#include <QCoroSignal>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace mirvo {

namespace {

struct JobOutcome {
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Starts the job and waits for it at most `timeout`. A job that outlives its wait deletes
// itself whenever it finishes; nothing here touches it afterwards.
QCoro::Task<std::shared_ptr<JobOutcome>> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    auto outcome = std::make_shared<JobOutcome>();
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job *finished) {
        outcome->done = true;
        outcome->error = finished->error();
        outcome->errorString = finished->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            outcome->text = read->textData();
    });
    QPointer<QKeychain::Job> guard(job);
    job->start();
    if (!outcome->done && guard)
        co_await qCoro(job, &QKeychain::Job::finished, timeout);
    co_return outcome;
}

[[noreturn]] void fail(const JobOutcome &outcome)
{
    if (!outcome.done)
        throw SecureStorePlatformError(
            QStringLiteral("timeout"), QStringLiteral("the credential service did not answer in time"), {}, true);
    // No service at all, or one that refuses for reasons other than the user's choice, is
    // an unavailable store; the library reports most of these as OtherError.
    const bool unavailable = outcome.error == QKeychain::NoBackendAvailable || outcome.error == QKeychain::OtherError
        || outcome.error == QKeychain::AccessDenied;
    throw SecureStorePlatformError(QString::number(int(outcome.error)), outcome.errorString, {}, unavailable);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds callTimeout)
    : m_service(std::move(service)), m_timeout(callTimeout)
{ }

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    const auto outcome = co_await runJob(job, m_timeout);
    if (outcome->done && outcome->error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (!outcome->done || outcome->error != QKeychain::NoError)
        fail(*outcome);
    co_return outcome->text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    const auto outcome = co_await runJob(job, m_timeout);
    if (!outcome->done || outcome->error != QKeychain::NoError)
        fail(*outcome);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    const auto outcome = co_await runJob(job, m_timeout);
    if (outcome->done && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound))
        co_return;
    fail(*outcome);
}

QCoro::Task<bool> KeychainSecureStore::probe()
{
    try {
        co_await read(QStringLiteral("mirvo_secure_store_probe"));
        co_return true;
    } catch (const SecureStorePlatformError &) {
        co_return false;
    }
}

} // namespace mirvo
