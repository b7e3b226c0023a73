#include "engine/method_channel.h"

#include "engine/standard_message_codec.h"

#include <QDebug>

#include <coroutine>

namespace mirvo {

namespace {

// Suspends the calling coroutine until the other end answers. The messenger never answers
// inside send(), so resuming from the reply callback cannot happen before the suspension ends.
struct ReplyAwaiter {
    BinaryMessenger &messenger;
    QString channel;
    QByteArray message;
    std::shared_ptr<QByteArray> reply = std::make_shared<QByteArray>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller)
    {
        messenger.send(channel, message, [caller, reply = reply](const QByteArray &bytes) {
            *reply = bytes;
            caller.resume();
        });
    }
    QByteArray await_resume() const { return *reply; }
};

// The handler is taken by value so the coroutine keeps it alive while it runs, even when the
// channel's handler is replaced in the meantime.
QCoro::Task<void> runCoroutineHandler(
    CoroutineMethodHandler handler, MethodCall call, std::shared_ptr<MethodResult> result)
{
    try {
        const QVariant value = co_await handler(call);
        result->success(value);
    } catch (const PlatformException &e) {
        result->error(e.code, e.message, e.details);
    } catch (const NotImplementedError &) {
        result->notImplemented();
    } catch (const std::exception &e) {
        result->error(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
}

} // namespace

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) { }

void MethodResult::success(const QVariant &value)
{
    answer(MethodResponse::success(value));
}

void MethodResult::error(const QString &code, const QString &message, const QVariant &details)
{
    answer(MethodResponse::error(code, message, details));
}

void MethodResult::notImplemented()
{
    answer(MethodResponse::notImplemented());
}

void MethodResult::answer(const MethodResponse &response)
{
    QByteArray bytes;
    try {
        bytes = StandardMethodCodec::encodeResponse(response);
    } catch (const MessageCodecError &e) {
        // The caller still gets an answer it can act on instead of a value that cannot cross.
        qWarning().noquote() << "MethodResult: answer not sent:" << e.what();
        bytes = StandardMethodCodec::encodeResponse(
            MethodResponse::error(QStringLiteral("error"), QString::fromUtf8(e.what())));
    }
    reply_(bytes);
}

MethodChannel::MethodChannel(QString name, BinaryMessenger &messenger) : name_(std::move(name)), messenger_(messenger)
{ }

MethodChannel::~MethodChannel()
{
    if (registration_)
        messenger_.removeMessageHandler(name_, registration_);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        if (registration_)
            messenger_.removeMessageHandler(name_, registration_);
        registration_ = 0;
        return;
    }
    registration_ = messenger_.setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
            auto result = std::make_shared<MethodResult>(std::move(reply));
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const MessageCodecError &e) {
                result->error(QStringLiteral("error"), QString::fromUtf8(e.what()));
                return;
            }
            try {
                handler(call, result);
            } catch (const std::exception &e) {
                result->error(QStringLiteral("error"), QString::fromUtf8(e.what()));
            }
        });
}

void MethodChannel::setCoroutineHandler(CoroutineMethodHandler handler)
{
    if (!handler) {
        setMethodCallHandler({});
        return;
    }
    setMethodCallHandler([handler = std::move(handler)](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        runCoroutineHandler(handler, call, std::move(result));
    });
}

// Parameters by value and copies of the members: the coroutine may outlive both the caller's
// arguments and this channel object.
QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    const QString channel = name_;
    BinaryMessenger &messenger = messenger_;
    const QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    // A named awaiter in a statement of its own: g++ 12 mishandles temporaries that live across
    // a suspension inside a larger expression.
    ReplyAwaiter awaiter {messenger, channel, message};
    const QByteArray reply = co_await awaiter;
    const MethodResponse response = StandardMethodCodec::decodeResponse(reply);
    switch (response.kind) {
    case MethodResponse::Kind::Success:
        co_return response.value;
    case MethodResponse::Kind::Error:
        throw PlatformException(response.code, response.message, response.details);
    case MethodResponse::Kind::NotImplemented:
        break;
    }
    throw MissingPluginException(channel, method);
}

void MethodChannel::invokeMethod(
    const QString &method, const QVariant &arguments, MethodResponseCallback callback) const
{
    const QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    if (!callback) {
        messenger_.send(name_, message);
        return;
    }
    messenger_.send(name_, message, [callback = std::move(callback)](const QByteArray &bytes) {
        MethodResponse response;
        try {
            response = StandardMethodCodec::decodeResponse(bytes);
        } catch (const MessageCodecError &e) {
            response = MethodResponse::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
        }
        callback(response);
    });
}

} // namespace mirvo
