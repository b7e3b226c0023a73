/*
 * Sets up the payment browser's profile and shares that one object among the pages that ask for
 * it. sharedEnvironment starts create() detached when nothing is pending, and the result travels
 * in a SharedEnvironment object, so the creation does not hang on the page that asked first. The
 * engine in use and the pending creation are function-local statics, and setCurrent changes both
 * together. The Qt engine builds its profile from a small inline QML component.
 */
#include "features/v41/shop/payment_web_engine.h"

#include "core/detached_task.h"
#include "core/signal_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>

#include <unistd.h>

namespace mirvo {

namespace {

// One creation of the shared profile, awaited by every page that asked while it ran.
class SharedEnvironment : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // done() fires a single time, so a page arriving later has to look here or it would wait
    // forever.
    bool finished = false;
    QPointer<QObject> environment;
    std::exception_ptr failure;

signals:
    void done();
};

std::shared_ptr<PaymentWebEngine> &currentEngine()
{
    static std::shared_ptr<PaymentWebEngine> engine = std::make_shared<QtPaymentWebEngine>();
    return engine;
}

QPointer<SharedEnvironment> &pending()
{
    static QPointer<SharedEnvironment> shared;
    return shared;
}

QCoro::Task<void> create(QPointer<SharedEnvironment> shared, QQmlEngine *qml, QString dataFolder)
{
    // This copy keeps the engine alive while its coroutine runs, even if setCurrent replaces it
    // meanwhile.
    const std::shared_ptr<PaymentWebEngine> engine = PaymentWebEngine::current();
    QObject *environment = nullptr;
    std::exception_ptr failure;
    try {
        auto creating = engine->createEnvironment(qml, dataFolder);
        environment = co_await creating;
        if (!environment)
            throw PaymentWebEngineError(-1, QStringLiteral("no profile"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shared)
        co_return;
    // After a reset a newer creation may be pending; the comparison keeps an old failure from
    // dropping it.
    if (failure && pending() == shared)
        pending().clear();
    // The results go in before the signal, because waiting pages read them as soon as they resume.
    shared->environment = environment;
    shared->failure = failure;
    shared->finished = true;
    emit shared->done();
}

bool moduleInstalled()
{
    const QString qmldir = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QStringLiteral("/QtWebEngine/qmldir");
    return QFileInfo::exists(qmldir);
}

} // namespace

std::shared_ptr<PaymentWebEngine> PaymentWebEngine::current()
{
    return currentEngine();
}

void PaymentWebEngine::setCurrent(std::shared_ptr<PaymentWebEngine> engine)
{
    currentEngine() = engine ? std::move(engine) : std::make_shared<QtPaymentWebEngine>();
    // A profile made by the previous engine must not reach pages that use the new one.
    resetShared();
}

void PaymentWebEngine::resetShared()
{
    // Only the pointer is dropped: the object stays a child of the application, so pages already
    // waiting on it still get their answer.
    pending().clear();
}

QCoro::Task<QObject *> PaymentWebEngine::sharedEnvironment(QQmlEngine *qml, QString dataFolder)
{
    if (!pending()) {
        // Kept for the whole process: the profile lives as long as the application.
        pending() = new SharedEnvironment(QCoreApplication::instance());
        runDetached(create(pending(), qml, dataFolder), "payment browser profile");
    }
    const QPointer<SharedEnvironment> shared = pending();
    if (!shared->finished)
        co_await waitForSignal(shared.data(), &SharedEnvironment::done);
    if (!shared)
        throw PaymentWebEngineError(-1, QStringLiteral("profile gone"));
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    co_return shared->environment.data();
}

QCoro::Task<std::optional<QString>> QtPaymentWebEngine::runtimeVersion()
{
    if (geteuid() == 0 || !moduleInstalled())
        co_return std::nullopt;
    co_return QString::fromLatin1(qVersion());
}

QCoro::Task<QObject *> QtPaymentWebEngine::createEnvironment(QQmlEngine *qml, QString dataFolder)
{
    if (geteuid() == 0)
        throw PaymentWebEngineError(1, QStringLiteral("the browser's sandbox does not run as root"));
    if (!qml || !moduleInstalled())
        throw PaymentWebEngineError(2, QStringLiteral("the browser is not installed"));
    QDir().mkpath(dataFolder);
    QQmlComponent component(qml);
    component.setData(QByteArrayLiteral("import QtWebEngine\nWebEngineProfile { storageName: \"PaymentWebView2\"; "
                                        "offTheRecord: false }"),
        QUrl());
    QObject *profile = component.create();
    if (!profile)
        throw PaymentWebEngineError(3, component.errorString());
    profile->setProperty("persistentStoragePath", dataFolder);
    profile->setProperty("cachePath", QDir(dataFolder).filePath(QStringLiteral("cache")));
    // create() leaves ownership with the caller; with the application as parent the profile
    // outlasts this call and the page.
    profile->setParent(QCoreApplication::instance());
    co_return profile;
}

QUrl QtPaymentWebEngine::viewComponent() const
{
    return QUrl(QStringLiteral("qrc:/Mirvo/features/v41/shop/PaymentWebView41.qml"));
}

} // namespace mirvo

#include "payment_web_engine.moc"
