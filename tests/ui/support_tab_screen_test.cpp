// The support tab on screen against a fake panel, light and dark, in the narrowest window and at
// 150 %: "New" at the right, a row with its subject, status and "99+", the floating "Archive &
// closed"; a swipe that asks and archives, the long-press sheet that does not, the message bar
// of a refused archive, the empty and the error views.
#include "core/client_identity.h"
#include "data/api_client.h"
#include "features/support/support_tab.h"

#include "support/fake_clock.h"
#include "support/fake_lifecycle_source.h"
#include "support/loopback_http_server.h"
#include "support/page_shots.h"
#include "ui/screen41_fixture.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QSignalSpy>
#include <QStringList>
#include <QtGlobal>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// On the window's own navigator, as in the program.
const QByteArray kPage = R"(
import QtQuick
import Mirvo

DesktopShellNavigator {
    id: nav
    homePage: Component {
        SupportTab {
            objectName: "tab"
            navigator: nav
        }
    }
}
)";

// The parameter is the theme, true for dark. A test first fills `answers` with canned replies,
// then calls showTab(), then acts with real mouse and key events on `view` and checks the items,
// the pictures and the requests that reached the server.
class SupportTabScreenTest : public Screen41Fixture {
protected:
    // Static because the message handler that fills it is a plain function pointer: its lambda
    // can't capture the fixture.
    static inline QStringList s_warnings;
    void SetUp() override
    {
        // The identity is process-wide state, so it is set afresh here and reset again in
        // TearDown, and no test sees what another left.
        ClientIdentity::resetForTests();
        ClientIdentity::initializeFrom(PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")}, std::nullopt);
        // Replies are looked up by method and target without the leading "/api": "GET
        // /api/client/tickets/7" is found as "GET /client/tickets/7". The query belongs to the
        // key. A request with no entry gets a 404 with an empty object.
        server.setHandler([this](const ReceivedRequest &r) {
            QMutexLocker lock(&mutex);
            return answers.value(QString::fromLatin1(r.method) + u' ' + r.target.mid(4), HttpAnswer::json("{}", 404));
        });
        // Stands for a user who says yes to every question at once. The titles are kept, so a test
        // can tell how often it was asked, and what.
        dialogs.show = [this](ShellDialog dialog) -> QCoro::Task<bool> {
            asked.append(dialog.title);
            co_return true;
        };
    }
    void TearDown() override
    {
        // The tab state holds plain pointers to api, lifecycle and dialogs, so it goes while they
        // still exist, and before the base fixture takes down its own part.
        tab.reset();
        Screen41Fixture::TearDown();
        ClientIdentity::resetForTests();
    }
    // Sets the reply for a key such as "GET /client/tickets/7" until the next call with the same
    // key replaces it. Must be called before the step that sends the request, or that request gets
    // the 404.
    void answer(const QString &request, HttpAnswer a)
    {
        QMutexLocker lock(&mutex);
        answers.insert(request, std::move(a));
    }
    // The tab on screen once its first load has ended.
    void showTab()
    {
        // The services point at members of the fixture and own none of them, apart from the shared
        // clock.
        SupportTabServices services;
        services.api = &api;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        // Every failure gives the same sentence, so the tests check that the text reaches the
        // screen and not how an error is worded.
        services.errorText = [](std::exception_ptr) { return QStringLiteral("The panel refused the request."); };
        services.onUnreadChanged = [](qint64) {};
        services.dialogs = &dialogs;
        tab = std::make_unique<SupportTabState>(std::move(services), SupportTab {.jwt = QStringLiteral("tok"), .visible = true});
        show(kPage, kNarrowestWindow);
        // The item exists only once show() has loaded the page, so the state is handed over
        // afterwards. QML gets the bare pointer; `tab` stays the owner.
        find(QStringLiteral("tab"))->setProperty("tabState", QVariant::fromValue(tab.get()));
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->list()->loading(); }, mirvo::test::kPatienceMs));
        // The end of loading is a change in the state; this short wait lets the items on screen
        // follow it.
        QTest::qWait(50);
    }
    // Pages slide in and out, and the stack takes no input until they have settled.
    bool stackSettled() const { return QTest::qWaitFor([&] { return !find(QStringLiteral("desktopStack"))->property("busy").toBool(); }, mirvo::test::kPatienceMs); }
    // Scene coordinates, which the mouse helpers take as positions in the window. Read it just
    // before a click, since an item that is still moving will be elsewhere.
    QPointF centre(QQuickItem *item) const { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }
    // The requests in the order they arrived, written in the same form as the keys of `answers`,
    // so a test can compare whole lists.
    QStringList sent()
    {
        QStringList out;
        for (const ReceivedRequest &r : server.requests())
            out.append(QString::fromLatin1(r.method) + u' ' + r.target.mid(4));
        return out;
    }
    void swipeLeft(QQuickItem *row)
    {
        // Starts a third of the width right of the centre, to leave room for the way left. In a
        // row 360 wide at x = 0 the press is at 180 + 120 = 300 and the release at 300 - 264 = 36.
        const QPoint from = centre(row).toPoint() + QPoint(int(row->width() / 3), 0);
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        // Small steps with a pause between them, so that the event loop handles each move and the
        // gesture is seen as a drag and not as one jump.
        for (int step = 1; step <= 12; ++step) {
            QTest::mouseMove(view.get(), from - QPoint(step * 22, 0));
            QTest::qWait(10);
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from - QPoint(12 * 22, 0));
    }

    // Guards `answers`, which the server's handler reads while a test may be replacing an entry.
    QMutex mutex;
    QMap<QString, HttpAnswer> answers;
    // Declared after the mutex and the map its handler uses, so it is destroyed before them.
    LoopbackHttpServer server;
    // Takes its address from the server, so it has to be declared below it.
    ApiClient api {{.baseUrl = server.url(QStringLiteral("/api"))}};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeLifecycleSource lifecycle;
    ShellDialogs dialogs;
    QStringList asked;
    // Last, so that it is also the first to be destroyed if TearDown has not done so: it points at
    // the members above.
    std::unique_ptr<SupportTabState> tab;
};

TEST_P(SupportTabScreenTest, TheListWithItsBadgeAndTheFloatingArchive)
{
    // One ticket for each case: open, closed, archived. Only the open one is expected as a row.
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"),
        HttpAnswer::json(R"({"items":[{"id":1,"subject":"The VPN drops every evening after about an hour of use","status":"open"},
            {"id":2,"status":"closed"},{"id":3,"status":"archived"}]})"));
    answer(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":150})"));
    // 120 is over 99, so the badge must show the capped "99+" and not the number.
    answer(QStringLiteral("GET /client/tickets/1/unread-count"), HttpAnswer::json(R"({"count":120})"));
    showTab();
    const QImage image = shootPage(*view, QStringLiteral("support_tab_list"), GetParam());

    QQuickItem *row = find(QStringLiteral("supportTicketRow:1"));
    // findIn() gives null when nothing matches, while find() throws; hence the null checks after
    // the one and none after the other.
    QQuickItem *tile = findIn(row, QStringLiteral("supportTicketTile"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->property("subtitle").toString(), QStringLiteral("Open"));
    QQuickItem *badge = findIn(row, QStringLiteral("supportTicketUnreadBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->property("text").toString(), QStringLiteral("99+"));
    // Long text may stretch the badge sideways, but it must not become narrower than it is high.
    EXPECT_GE(badge->width(), badge->height());
    // The properties would be right even if nothing were painted, so this looks in the picture
    // itself for the theme's primary colour, with some tolerance for smoothed edges.
    EXPECT_LT(nearest(image, badge, Theme41::instance().primary().rgb()), 30);
    EXPECT_THROW(find(QStringLiteral("supportTicketRow:2")), std::runtime_error) << "closed tickets are not listed";

    // "New" at the right edge above the rows; the pill over the bottom-right corner.
    const QRectF newBox = find(QStringLiteral("supportTicketNew"))->mapRectToScene(QRectF(0, 0, 1, 1));
    // The box is just one pixel at the item's top left corner, so this says that even the left
    // edge lies in the right half.
    EXPECT_GT(newBox.left(), kNarrowestWindow.width() / 2);
    EXPECT_LT(newBox.top(), row->mapToScene(QPointF(0, 0)).y());
    QQuickItem *pill = find(QStringLiteral("supportArchivePill"));
    const QRectF pillBox = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
    // A margin of 16 from the right and bottom edges, give or take one for rounding.
    EXPECT_NEAR(pillBox.right(), kNarrowestWindow.width() - 16, 1);
    EXPECT_NEAR(pillBox.bottom(), kNarrowestWindow.height() - 16, 1);
    // The subject keeps to two lines inside the row.
    EXPECT_LE(row->height(), 90);

    // The pill opens the archived and closed tickets over the tab; Back returns to it.
    answer(QStringLiteral("GET /client/tickets?status=archived"),
        HttpAnswer::json(R"({"items":[{"id":"3","subject":"Old question about the tariff","status":"archived","updatedAt":"2025-01-01T00:00:00Z"}]})"));
    // The page is filled from two requests, one for each status. The closed ticket is from March
    // and the archived one from January, so 2 has to stand above 3.
    answer(QStringLiteral("GET /client/tickets?status=closed"),
        HttpAnswer::json(R"({"items":[{"id":"2","subject":"Connection drops","status":"closed","updatedAt":"2025-03-01T00:00:00Z"}]})"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(pill).toPoint());
    // Waiting needs findIn(): the row isn't there at first, and find() would throw on the first
    // try.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportInactiveRow:3")) != nullptr; }, mirvo::test::kPatienceMs));
    // Without this the click on Back below could fall into the slide and be ignored.
    ASSERT_TRUE(stackSettled());
    shootPage(*view, QStringLiteral("support_inactive"), GetParam());
    EXPECT_TRUE(find(QStringLiteral("supportInactiveRow:2"))->mapToScene(QPointF()).y()
        < find(QStringLiteral("supportInactiveRow:3"))->mapToScene(QPointF()).y());
    QQuickItem *back = find(QStringLiteral("navBar41Back"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(back).toPoint());
    // Back must take the page out of the item tree, not merely hide it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportInactiveTicketsPage")) == nullptr; }, mirvo::test::kPatienceMs));

    // The scaled run executes this same test in a child process; the check keeps that child from
    // starting another.
    if (!isScaledShotRun()) {
        // The full test name as the test framework builds it: suite prefix, class, test and the
        // suffix from the name function at the end. Renaming any of them means changing this
        // string too.
        const QString me = QStringLiteral("Themes/SupportTabScreenTest.TheListWithItsBadgeAndTheFloatingArchive/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        EXPECT_TRUE(QFile::exists(screenShotPath(QStringLiteral("support_tab_list_") + (GetParam() ? "dark" : "light") + "@1.5x")));
    }
}

TEST_P(SupportTabScreenTest, SwipeAsksSheetDoesNotRefusalShowsTheMessage)
{
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"),
        HttpAnswer::json(R"({"items":[{"id":42,"subject":"First"},{"id":43,"subject":"Second"}]})"));
    answer(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    // The two refusals differ on purpose. A 404 to the PATCH leads to the older POST form; the 500
    // for ticket 43 is a real failure and must not.
    answer(QStringLiteral("PATCH /client/tickets/42"), HttpAnswer::json("{}", 404));
    answer(QStringLiteral("POST /client/tickets/42/archive"), HttpAnswer::json("{}"));
    answer(QStringLiteral("PATCH /client/tickets/43"), HttpAnswer::json("{}", 500));
    showTab();
    // Drops the requests of the first load, so that sent() lists only what the swipe causes.
    server.clearRequests();

    // A swipe to the left asks, then archives through the older form; the row goes.
    swipeLeft(find(QStringLiteral("supportTicketRow:42")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->list()->rows().size() == 1; }, mirvo::test::kPatienceMs));
    EXPECT_EQ(asked, QStringList {QStringLiteral("Archive this ticket?")});
    EXPECT_EQ(sent(), (QStringList {"PATCH /client/tickets/42", "POST /client/tickets/42/archive"}));
    server.clearRequests();

    // The sheet of a right click archives without asking; refused, the message bar shows the text
    // and the row stays where it was.
    QQuickItem *row = find(QStringLiteral("supportTicketRow:43"));
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centre(row).toPoint());
    QQuickItem *archive = nullptr;
    // The sheet fades in, so being in the tree is not enough: the click waits until the entry is
    // almost fully opaque. The lambda leaves the found item in `archive` for the lines below.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        archive = findIn(view->contentItem(), QStringLiteral("supportTicketSheetArchive"));
        return archive && archive->isVisible() && archive->opacity() > 0.99;
    }, mirvo::test::kPatienceMs));
    shootPage(*view, QStringLiteral("support_tab_sheet"), GetParam());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(archive).toPoint());
    QQuickItem *bar = find(QStringLiteral("supportMessageBar"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(findIn(bar, QStringLiteral("snackBarText"))->property("text").toString(),
        QStringLiteral("The panel refused the request."));
    // Still the one question from the swipe; the sheet added none.
    EXPECT_EQ(asked.size(), 1);
    // A single request: after the 500 the older form was not tried.
    EXPECT_EQ(sent(), QStringList {"PATCH /client/tickets/43"});
    EXPECT_EQ(tab->list()->rows().size(), 1);
    shootPage(*view, QStringLiteral("support_tab_refused"), GetParam());
    // The row's content lies at its resting place again and is not left pushed aside.
    EXPECT_NEAR(findIn(row, QStringLiteral("supportTicketTile"))->parentItem()->x(), 0, 0.5);
}

TEST_P(SupportTabScreenTest, EmptyAndErrorViews)
{
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"), HttpAnswer::json(R"({"items":[]})"));
    answer(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    showTab();
    shootPage(*view, QStringLiteral("support_tab_empty"), GetParam());
    QQuickItem *empty = find(QStringLiteral("supportTicketEmpty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->property("text").toString(), QStringLiteral("No tickets yet. Tap New to contact support."));
    EXPECT_TRUE(find(QStringLiteral("supportTicketNew"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("supportArchivePill"))->isVisible());

    // Pulled down past its top, the list reloads.
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"), HttpAnswer::json("{}", 502));
    server.clearRequests();
    // The pull starts on the empty text and goes down 20 steps of 12, 240 in all, so it also shows
    // that an empty list can be pulled.
    const QPoint from = centre(empty).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 20; ++step) {
        QTest::mouseMove(view.get(), from + QPoint(0, step * 12));
        QTest::qWait(10);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(0, 240));
    // Found before it shows: the error view is in the tree all along, and only its visibility
    // changes.
    QQuickItem *error = find(QStringLiteral("supportTicketError"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(find(QStringLiteral("supportTicketErrorText"))->property("text").toString(),
        QStringLiteral("The panel refused the request."));
    EXPECT_FALSE(empty->isVisible());
    // Only the picture needs this wait, for the list to come to rest after the pull.
    QTest::qWait(600);
    shootPage(*view, QStringLiteral("support_tab_error"), GetParam());

    // "Retry" loads with the spinner and brings the list back.
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"), HttpAnswer::json(R"({"items":[{"id":7,"subject":"Back"}]})"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportTicketRetry"))).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportTicketRow:7")) != nullptr; }, mirvo::test::kPatienceMs));
    EXPECT_FALSE(error->isVisible());
}

TEST_P(SupportTabScreenTest, ThreadWithPicturesClosesWithARating)
{
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"),
        HttpAnswer::json(R"({"items":[{"id":7,"subject":"The VPN drops every evening","status":"open"}]})"));
    answer(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    // One flat colour, so that a single pixel is enough to recognise the picture later, whatever
    // its scale or crop.
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x3a, 0x8d, 0xde));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    answer(QStringLiteral("GET /client/tickets/attachments/51"), HttpAnswer::text(png).withHeader("content-type", "image/png"));
    // The first attachment is declared as a PNG and becomes a thumbnail. The second has only a
    // name ending in .pdf and is shown as a file, so there is a single thumbnail to find.
    answer(QStringLiteral("GET /client/tickets/7"), HttpAnswer::json(R"({"id":"7","subject":"The VPN drops every evening","status":"open",
        "messages":[
          {"id":"1","authorType":"user","content":"Hello<br>It drops every evening at about nine.","createdAt":"2025-03-05T18:07:00Z",
           "attachments":[{"id":"51","name":"screen.png","mimeType":"image/png"}]},
          {"id":"2","authorType":"support","content":"Thanks! Please send the logs &amp; the time it happened.","createdAt":"2025-03-05T18:20:00Z",
           "attachments":[{"id":"52","name":"how-to-export-logs.pdf"}]}]})"));
    showTab();

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportTicketRow:7"))).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportMessage:2")) != nullptr; }, mirvo::test::kPatienceMs));
    QQuickItem *thumb = find(QStringLiteral("supportAttachmentThumb"));
    ASSERT_TRUE(stackSettled());
    // The picture is drawn once its view shows, however long a loaded machine takes to fetch it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Relies on the picture being the thumbnail's first child in the QML; another child put
        // before it would end this wait too early or never.
        const QList<QQuickItem *> shown = thumb->childItems();
        return !shown.isEmpty() && shown.first()->isVisible();
    }, mirvo::test::kPatienceMs));
    QTest::qWait(600);
    const QImage image = shootPage(*view, QStringLiteral("support_thread"), GetParam());
    // The picture arrived (its blue, not the grey ground) and the user's bubble sits at the right.
    const QRectF thumbBox = thumb->mapRectToScene(QRectF(0, 0, thumb->width(), thumb->height()));
    // Item positions are in logical units, the image in device pixels. At 150 % a centre of (100,
    // 200) is the pixel (150, 300).
    const QPoint thumbCentre = (thumbBox.center() * image.devicePixelRatio()).toPoint();
    EXPECT_LT(colourDistance(image.pixel(thumbCentre), qRgb(0x3a, 0x8d, 0xde)), 30);
    QQuickItem *mine = findIn(find(QStringLiteral("supportMessage:1")), QStringLiteral("supportMessageBox"));
    QQuickItem *theirs = findIn(find(QStringLiteral("supportMessage:2")), QStringLiteral("supportMessageBox"));
    EXPECT_GT(mine->mapToScene(QPointF()).x(), theirs->mapToScene(QPointF()).x());
    EXPECT_TRUE(find(QStringLiteral("supportReplyComposer"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("supportClosedFooter"))->isVisible());

    // "Close": the sheet asks for a rating, then the footer stands for the composer.
    QQuickItem *action = find(QStringLiteral("supportThreadAction"));
    EXPECT_EQ(action->property("label").toString(), QStringLiteral("Close"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(action).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportCloseSubmit")) != nullptr; }, mirvo::test::kPatienceMs));
    // Lets the sheet finish opening, so that the click meets the button where it was measured.
    QTest::qWait(400);
    // No rating is chosen yet, so this must only bring up the message and leave the sheet open for
    // the next click.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportCloseSubmit"))).toPoint());
    QTest::qWait(100);
    EXPECT_EQ(find(QStringLiteral("supportCloseError"))->property("text").toString(), QStringLiteral("Select a rating"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportCloseRating:2"))).toPoint());
    QTest::qWait(100);
    shootPage(*view, QStringLiteral("support_close_sheet"), GetParam());
    // The comment "slow" is never typed in this test. Finding it in the footer shows that the
    // footer is filled from the panel's reply and not from the sheet's own fields.
    answer(QStringLiteral("POST /client/tickets/7/close"),
        HttpAnswer::json(R"({"id":"7","status":"closed","closeRating":"bad","closeComment":"slow"})"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportCloseSubmit"))).toPoint());
    QQuickItem *footer = find(QStringLiteral("supportClosedFooter"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return footer->isVisible(); }, mirvo::test::kPatienceMs));
    QTest::qWait(400);
    shootPage(*view, QStringLiteral("support_thread_closed"), GetParam());
    // Gathered once, after the footer has settled; on a failure the whole list is printed beside
    // the missing text.
    const QStringList footerTexts = visibleTexts(footer);
    for (const QString &shown : {QStringLiteral("Closed"), QStringLiteral("Your rating"), QStringLiteral("😞 Poor"),
             QStringLiteral("Your comment"), QStringLiteral("slow")})
        EXPECT_TRUE(footerTexts.contains(shown)) << shown.toStdString() << " in " << footerTexts.join(u'|').toStdString();
    EXPECT_FALSE(find(QStringLiteral("supportReplyComposer"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("supportThreadAction"))->isVisible());

    // The keyboard reaches the picture and the file as a tap does; Return opens the picture.
    // The support's message (the second) holds the document.
    QQuickItem *file = findIn(find(QStringLiteral("supportAttachment:1:0")), QStringLiteral("supportAttachmentFile"));
    EXPECT_TRUE(thumb->activeFocusOnTab());
    EXPECT_TRUE(file->activeFocusOnTab());
    // The page's state is reached through the QML property as a plain QObject, so the spy below
    // has to name its signal as text, and the signature must match exactly.
    QObject *thread = qvariant_cast<QObject *>(thumb->parentItem()->property("pageState"));
    ASSERT_NE(thread, nullptr);
    QSignalSpy opened(thread, SIGNAL(imageRequested(QImage,QString)));
    // Focus is set directly, with the reason a Tab press would give; the key event then goes to
    // the item that has it.
    thumb->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(opened.count(), 1);

    if (!isScaledShotRun()) {
        const QString me = QStringLiteral("Themes/SupportTabScreenTest.ThreadWithPicturesClosesWithARating/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

TEST_P(SupportTabScreenTest, NewTicketAsksForBothTexts)
{
    answer(QStringLiteral("GET /client/tickets?includeUnread=1"), HttpAnswer::json(R"({"items":[]})"));
    answer(QStringLiteral("GET /client/tickets/unread-count"), HttpAnswer::json(R"({"count":0})"));
    showTab();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportTicketNew"))).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportNewTicketSend")) != nullptr; }, mirvo::test::kPatienceMs));
    ASSERT_TRUE(stackSettled());
    // Sent with both fields empty. The message has to come from the page's own check, since no
    // reply is set for creating a ticket.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(find(QStringLiteral("supportNewTicketSend"))).toPoint());
    QQuickItem *error = find(QStringLiteral("supportNewTicketError"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Enter a subject and message."));
    shootPage(*view, QStringLiteral("support_new_ticket"), GetParam());
    // The send button keeps clear of the title.
    QQuickItem *send = find(QStringLiteral("supportNewTicketSend"));
    EXPECT_LE(send->mapRectToScene(QRectF(0, 0, send->width(), send->height())).right(), kNarrowestWindow.width());

    // The session ends with the page open: the page closes with the tab state, and its end reports
    // to no one.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        // Keeps warnings and anything graver; debug and info output is normal and would make the
        // comparison below fail.
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_warnings.append(text);
    });
    s_warnings.clear();
    // Destroys the state while its page is still open. Bindings or callbacks that still reached
    // for it would show up as warnings in the log.
    tab.reset();
    // The result is kept and checked later, not asserted here: an ASSERT would leave the test with
    // the handler still installed for all that follow.
    const bool closed = QTest::qWaitFor([&] { return findIn(view->contentItem(), QStringLiteral("supportNewTicketPage")) == nullptr; }, mirvo::test::kPatienceMs);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(closed);
    EXPECT_EQ(s_warnings, QStringList());
}

// Each test runs twice, false as "light" and true as "dark". These suffixes are part of the names
// that the scaled runs pass to the child process.
INSTANTIATE_TEST_SUITE_P(Themes, SupportTabScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
