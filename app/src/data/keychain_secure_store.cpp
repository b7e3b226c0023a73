#include "data/keychain_secure_store.h"

#include "core/signal_wait.h"
#include "core/wake_signal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <memory>

namespace mirvo {

namespace {

// Written on the credential service's thread; read on the caller's once `done` is seen.
struct JobOutcome {
    std::atomic<bool> done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Every call to the credential service runs on this thread. Reaching the session bus happens
// inside a job's start, where no time-out applies, and a bus that does not answer has held a
// start for a minute; on a thread of its own that wait holds no one, and each call is waited
// for at most its time-out. The thread is never joined: a call may hang in the bus for as long
// as the program runs.
QThread *serviceThread()
{
    static QThread *thread = [] {
        auto *started = new QThread;
        started->setObjectName(QStringLiteral("credential service"));
        started->start();
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, started, &QThread::quit);
        return started;
    }();
    return thread;
}

// Starts the job on the service's thread and waits for it at most `timeout`. A job that
// outlives its wait deletes itself whenever it finishes; nothing here touches it afterwards.
QCoro::Task<std::shared_ptr<JobOutcome>> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    auto outcome = std::make_shared<JobOutcome>();
    WakeSignal answered;
    job->setAutoDelete(true);
    job->moveToThread(serviceThread());
    QObject::connect(
        job, &QKeychain::Job::finished, job,
        [outcome](QKeychain::Job *finished) {
            outcome->error = finished->error();
            outcome->errorString = finished->errorString();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                outcome->text = read->textData();
            outcome->done.store(true, std::memory_order_release);
        },
        Qt::DirectConnection);
    QObject::connect(job, &QKeychain::Job::finished, &answered, &WakeSignal::wake, Qt::QueuedConnection);
    QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
    co_await waitForSignal(&answered, &WakeSignal::woken, timeout);
    co_return outcome;
}

[[noreturn]] void fail(const JobOutcome &outcome)
{
    if (!outcome.done.load(std::memory_order_acquire))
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
    if (outcome->done.load(std::memory_order_acquire) && outcome->error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (!outcome->done.load(std::memory_order_acquire) || outcome->error != QKeychain::NoError)
        fail(*outcome);
    const QString text = outcome->text;
    co_return text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    const auto outcome = co_await runJob(job, m_timeout);
    if (!outcome->done.load(std::memory_order_acquire) || outcome->error != QKeychain::NoError)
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
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        co_await read(QStringLiteral("mirvo_secure_store_probe"));
        co_return true;
    } catch (const SecureStorePlatformError &e) {
        // The time it took beside the bound: a start held by a silent service is held this long.
        qInfo().noquote() << QStringLiteral("secure storage: the credential service's probe failed after %1 ms "
                                            "(bound %2 ms):")
                                 .arg(elapsed.elapsed())
                                 .arg(qint64(m_timeout.count()))
                          << e.errorMessage().value_or(e.code());
        co_return false;
    }
}

} // namespace mirvo
