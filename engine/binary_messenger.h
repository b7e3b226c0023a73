#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace mirvo {

// Answers one message. Call it at most once, from any thread. A reply dropped without being
// called answers empty ("not handled"), so a forgotten answer can never leave a caller waiting.
using BinaryReply = std::function<void(const QByteArray &reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// One end of the message layer between the runner and the app. There are exactly two, created
// together for the whole process: `platform()` for the runner and `app()` for the app library.
// What one end sends is handled by the handler registered under the channel's name on the other.
//
// Every delivery, message and reply alike, is posted to the main thread's event loop, in the
// order sent, and never runs inside the sender's call stack: a handler may send, answer or
// re-register freely without being re-entered, and a worker thread may answer a call safely.
// Handlers are registered and removed on the main thread only.
class BinaryMessenger {
public:
    static BinaryMessenger &platform();
    static BinaryMessenger &app();

    BinaryMessenger(const BinaryMessenger &) = delete;
    BinaryMessenger &operator=(const BinaryMessenger &) = delete;

    // Sends to the other end. `onReply` runs on the main thread with the answer, or with an empty
    // answer when no handler is registered for the channel at delivery time.
    void send(
        const QString &channel, const QByteArray &message, std::function<void(const QByteArray &reply)> onReply = {});

    // Registers the handler for messages arriving at this end on `channel`, replacing any
    // previous one; an empty handler removes it. Returns a registration id for removeMessageHandler.
    quint64 setMessageHandler(const QString &channel, BinaryMessageHandler handler);
    // Removes the handler only while it is still the registration `id`, so an owner going away
    // cannot remove a handler someone else installed since.
    void removeMessageHandler(const QString &channel, quint64 id);

    // Channels with a handler at this end, in the order they were first registered.
    QStringList channels() const;

private:
    struct Pair;
    struct Registration {
        QString channel;
        quint64 id;
        BinaryMessageHandler handler;
    };

    BinaryMessenger() = default;
    void deliver(const QString &channel, const QByteArray &message, const BinaryReply &reply) const;

    BinaryMessenger *peer_ = nullptr;
    std::vector<Registration> registrations_;
    quint64 nextId_ = 1;
};

} // namespace mirvo
