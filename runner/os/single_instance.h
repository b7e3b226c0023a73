#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace mirvo {

// One running program per user: the first instance holds a lock file and listens on a local
// socket beside it, in a runtime folder only the program's user can enter. A later instance
// connects, which raises the running window, hands over its deep link in one frame and exits.
//
// Frame: identifier 0x402 and the payload size, each 32-bit little-endian, then the payload:
// the link's UTF-8 text and its terminating zero. A frame is at most 8 KiB, header included.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr quint32 kDeepLinkFrameId = 0x402;
    static constexpr qsizetype kMaxFrameSize = 8 * 1024;
    static constexpr qsizetype kFrameHeaderSize = 8;

    // `folder` is created (0700) when missing; the default is defaultFolder().
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "MirvoVPN" in the user's runtime folder. The variable MIRVO_RUNTIME_DIR replaces it (two
    // programs under test must not meet a real one).
    static QString defaultFolder();

    // True when this process is the first instance. A folder that cannot be made private, or a
    // lock that cannot be taken for another reason than a running instance, also counts as first:
    // better two windows than none. With `wait`, a running instance has that long to end.
    bool acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Starts answering later instances; needs the Qt event loop. Only after acquire() was true.
    bool listen();

    // Stops answering and lets go of the lock, so that a program started now becomes the first
    // instance (the installed update, started while this one ends).
    void release();

    // Second instance: asks the running one to raise its window and, with `link`, hands it over.
    // Waits until the running instance has read the frame (or `timeout`). False when no running
    // instance answered.
    static bool forward(const QString &folder, const std::optional<QByteArray> &link,
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    const QString &folder() const { return folder_; }

signals:
    // A verified later instance connected: bring the window to the front.
    void activationRequested();
    // The link a later instance forwarded (its text without the terminating zero).
    void deepLinkReceived(const QString &link);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString folder_;
    int lockFd_ = -1;
    QLocalServer *server_ = nullptr;
};

struct ForwardFrame {
    enum class Status { Incomplete, Complete, Invalid };
    Status status = Status::Incomplete;
    QByteArray text; // Complete: the UTF-8 text without its terminating zero
};

// `utf8` with the header and the terminating zero; empty when the frame would exceed 8 KiB.
QByteArray buildForwardFrame(const QByteArray &utf8);
// Reads one frame from the start of `buffer`.
ForwardFrame parseForwardFrame(const QByteArray &buffer);

// The peer's user id on a connected local socket (SO_PEERCRED).
std::optional<uid_t> localPeerUid(qintptr socketDescriptor);

} // namespace mirvo
