#pragma once

// An in-app payment browser for tests: none is ever started.

#include "features/v41/shop/payment_web_engine.h"

#include <QCoreApplication>
#include <QUrl>

#include <QCoroTimer>

#include <chrono>

#include <optional>

namespace mirvo::test {

// An in-app browser that is never started: it answers the runtime query as told and hands out
// plain objects as profiles, after a turn of the event loop, or fails on purpose.
class FakePaymentWebEngine final : public PaymentWebEngine {
public:
    QCoro::Task<std::optional<QString>> runtimeVersion() override { co_return std::optional<QString>(version); }
    QCoro::Task<QObject *> createEnvironment(QQmlEngine *, QString dataFolder) override
    {
        ++creations;
        folder = dataFolder;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (failure)
            throw PaymentWebEngineError(-2147024894, QStringLiteral("CreateEnvironment failed: 0x80070002 (not found)"));
        co_return new QObject(QCoreApplication::instance());
    }
    QUrl viewComponent() const override { return {}; }

    std::optional<QString> version = QStringLiteral("6.4.2");
    bool failure = false;
    int creations = 0;
    QString folder;
};

} // namespace mirvo::test
