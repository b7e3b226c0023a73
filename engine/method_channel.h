#pragma once

#include "engine/binary_messenger.h"
#include "engine/platform_exception.h"
#include "engine/standard_method_codec.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace mirvo {

// The answer to one incoming method call. Handlers receive it shared so they may answer later,
// from a coroutine or a worker thread. Only the first answer counts; dropping every reference
// unanswered answers "not implemented".
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);

    void success(const QVariant &value = {});
    void error(const QString &code, const QString &message = {}, const QVariant &details = {});
    void notImplemented();

private:
    void answer(const MethodResponse &response);

    BinaryReply reply_;
};

using MethodCallHandler = std::function<void(const MethodCall &call, std::shared_ptr<MethodResult> result)>;
using CoroutineMethodHandler = std::function<QCoro::Task<QVariant>(MethodCall call)>;
using MethodResponseCallback = std::function<void(const MethodResponse &response)>;

// A named channel of method calls over one end of the BinaryMessenger. The same name is used at
// both ends: each end handles the calls the other end invokes.
class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger &messenger);
    // Removes the handler this object installed, so a handler never outlives what it captured.
    ~MethodChannel();

    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    const QString &name() const { return name_; }

    // Handles calls arriving on this channel; an empty handler stops handling them. A handler
    // that throws answers an error with the code "error".
    void setMethodCallHandler(MethodCallHandler handler);

    // Handles calls with a coroutine: its value answers success, a PlatformException answers
    // that error, a NotImplementedError answers "not implemented" (what a handler throws for a
    // method it does not know), and any other exception an error with the code "error".
    void setCoroutineHandler(CoroutineMethodHandler handler);

    // Calls `method` on the other end. Throws PlatformException on an error answer,
    // MissingPluginException when nobody implements the method, MessageCodecError when an
    // argument is outside the standard value set.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // Calls without awaiting; `callback`, when given, receives the answer on the main thread.
    // Throws MessageCodecError at once when an argument is outside the standard value set.
    void invokeMethod(const QString &method, const QVariant &arguments, MethodResponseCallback callback) const;

private:
    QString name_;
    BinaryMessenger &messenger_;
    quint64 registration_ = 0;
};

} // namespace mirvo
