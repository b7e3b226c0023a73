#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <exception>
#include <memory>

namespace mirvo {

namespace {

// Queues `task` on the main thread. Without an application object there is no loop to run it;
// that only happens during process shutdown, where dropping the task is the right outcome.
void postToMainThread(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

// Shared by every copy of one BinaryReply: the first answer wins, and the last copy going away
// unanswered answers empty.
class ReplyState {
public:
    explicit ReplyState(std::function<void(const QByteArray &)> onReply) : onReply_(std::move(onReply)) { }
    ~ReplyState()
    {
        if (!answered_)
            answer({});
    }

    void answer(const QByteArray &bytes)
    {
        if (answered_.exchange(true)) {
            qWarning("BinaryMessenger: a message was answered more than once; later answers are ignored");
            return;
        }
        if (onReply_)
            postToMainThread([onReply = std::move(onReply_), bytes] { onReply(bytes); });
    }

private:
    std::function<void(const QByteArray &)> onReply_;
    std::atomic<bool> answered_ {false};
};

} // namespace

struct BinaryMessenger::Pair {
    BinaryMessenger platform;
    BinaryMessenger app;
    Pair()
    {
        platform.peer_ = &app;
        app.peer_ = &platform;
    }
};

BinaryMessenger &BinaryMessenger::platform()
{
    static Pair pair;
    return pair.platform;
}

BinaryMessenger &BinaryMessenger::app()
{
    return *platform().peer_;
}

void BinaryMessenger::send(
    const QString &channel, const QByteArray &message, std::function<void(const QByteArray &reply)> onReply)
{
    auto state = std::make_shared<ReplyState>(std::move(onReply));
    BinaryReply reply = [state](const QByteArray &bytes) { state->answer(bytes); };
    postToMainThread(
        [receiver = peer_, channel, message, reply = std::move(reply)] { receiver->deliver(channel, message, reply); });
}

void BinaryMessenger::deliver(const QString &channel, const QByteArray &message, const BinaryReply &reply) const
{
    for (const Registration &r : registrations_) {
        if (r.channel != channel)
            continue;
        // A copy, so the handler may replace or remove itself while it runs.
        const BinaryMessageHandler handler = r.handler;
        try {
            handler(message, reply);
        } catch (const std::exception &e) {
            qWarning().noquote() << "BinaryMessenger: handler for" << channel << "threw:" << e.what();
        }
        return;
    }
    // No handler: `reply` goes away unanswered and so answers empty.
}

quint64 BinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
{
    if (!handler) {
        std::erase_if(registrations_, [&](const Registration &r) { return r.channel == channel; });
        return 0;
    }
    const quint64 id = nextId_++;
    for (Registration &r : registrations_) {
        if (r.channel == channel) {
            r.id = id;
            r.handler = std::move(handler);
            return id;
        }
    }
    registrations_.push_back({channel, id, std::move(handler)});
    return id;
}

void BinaryMessenger::removeMessageHandler(const QString &channel, quint64 id)
{
    std::erase_if(registrations_, [&](const Registration &r) { return r.channel == channel && r.id == id; });
}

QStringList BinaryMessenger::channels() const
{
    QStringList names;
    for (const Registration &r : registrations_)
        names.append(r.channel);
    return names;
}

} // namespace mirvo
