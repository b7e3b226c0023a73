/*
 * Tests how a second start of the program hands its link to the one already running. A link
 * travels in a frame that buildForwardFrame makes and parseForwardFrame reads: an 8-byte header,
 * then the text with a closing zero. The SingleInstance tests work in a folder under a
 * QTemporaryDir, where the lock decides who is first and instance.sock carries the frame. acquire
 * comes before listen, and a forward that has a peer to talk to runs on another thread or in
 * another process, because it blocks while the peer answers from this thread's event loop.
 */
#include "engine/deep_links.h"
#include "runner/os/single_instance.h"
#include "runner/runner.h"

#include "program_start.h"
#include "support/run_task.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// Writes the id into bytes 0 to 3 and the size into bytes 4 to 7, both little-endian, so the
// expected bytes do not depend on buildForwardFrame. header(0x402, 35) gives 02 04 00 00 23 00 00
// 00.
QByteArray header(quint32 id, quint32 size)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint32>(id, bytes.data());
    qToLittleEndian<quint32>(size, bytes.data() + 4);
    return bytes;
}

} // namespace

TEST(ForwardFrame, CarriesTheLinkWithItsZeroAndNothingElse)
{
    const QByteArray frame = buildForwardFrame("mirvo://import?url=https%3A%2F%2Fa");
    // The link has 34 characters and the size field counts the closing zero too, hence 35.
    EXPECT_EQ(frame.left(8), header(0x402, 35));
    EXPECT_EQ(frame.size(), 8 + 35);
    EXPECT_EQ(frame.back(), '\0');

    // A whole frame may take 8192 bytes: 8 of header, 8183 of text and 1 of zero. One character
    // more gives an empty array, not a shortened link.
    const QByteArray longest(8192 - 8 - 1, 'a');
    EXPECT_EQ(buildForwardFrame(longest).size(), 8192);
    EXPECT_TRUE(buildForwardFrame(longest + 'a').isEmpty());

    using S = ForwardFrame::Status;
    // Incomplete is a frame that more bytes could still finish, Invalid one that no further bytes
    // can repair. The three size cases hold a header alone and are Invalid already, so a size is
    // judged before its text arrives: 8192 - 8 + 1 = 8185 is one above the largest allowed.
    const struct {
        const char *name;
        QByteArray bytes;
        S status;
        QByteArray text;
    } cases[] = {
        {"whole", frame, S::Complete, "mirvo://import?url=https%3A%2F%2Fa"},
        {"header only", frame.left(8), S::Incomplete, {}},
        {"cut text", frame.left(20), S::Incomplete, {}},
        {"empty text", header(0x402, 1) + QByteArray(1, '\0'), S::Complete, ""},
        {"other id", header(0x401, 2) + QByteArray("a\0", 2), S::Invalid, {}},
        {"no zero", header(0x402, 2) + "ab", S::Invalid, {}},
        {"text after the zero", header(0x402, 4) + QByteArray("a\0b\0", 4), S::Invalid, {}},
        {"zero size", header(0x402, 0), S::Invalid, {}},
        {"over 8 KiB", header(0x402, 8192 - 8 + 1), S::Invalid, {}},
        {"huge size", header(0x402, 0xFFFFFFFF), S::Invalid, {}},
    };
    for (const auto &c : cases) {
        const ForwardFrame parsed = parseForwardFrame(c.bytes);
        EXPECT_EQ(parsed.status, c.status) << c.name;
        EXPECT_EQ(parsed.text, c.text) << c.name;
    }
}

TEST(SingleInstance, OneLockPerFolderAndAPrivateFolder)
{
    QTemporaryDir dir;
    // The parent folder "run" does not exist yet, so acquire has to create the whole path.
    const QString folder = dir.filePath(QStringLiteral("run/MirvoVPN"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.acquire());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The first instance is still alive and holds the lock, so the second fails even within one
    // process.
    SingleInstance second(folder);
    EXPECT_FALSE(second.acquire());

    // Nobody listening: nothing is forwarded, after a bounded wait.
    EXPECT_FALSE(SingleInstance::forward(folder, QByteArray("mirvo://x"), 300ms));
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("MirvoVPN"));
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.acquire());
    ASSERT_TRUE(instance.listen());
    QSignalSpy raised(&instance, &SingleInstance::activationRequested);
    QSignalSpy links(&instance, &SingleInstance::deepLinkReceived);
    // Opened up so that another user can reach the socket at all; the peer check must still hold.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QByteArray socketPath = QFile::encodeName(folder + QStringLiteral("/instance.sock"));
    ::chmod(socketPath.constData(), 0777);

    const QByteArray frame = buildForwardFrame("mirvo://import?url=evil");
    // The child uses plain system calls and leaves through _exit, so the parent's exit handlers do
    // not run twice. Its status names the step: 2 for the change of user, 3 for the connection, 5
    // for a received byte, 0 when none came.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Without
        // the right to switch users the child exits with 2 and the test fails.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            _exit(3);
        // The running instance may already have hung up; that is the expected answer.
        send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        char byte = 0;
        _exit(read(fd, &byte, 1) == 1 ? 5 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // WNOHANG keeps waitpid from blocking: the server lives in this thread and needs the event
    // loop to meet the child.
    ASSERT_TRUE(test::waitUntil([&] {
        return waitpid(child, &status, WNOHANG) == child;
    }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the stranger connected, wrote and was hung up on without an answer";
    test::spinEventLoop(100ms);
    EXPECT_EQ(raised.count(), 0);
    EXPECT_EQ(links.count(), 0);

    // The program's own user still gets through (forwarding blocks, the server answers here).
    auto forwarded = std::async(std::launch::async,
        [&] { return SingleInstance::forward(folder, QByteArray("mirvo://nav?tab=home"), 5s); });
    // Polling with a zero wait keeps the server's events running; a plain get here would block
    // them until forward gave up.
    ASSERT_TRUE(test::waitUntil([&] { return forwarded.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(forwarded.get());
    ASSERT_TRUE(test::waitUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("mirvo://nav?tab=home"));
    EXPECT_EQ(raised.count(), 1);
}

TEST(SingleInstance, AWindowThatHangsUpWithoutAnsweringHasNotTakenTheLink)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("MirvoVPN"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Reads the whole frame, then closes without the acknowledgement.
    QLocalServer window;
    // A bare QLocalServer takes the place of the running window, at the path that forward connects
    // to.
    ASSERT_TRUE(window.listen(folder + QStringLiteral("/instance.sock")));
    QObject::connect(&window, &QLocalServer::newConnection, [&window] {
        QLocalSocket *peer = window.nextPendingConnection();
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
            // peek leaves the bytes in the buffer, so a frame that comes in pieces is judged from
            // its start each time.
            if (parseForwardFrame(peer->peek(SingleInstance::kMaxFrameSize)).status == ForwardFrame::Status::Complete)
                peer->disconnectFromServer();
        });
    });

    auto forwarded = std::async(std::launch::async,
        [&] { return SingleInstance::forward(folder, QByteArray("mirvo://import?url=https%3A%2F%2Fa"), 5s); });
    ASSERT_TRUE(test::waitUntil([&] { return forwarded.wait_for(0s) == std::future_status::ready; }));
    // The frame was read in full, yet without an answer forward reports failure: written does not
    // count as delivered.
    EXPECT_FALSE(forwarded.get());
}

TEST(SingleInstance, ASecondProgramForwardsItsLinkRaisesTheWindowAndExitsWithZero)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("MirvoVPN"));
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.acquire());
    Runner runner(test::windowAnswering(instance));
    ASSERT_TRUE(runner.start());
    QQuickView *window = runner.host().window();
    QSignalSpy links(&DeepLinks::instance(), &DeepLinks::linkReceived);
    const auto startSecond = [&](const QStringList &arguments) { return test::startProgramAgain(folder, arguments); };

    window->hide();
    // The last letter is Cyrillic, so this also checks that text outside ASCII arrives unchanged.
    const QString link = QStringLiteral("mirvo://import?url=https%3A%2F%2Fsub.example%2Fк");
    EXPECT_EQ(startSecond({QStringLiteral("--autostart"), QStringLiteral("--open=") + link}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return links.count() == 1; }));
    // The argument arrives whole, with its option prefix, although another argument stands before
    // it.
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("--open=") + link);
    EXPECT_EQ(DeepLinks::instance().latest(), QStringLiteral("--open=") + link);
    EXPECT_TRUE(test::waitUntil([&] { return window->isVisible(); }));

    // A scheme in other letter case is no link, but the window still comes back.
    window->hide();
    EXPECT_EQ(startSecond({QStringLiteral("Mirvo://nav")}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
    test::spinEventLoop(100ms);
    EXPECT_EQ(links.count(), 1);
}
