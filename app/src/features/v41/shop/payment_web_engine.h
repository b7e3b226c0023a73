#pragma once

// The thin layer between the payment page and the embedded browser. The page's QML holds the web
// view itself (navigation requests, new windows, window close, HTML data); what the page's logic
// asks of the engine is only whether an in-app browser can run here, and the one browsing profile
// that every payment page of the process shares. Tests put an engine of their own in place.

#include "core/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QQmlEngine;

namespace mirvo {

// The browser could not be set up; `code` is the platform's error code.
class PaymentWebEngineError : public AppError {
public:
    PaymentWebEngineError(int code, QString message) : AppError(std::move(message)), m_code(code) { }
    int code() const { return m_code; }

private:
    int m_code;
};

class PaymentWebEngine {
public:
    virtual ~PaymentWebEngine() = default;
    // The in-app browser's version; none when it cannot run here.
    virtual QCoro::Task<std::optional<QString>> runtimeVersion() = 0;
    // Creates the shared browsing profile, its data kept in `dataFolder`. `qml` is the engine of
    // the page asking (none in tests).
    virtual QCoro::Task<QObject *> createEnvironment(QQmlEngine *qml, QString dataFolder) = 0;
    // The QML component of the web view the page shows (empty: none).
    virtual QUrl viewComponent() const = 0;

    // The engine pages use; Qt WebEngine unless a test set another.
    static std::shared_ptr<PaymentWebEngine> current();
    static void setCurrent(std::shared_ptr<PaymentWebEngine> engine);

    // The one profile of the process: the first page that needs it starts its creation, later
    // pages wait for the same one. A failed creation is forgotten, so the next page tries again.
    static QCoro::Task<QObject *> sharedEnvironment(QQmlEngine *qml, QString dataFolder);
    // Forgets the shared profile (tests).
    static void resetShared();
};

// Qt WebEngine: not as root (its sandbox refuses to run there, and it stays on), and only where
// its QML module is installed.
class QtPaymentWebEngine final : public PaymentWebEngine {
public:
    QCoro::Task<std::optional<QString>> runtimeVersion() override;
    QCoro::Task<QObject *> createEnvironment(QQmlEngine *qml, QString dataFolder) override;
    QUrl viewComponent() const override;
};

} // namespace mirvo
