// The ticket thread, the new-ticket and the inactive pages against a fake panel on loopback, on a
// clock and a lifecycle the test moves: the poll with its scroll, jump button and reply sound,
// closing with a rating, replies with photos and the diagnostics archive, restoring, a new
// ticket opening its thread, and the merged archive and closed list.
#include "features/support/support_close_sheet.h"
#include "features/support/support_inactive_tickets.h"
#include "features/support/support_message_effect.h"
#include "features/support/support_message_rendering.h"
#include "features/support/support_new_ticket.h"
#include "features/support/support_tab.h"
#include "features/support/support_ticket_thread.h"

#include "core/errors.h"

#include "support/fake_tunnel_channel.h"
#include "support/support_pages_fixture.h"
#include "support/unzip_reader.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::ReceivedRequest;

// Script keys and takeSent() entries use the method and the path without the "/api" prefix; the
// raw ReceivedRequest::target keeps it, so the same ticket reads "/api/client/tickets/7" there.
const QString kTicket = QStringLiteral("GET /client/tickets/7");

// Pastes messages between the brackets as it stands, so the caller joins several with commas and
// an empty string gives an empty list. The subject and updatedAt never vary, which leaves the
// messages and the status as what differs between two answers.
QByteArray ticketJson(const QByteArray &messages, const QByteArray &status = "open")
{
    return R"({"id":"7","subject":"Slow","status":")" + status + R"(","updatedAt":"2025-01-01T00:00:00Z","messages":[)"
        + messages + "]}";
}

// Content and time are the same for any id, so two messages differ by id and author alone.
QByteArray message(int id, const char *author)
{
    return R"({"id":")" + QByteArray::number(id) + R"(","authorType":")" + author
        + R"(","content":"m","createdAt":"2025-01-01T00:00:00Z"})";
}

// Drives one thread page the way the screen would. A test scripts the answers, changes services if
// it has to, calls open(), then acts on the page and reads the requests, the spies and the sound
// counter. Changes to services belong before the open() that is meant to use them.
class SupportThreadTest : public test::SupportPagesTest {
protected:
    void SetUp() override
    {
        SupportPagesTest::SetUp();
        // Stands in for the confirmation dialog: it notes the title and answers with the value
        // confirm has when the question is asked, so a test can switch from "Cancel" to "OK"
        // between two calls.
        dialogs.show = [this](ShellDialog dialog) -> QCoro::Task<bool> {
            asked.append(dialog.title);
            co_return bool(confirm);
        };
        services.api = &api;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        services.dialogs = &dialogs;
        services.errorText = &SupportPagesTest::errorText;
    }
    void TearDown() override
    {
        // The page was given pointers to the fixture's api, lifecycle and dialogs, so it has to go
        // before the base class takes its part down.
        thread.reset();
        SupportPagesTest::TearDown();
    }

    // Sets jwt and ticketId itself, so callers pass just the flags they care about, such as
    // viewOnly. On return the first load is over and the request log is empty. It returns void
    // because ASSERT_TRUE leaves the function with a plain return.
    void open(SupportTicketThreadPage page = {})
    {
        page.jwt = QStringLiteral("tok");
        page.ticketId = QStringLiteral("7");
        thread = std::make_unique<SupportTicketThreadPageState>(services, std::move(page));
        // Both spies are attached before the first wait, so what the load emits from the event
        // loop is recorded. A second open() replaces them, and their counts start from zero again.
        messages = std::make_unique<QSignalSpy>(thread.get(), &SupportTicketThreadPageState::message);
        scrolls = std::make_unique<QSignalSpy>(thread.get(), &SupportTicketThreadPageState::scrollTo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !thread->loading(); }, mirvo::test::kPatienceMs));
        // The screen has laid the ticket out (nothing to scroll yet).
        thread->frameSettled();
        settle();
        // Without this the GET of the first load would stand at index 0 of the next
        // takeRequests().
        server.clearRequests();
    }
    // Gives the full requests, with bodies and multipart parts, where takeSent() gives "METHOD
    // path" strings. Reading empties the log, so the next call sees newer requests alone.
    QList<ReceivedRequest> takeRequests()
    {
        const QList<ReceivedRequest> out = server.requests();
        server.clearRequests();
        return out;
    }
    // Returns at once when neither flag is set, so it also passes when an action was refused or
    // has not begun sending. Tests that need a finished archive therefore wait on a counter as
    // well.
    bool idle() { return QTest::qWaitFor([&] { return !thread->sending() && !thread->closing(); }, mirvo::test::kPatienceMs); }
    // The texts of the message signal in order, since open() or the last messages->clear().
    QStringList said() const
    {
        QStringList out;
        for (const QList<QVariant> &m : *messages)
            out.append(m.at(0).toString());
        return out;
    }
    // resize() sets the length without any content being written, so a file just over 10 MB costs
    // next to nothing. The size limit is tested on length, not on a real image.
    QString photo(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        return path;
    }

    ShellDialogs dialogs;
    QStringList asked;
    // Read at the moment a dialog is shown, not when the page is made.
    bool confirm = true;
    SupportPageServices services;
    std::unique_ptr<SupportTicketThreadPageState> thread;
    std::unique_ptr<QSignalSpy> messages;
    // Argument 0 of a recorded signal is the target offset in pixels, argument 1 the duration in
    // milliseconds.
    std::unique_ptr<QSignalSpy> scrolls;
};

// A scroll takes three steps in this order: the poll brings a message, reportScroll() gives the
// new extent, and frameSettled() lets the page emit scrollTo. Whether it scrolls or offers the
// jump depends on the position last reported before the poll.
TEST_F(SupportThreadTest, PollFollowsTheEndOrOffersTheJumpAndRingsForSupportOnly)
{
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user"))));
    open();
    EXPECT_EQ(SupportMessageEffect::openThreadPages, 1);
    ASSERT_TRUE(thread->polling());

    // 300 px above the end: a new support message offers the jump, does not scroll, rings once.
    thread->reportScroll(100, 400);
    // The answer is swapped before the clock moves, because the poll that falls due at 15 s
    // fetches whatever is scripted by then.
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user") + "," + message(2, "support"))));
    clock->advance(15s);
    settle();
    EXPECT_EQ(takeSent(), QStringList {kTicket});
    EXPECT_EQ(thread->detail()->messages.size(), 2);
    EXPECT_TRUE(thread->showJumpToLatest());
    // The layout settles here too, to show that no scroll was left pending behind the jump button.
    thread->frameSettled();
    EXPECT_EQ(scrolls->size(), 0);
    EXPECT_EQ(sounds, 1);
    // Scrolling into the near-end zone takes the button away.
    thread->reportScroll(310, 400);
    // 310 of 400 leaves 90 px, which counts as near the end, while the 300 px left before did not.
    // The exact limit lies somewhere between and is not pinned here.
    EXPECT_FALSE(thread->showJumpToLatest());

    // At the end: the user's own new message plays nothing and scrolls, animated, 600 px in 210 ms.
    thread->reportScroll(400, 400);
    script.set(kTicket,
        HttpAnswer::json(ticketJson(message(1, "user") + "," + message(2, "support") + "," + message(3, "user"))));
    clock->advance(15s);
    settle();
    EXPECT_FALSE(thread->showJumpToLatest());
    thread->reportScroll(400, 1000);
    thread->frameSettled();
    // The extent grew from 400 to 1000 with the position still at 400, so the way to go is 600 px
    // and the target is the new end, 1000.
    ASSERT_EQ(scrolls->size(), 1);
    EXPECT_EQ(scrolls->at(0).at(0).toDouble(), 1000);
    EXPECT_EQ(scrolls->at(0).at(1).toInt(), 210);
    EXPECT_EQ(sounds, 1);

    // An unchanged ticket rebuilds nothing; the background stops the poll, the front polls at once.
    QSignalSpy changes(thread.get(), &SupportTicketThreadPageState::changed);
    // The script still holds the same three messages, so this poll fetches an equal ticket and
    // changed must not fire.
    clock->advance(15s);
    settle();
    EXPECT_EQ(changes.size(), 0);
    // Drops the GET of the unchanged poll, so the empty check after the pause speaks of the pause
    // alone.
    takeSent();
    lifecycle.set(AppLifecycleState::paused);
    EXPECT_FALSE(thread->polling());
    // Long enough for four polls at 15 s; on resuming, one request goes out and the missed ones
    // are not made up.
    clock->advance(60s);
    settle();
    EXPECT_TRUE(takeSent().isEmpty());
    lifecycle.set(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(takeSent(), QStringList {kTicket});

    // The values fit 0.35 ms per pixel held between 80 and 220: 400 px gives 140, 600 px gives
    // 210, 1000 px would give 350 and is cut to 220, and 100 px would give 35 and is raised to 80.
    EXPECT_EQ(supportThreadScrollDurationMs(1000), 220);
    EXPECT_EQ(supportThreadScrollDurationMs(100), 80);
    EXPECT_EQ(supportThreadScrollDurationMs(400), 140);
    // Destroying the page is what lowers the shared counter, so the reset has to come before the
    // check.
    thread.reset();
    EXPECT_EQ(SupportMessageEffect::openThreadPages, 0);
}

TEST_F(SupportThreadTest, DetailDiffersOnWhatAPollCanChange)
{
    const SupportTicketDetail shown = SupportTicketDetail::fromJson(
        Json::parse(ticketJson(message(1, "user") + "," + message(2, "support")).toStdString()));
    // With nothing shown yet, whatever arrives counts as different.
    EXPECT_TRUE(SupportTicketThreadPageState::_detailDiffers(std::nullopt, shown));
    EXPECT_FALSE(SupportTicketThreadPageState::_detailDiffers(shown, shown));
    SupportTicketDetail other = shown;
    other.subject = QStringLiteral("Another");
    // A changed subject alone does not count, so a poll that brings just that leaves the page as
    // it is.
    EXPECT_FALSE(SupportTicketThreadPageState::_detailDiffers(shown, other));
    // The number of messages stays at two and the last id goes from 2 to 9, so comparing the count
    // would not be enough.
    other.messages.last().id = QStringLiteral("9");
    EXPECT_TRUE(SupportTicketThreadPageState::_detailDiffers(shown, other));
    // Starts again from the shown ticket, so the status is the single difference in the next
    // check.
    other = shown;
    other.status = QStringLiteral("closed");
    EXPECT_TRUE(SupportTicketThreadPageState::_detailDiffers(shown, other));
}

TEST_F(SupportThreadTest, CloseAsksARatingSendsItAndShowsTheFooter)
{
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user"))));
    open();
    EXPECT_TRUE(thread->showClose());
    EXPECT_FALSE(thread->composerHidden());

    QSignalSpy sheets(thread.get(), &SupportTicketThreadPageState::closeSheetRequested);
    thread->confirmClose();
    ASSERT_EQ(sheets.size(), 1);
    // The page hands the sheet's state over through the signal, and the test then plays the part
    // of the sheet on screen.
    auto *sheet = sheets.at(0).at(0).value<SupportCloseTicketSheetState *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->ratingLabels(), (QStringList {QStringLiteral("😊 Great"), QStringLiteral("😐 OK"), QStringLiteral("😞 Poor")}));
    // A comment without a rating is refused and the sheet stays usable; choosing a rating clears
    // the error.
    sheet->_submit(QStringLiteral("slow"));
    EXPECT_EQ(sheet->error(), QStringLiteral("Select a rating"));
    // The index follows ratingLabels(): 2 is the third entry, "😞 Poor", which goes to the panel as
    // "bad".
    sheet->chooseRating(2);
    EXPECT_EQ(sheet->error(), QString());

    script.set(QStringLiteral("POST /client/tickets/7/close"),
        HttpAnswer::json(R"({"id":"7","status":"closed","closeRating":"bad","closeComment":"slow","messages":[]})"));
    sheet->_submit(QStringLiteral("  slow  "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread->closedFooter(); }, mirvo::test::kPatienceMs));
    const QList<ReceivedRequest> sent = takeRequests();
    // A single request: the footer comes from the POST's own answer, with no GET to reload the
    // ticket first.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].target, QStringLiteral("/api/client/tickets/7/close"));
    EXPECT_EQ(sent[0].body, QByteArray(R"({"rating":"bad","comment":"slow"})"));
    EXPECT_EQ(thread->closeRatingLabel(), QStringLiteral("😞 Poor"));
    EXPECT_EQ(thread->closeComment(), QStringLiteral("slow"));
    EXPECT_TRUE(thread->composerHidden());
    EXPECT_FALSE(thread->showClose());
    // The shown conversation stays (a close answer carries none).
    EXPECT_EQ(thread->detail()->messages.size(), 1);

    // A dismissed sheet sends nothing; blanks are no comment.
    SupportCloseTicketSheetState dismissed(true);
    QSignalSpy finished(&dismissed, &SupportCloseTicketSheetState::finished);
    dismissed._dismiss();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(dismissed.result().has_value());
    SupportCloseTicketSheetState blank(true);
    blank.chooseRating(1);
    // Three spaces trim to nothing, so the result carries the rating with no comment at all
    // instead of an empty one.
    blank._submit(QStringLiteral("   "));
    ASSERT_TRUE(blank.result().has_value());
    EXPECT_FALSE(blank.result()->comment.has_value());
    EXPECT_EQ(_supportCloseRatingLabel(SupportTicketCloseRating::ok, true), QStringLiteral("😐 Нормально"));
}

TEST_F(SupportThreadTest, ReplyWithPhotosPostsTheFilesInOrderAndReloads)
{
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user"))));
    script.set(QStringLiteral("POST /client/tickets/7/messages"), HttpAnswer::json(R"({"ok":true})"));
    open();

    // Nothing to send: nothing happens; a photo without text asks for one.
    thread->sendReply();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(said().isEmpty());
    const QString a = photo(QStringLiteral("a.jpg"), 10);
    // 10 × 1024 × 1024 is 10,485,760, so this file is one byte over the limit.
    const QString b = photo(QStringLiteral("b.jpg"), 10'485'761);
    const QString c = photo(QStringLiteral("c.jpg"), 5);
    thread->addPhotos({QUrl::fromLocalFile(a)});
    thread->sendReply();
    ASSERT_TRUE(idle());
    EXPECT_EQ(said(), QStringList {QStringLiteral("Enter a message. Attachments require a description.")});

    // Three at most: the fourth of a choice is dropped; one too large is refused before sending.
    thread->addPhotos({QUrl::fromLocalFile(b), QUrl::fromLocalFile(c), QUrl::fromLocalFile(a)});
    // One photo was already pending after the refused send and three more are offered; a and b and
    // c fill the places and the repeated a falls out.
    EXPECT_EQ(thread->pendingPhotoCount(), 3);
    QSignalSpy pickers(thread.get(), &SupportTicketThreadPageState::photoPickerRequested);
    thread->pickPhotos();
    // With three photos pending there is no room left, so the picker is not even asked for.
    EXPECT_EQ(pickers.size(), 0);
    thread->setReplyText(QStringLiteral(" see photos "));
    messages->clear();
    thread->sendReply();
    ASSERT_TRUE(idle());
    EXPECT_EQ(said(), QStringList {QStringLiteral("File exceeds 10 MB. Choose another one.")});
    // One oversized file stops the whole reply before any request, and the photos stay pending so
    // the user can exchange one.
    EXPECT_TRUE(takeSent().isEmpty());
    EXPECT_EQ(thread->pendingPhotoCount(), 3);

    // Small enough (the exact limit passes: the rendering test): content, then a.jpg, b.jpg, c.jpg;
    // cleared; the ticket reloads.
    QFile(b).resize(5);
    QFile(c).resize(5);
    // Sizes are read from the disk at sending, so shrinking b.jpg is enough and it need not be
    // added again.
    thread->sendReply();
    ASSERT_TRUE(idle());
    const QList<ReceivedRequest> sent = takeRequests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].target, QStringLiteral("/api/client/tickets/7/messages"));
    const auto parts = sent[0].multipartParts();
    // One part for the text and three for the files, which share the field name "files"; their
    // order is the order in which they were added.
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0].name, QStringLiteral("content"));
    EXPECT_EQ(parts[0].body, QByteArray("see photos"));
    QStringList files;
    for (qsizetype i = 1; i < parts.size(); ++i)
        files.append(parts[i].name + u'=' + parts[i].fileName.value_or(QString()));
    EXPECT_EQ(files, (QStringList {QStringLiteral("files=a.jpg"), QStringLiteral("files=b.jpg"), QStringLiteral("files=c.jpg")}));
    EXPECT_EQ(sent[1].method, QByteArray("GET"));
    EXPECT_EQ(sent[1].target, QStringLiteral("/api/client/tickets/7"));
    EXPECT_EQ(thread->replyText(), QString());
    EXPECT_EQ(thread->pendingPhotoCount(), 0);

    // A photo gone from the disk is named in the failure, and nothing is sent.
    thread->setReplyText(QStringLiteral("again"));
    // Adding a path that does not exist is accepted; the missing file shows up when the reply is
    // sent.
    thread->addPhotos({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.jpg")))});
    messages->clear();
    thread->sendReply();
    ASSERT_TRUE(idle());
    ASSERT_EQ(said().size(), 1);
    EXPECT_TRUE(said()[0].contains(QStringLiteral("gone.jpg"))) << said()[0].toStdString();
    EXPECT_TRUE(takeSent().isEmpty());
    // The photo stays pending after the failure, as it does after the size refusal.
    EXPECT_EQ(thread->pendingPhotoCount(), 1);
}

// The diagnostics a reply sends while the VPN is on: the archive asks the tunnel the window runs
// (handed in with the services), so its technical information says the VPN is connected.
TEST_F(SupportThreadTest, TheDiagnosticsArchiveTakesTheWindowsTunnelState)
{
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user"))));
    script.set(QStringLiteral("POST /client/tickets/7/messages"), HttpAnswer::json(R"({"ok":true})"));
    auto tunnel = std::make_shared<test::FakeTunnelChannel>();
    tunnel->running = true;
    // Set before open(), so the page is built with this tunnel. createSupportZip is left alone
    // here, which makes the page build a real archive that can be opened below.
    services.tunnel = tunnel;
    open();

    thread->setReplyText(QStringLiteral("logs"));
    thread->confirmSendDiagnostics();
    // Looks through the log without emptying it, so it can be called again and again while waiting
    // and once more for the parts. A GET that reloads the ticket does not disturb it.
    const auto posted = [&]() -> std::optional<ReceivedRequest> {
        for (const ReceivedRequest &r : server.requests())
            if (r.method == "POST")
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted() && !thread->sending(); }, mirvo::test::kPatienceMs));
    const auto parts = posted()->multipartParts();
    ASSERT_EQ(parts.size(), 2);
    const QString name = parts[1].fileName.value_or(QString());
    // Stops the test if the name is missing, because it becomes the path of the copy written next.
    ASSERT_TRUE(name.startsWith(u"mSupport_")) << name.toStdString();
    const QString archive = dir.filePath(name);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(parts[1].body);
    // Closing flushes the bytes to disk before the zip reader opens the same path.
    file.close();
    const QString info = QString::fromUtf8(test::zipEntryData(archive, QStringLiteral("system_info.txt")));
    // The line breaks on both sides make this match a whole line, not the tail or the start of a
    // longer entry.
    EXPECT_TRUE(info.contains(u"\nvpn_connected=true\n")) << info.toStdString();
}

TEST_F(SupportThreadTest, DiagnosticsGoFirstAndTheArchiveNeverStays)
{
    script.set(kTicket, HttpAnswer::json(ticketJson(message(1, "user"))));
    open();
    const QString zipFolder = dir.filePath(QStringLiteral("zips"));
    QDir().mkpath(zipFolder);
    int made = 0;
    bool failMaking = false;
    // Replaces the real archive with a two-byte file under a fixed name, or throws. The count goes
    // up before the throw, so made also tells when a failing attempt has run. The exception
    // reaches the page when it awaits the task.
    services.createSupportZip = [&]() -> QCoro::Task<QString> {
        ++made;
        if (failMaking)
            throw StateError(QStringLiteral("zip_write_failed"));
        const QString path = QDir(zipFolder).filePath(QStringLiteral("mSupport_20250101_120000_abc.zip"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("PK");
        co_return path;
    };
    // The page made by the first open() predates the new createSupportZip. It is dropped first
    // because the assignment in open() would build the new page before destroying the old one, and
    // two would live at once.
    thread.reset();
    open();
    // Finds archives that were left behind; together with made it tells "created and deleted" from
    // "never created".
    auto leftovers = [&] { return QDir(zipFolder).entryList({QStringLiteral("mSupport_*.zip")}, QDir::Files); };

    // No text: the description message and no question.
    thread->confirmSendDiagnostics();
    ASSERT_TRUE(idle());
    EXPECT_EQ(said(), QStringList {QStringLiteral("Enter a message. Attachments require a description.")});
    EXPECT_TRUE(asked.isEmpty());

    // Cancelled: no archive.
    thread->setReplyText(QStringLiteral("logs"));
    confirm = false;
    thread->confirmSendDiagnostics();
    ASSERT_TRUE(idle());
    // The question comes after the check for text, so the earlier attempt without text left asked
    // empty.
    EXPECT_EQ(asked, QStringList {QStringLiteral("Send diagnostic info?")});
    EXPECT_EQ(made, 0);

    // Confirmed with a photo: content, the archive, the photo; the archive is deleted.
    confirm = true;
    script.set(QStringLiteral("POST /client/tickets/7/messages"), HttpAnswer::json(R"({"ok":true})"));
    thread->addPhotos({QUrl::fromLocalFile(photo(QStringLiteral("p.png"), 4))});
    thread->confirmSendDiagnostics();
    // Waiting for made as well keeps this from passing before the page has got past the question,
    // when sending() may still be false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return made == 1 && !thread->sending(); }, mirvo::test::kPatienceMs));
    const QList<ReceivedRequest> sent = takeRequests();
    // At least one, since the GET that reloads the ticket may have followed the POST by now.
    ASSERT_GE(sent.size(), 1);
    const auto parts = sent[0].multipartParts();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].name, QStringLiteral("content"));
    EXPECT_EQ(parts[0].body, QByteArray("logs"));
    EXPECT_EQ(parts[1].name, QStringLiteral("files"));
    EXPECT_EQ(parts[1].fileName, QStringLiteral("mSupport_20250101_120000_abc.zip"));
    EXPECT_EQ(parts[2].name, QStringLiteral("files"));
    EXPECT_EQ(parts[2].fileName, QStringLiteral("p.png"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(said().contains(QStringLiteral("Preparing support archive…")));

    // Refused by the panel: its text, and still no archive left.
    thread->setReplyText(QStringLiteral("logs"));
    script.set(QStringLiteral("POST /client/tickets/7/messages"), HttpAnswer::json(R"({"message":"down"})", 500));
    messages->clear();
    thread->confirmSendDiagnostics();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made == 2 && !thread->sending(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(said().last(), QStringLiteral("HTTP 500"));
    EXPECT_TRUE(leftovers().isEmpty());
    // A refused reply keeps its text, so the user can send it again without typing.
    EXPECT_EQ(thread->replyText(), QStringLiteral("logs"));

    // The archive could not be written.
    failMaking = true;
    messages->clear();
    thread->confirmSendDiagnostics();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made == 3 && !thread->sending(); }, mirvo::test::kPatienceMs));
    // The user sees the page's own sentence, not the "zip_write_failed" carried by the exception.
    EXPECT_EQ(said().last(), QStringLiteral("Could not create the support archive."));
}

TEST_F(SupportThreadTest, ArchivedTicketOffersRestoreWithThePanelsFallbacks)
{
    script.set(kTicket, HttpAnswer::json(ticketJson("", "archived")));
    open({.viewOnly = true, .allowRestore = true});
    EXPECT_TRUE(thread->showRestore());
    EXPECT_FALSE(thread->showClose());
    EXPECT_TRUE(thread->composerHidden());
    EXPECT_FALSE(thread->closedFooter());

    // The refusals differ on purpose: both 400 and 404 lead on to the next form, and the third
    // request succeeds. A missing step would show in the list of sent requests below.
    script.set(QStringLiteral("PATCH /client/tickets/7"), HttpAnswer::json("{}", 400));
    script.set(QStringLiteral("POST /client/tickets/7/unarchive"), HttpAnswer::json("{}", 404));
    script.set(QStringLiteral("POST /client/tickets/7/restore"), HttpAnswer::json("{}"));
    QSignalSpy left(thread.get(), &SupportTicketThreadPageState::leaveRequested);
    thread->confirmUnarchive();
    // wait() sees just signals emitted from now on; that holds here because the page leaves after
    // network answers, which need the event loop.
    ASSERT_TRUE(left.wait(10000));
    EXPECT_EQ(asked, QStringList {QStringLiteral("Restore this ticket?")});
    EXPECT_EQ(takeSent(), (QStringList {QStringLiteral("PATCH /client/tickets/7"), QStringLiteral("POST /client/tickets/7/unarchive"),
                              QStringLiteral("POST /client/tickets/7/restore")}));

    // A closed one from the same list: no action, the closed notice.
    script.set(kTicket, HttpAnswer::json(ticketJson("", "closed")));
    thread.reset();
    open({.viewOnly = true});
    EXPECT_FALSE(thread->showRestore());
    EXPECT_FALSE(thread->showClose());
    EXPECT_TRUE(thread->closedFooter());
    // The ticket was closed without a rating, so the footer has no label to show.
    EXPECT_EQ(thread->closeRatingLabel(), QString());

    // A status the client does not know keeps the composer and offers no Close.
    script.set(kTicket, HttpAnswer::json(ticketJson("", "pending")));
    thread.reset();
    open();
    EXPECT_FALSE(thread->composerHidden());
    EXPECT_FALSE(thread->showClose());
}

TEST_F(SupportThreadTest, NewTicketPostsTrimmedJsonAndItsThreadOpensWithIt)
{
    script.set(QStringLiteral("GET /client/tickets?includeUnread=1"), HttpAnswer::json(R"({"items":[]})"));
    script.set(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    SupportTabServices tabServices;
    // Copies the shared services into the base part of tabServices and leaves the members that
    // belong to the tab at their defaults.
    static_cast<SupportPageServices &>(tabServices) = services;
    tabServices.onUnreadChanged = [](qint64) {};
    SupportTabState tab(tabServices, {.jwt = QStringLiteral("tok"), .visible = true});
    QSignalSpy pages(&tab, &SupportTabState::pageRequested);
    QSignalSpy closes(&tab, &SupportTabState::pageCloseRequested);
    tab.list()->newTicket();
    // pageRequested carries the page's id, its kind and a map whose "state" entry is the object
    // behind the page. The id comes back in pageShown() and in pageCloseRequested.
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0][1].toString(), QStringLiteral("newTicket"));
    auto *page = qobject_cast<SupportNewTicketPageState *>(pages[0][2].toMap().value(QStringLiteral("state")).value<QObject *>());
    ASSERT_NE(page, nullptr);
    // The tab's list starts loading on its own; its requests finish and are cleared here, so the
    // later empty check is about the new-ticket page.
    settle();
    server.clearRequests();

    // The subject is blank once trimmed, so the page refuses it although the body has text.
    page->submit(QStringLiteral("   "), QStringLiteral("Body"));
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("Enter a subject and message."));
    const QString big = photo(QStringLiteral("big.jpg"), 10'485'761);
    page->addPhotos({QUrl::fromLocalFile(big)});
    page->submit(QStringLiteral("Sub"), QStringLiteral("Body"));
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("File exceeds 10 MB. Choose another one."));
    EXPECT_TRUE(takeSent().isEmpty());

    // The page on screen goes: its state goes after it.
    auto shownPage = std::make_unique<QObject>();
    // Ties the object on screen to the page's id; when that object is destroyed, the tab lets the
    // matching state go.
    tab.pageShown(pages[0][0].toInt(), shownPage.get());
    // Goes null when the state is deleted, which is the way to see it. page itself must not be
    // used after that until it is assigned again.
    const QPointer<QObject> firstState(page);
    shownPage.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstState.isNull(); }, mirvo::test::kPatienceMs));

    // Without photos (a fresh page): JSON, trimmed; the page closes and the thread shows the ticket.
    tab.list()->newTicket();
    ASSERT_EQ(pages.size(), 2);
    page = qobject_cast<SupportNewTicketPageState *>(pages[1][2].toMap().value(QStringLiteral("state")).value<QObject *>());
    shownPage = std::make_unique<QObject>();
    tab.pageShown(pages[1][0].toInt(), shownPage.get());
    script.set(QStringLiteral("POST /client/tickets"),
        HttpAnswer::json(R"({"id":"9","subject":"Sub","status":"open","messages":[{"id":"1","authorType":"user","content":"Body"}]})"));
    page->submit(QStringLiteral(" Sub "), QStringLiteral(" Body\n"));
    // The third requested page is the thread, after the two new-ticket pages; by then the close
    // request must have gone out too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.size() == 3; }, mirvo::test::kPatienceMs));
    const QList<ReceivedRequest> sent = takeRequests();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent[0].method, QByteArray("POST"));
    EXPECT_EQ(sent[0].body, QByteArray(R"({"subject":"Sub","message":"Body"})"));
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0][0].toInt(), pages[1][0].toInt());
    // The close request names the object on screen as well as the id, so the right page is closed.
    EXPECT_EQ(closes[0][1].value<QObject *>(), shownPage.get());
    EXPECT_EQ(pages[2][1].toString(), QStringLiteral("thread"));
    auto *opened = qobject_cast<SupportTicketThreadPageState *>(pages[2][2].toMap().value(QStringLiteral("state")).value<QObject *>());
    ASSERT_NE(opened, nullptr);
    // The thread is built from the POST's answer, so it shows the subject and the message at once,
    // without a spinner.
    EXPECT_FALSE(opened->loading());
    EXPECT_EQ(opened->title(), QStringLiteral("Sub"));
    EXPECT_EQ(opened->messages().size(), 1);
}

TEST_F(SupportThreadTest, InactiveListsArchivedAndClosedOnceNewestFirstAndReloadsAfterTheThread)
{
    script.set(QStringLiteral("GET /client/tickets?status=archived"),
        HttpAnswer::json(R"({"items":[{"id":"1","status":"archived","updatedAt":"2025-01-01T00:00:00Z"}]})"));
    // Ticket 1 is in both answers, archived in January and closed in February, and ticket 2 comes
    // without a status.
    script.set(QStringLiteral("GET /client/tickets?status=closed"),
        HttpAnswer::json(R"({"items":[{"id":"1","status":"closed","updatedAt":"2025-02-01T00:00:00Z"},{"id":"2","updatedAt":"2025-03-01T00:00:00Z"}]})"));
    QList<std::pair<QString, bool>> opened;
    std::function<void()> closeThread;
    SupportInactiveTicketsPageState page(services,
        {.jwt = QStringLiteral("tok"), .openThread = [&](const SupportTicketSummary &ticket, bool allowRestore, std::function<void()> closed) {
             opened.append({ticket.id, allowRestore});
             closeThread = std::move(closed);
         }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, mirvo::test::kPatienceMs));
    const QVariantList rows = page.rows();
    // Three items make two rows: ticket 2 of March comes first, then ticket 1 once, as its closed
    // copy.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("2"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("1"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("statusLabel")).toString(), QStringLiteral("Closed"));

    // The thread opens read-only (restorable only when archived); its end reloads the list.
    page.open(QStringLiteral("1"));
    ASSERT_EQ(opened.size(), 1);
    // The kept copy is the closed one, so no restore is offered even though the archived list
    // names ticket 1 too.
    EXPECT_EQ(opened[0], std::pair(QStringLiteral("1"), false));
    server.clearRequests();
    // With the closed list empty, the reload leaves the archived copy of ticket 1 as the single
    // row.
    script.set(QStringLiteral("GET /client/tickets?status=closed"), HttpAnswer::json(R"({"items":[]})"));
    closeThread();
    // This reload shows the spinner at once, unlike the ticket list's own reload after a thread
    // closes.
    EXPECT_TRUE(page.loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(page.rows().size(), 1);

    // A failed load: its text, then Retry.
    script.set(QStringLiteral("GET /client/tickets?status=archived"), HttpAnswer::json("{}", 500));
    page.retry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, mirvo::test::kPatienceMs));
    // One failing request of the two is enough to fail the load, although the closed list still
    // answers.
    EXPECT_EQ(page.errorText(), QStringLiteral("HTTP 500"));
}

} // namespace
} // namespace mirvo
