// The sharing pages on screen against a fake relay, light and dark, in the narrowest window and
// at 150 %: the receiving page's QR and countdown, side by side in a wide window, its
// confirmation; the sending page's choices and a refused code; the tiles; and the QR page's
// not-found message.
#include "features/v41/shell/share_pages.h"

#include "core/clock.h"
#include "core/detached_task.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/pal41.h"

#include "support/fake_share_relay.h"
#include "support/page_shots.h"
#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QFile>
#include <QFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Puts the sharing pages on screen one snippet at a time and drives them from both ends. A test
// finds the page's state object by name and attaches it to the fake relay with a callback that
// records or supplies data, then clicks as a user would; in the receiving test a ShareSender plays
// the other device. Theme and language both follow the one test parameter, so each expected text
// is chosen with GetParam(). The receiving and sending tests end by running themselves again at
// another scale.
const QByteArray kReceive = R"(
import QtQuick
import Mirvo
ShareReceivePage {}
)";
const QByteArray kSend = R"(
import QtQuick
import Mirvo
ShareSendPage {}
)";
// The tiles are not a page, so the snippet gives them a themed ground. Their width follows the
// root's: 360 leaves 328 and 150 leaves 118.
const QByteArray kTiles = R"(
import QtQuick
import Mirvo
Rectangle {
    color: Theme41.pal.bg
    ShareTiles41 {
        objectName: "tiles"
        x: 16
        y: 16
        width: parent.width - 32
    }
}
)";
const QByteArray kScan = R"(
import QtQuick
import Mirvo
QrScanDesktopPage {}
)";

// Dark pictures are taken in Russian, light ones in English.
class SharePagesScreenTest : public Screen41Fixture {
protected:
    // Set before any page is created, so its texts are in the right language from the start.
    void SetUp() override { Ui41Host::instance().setRussian(GetParam()); }
    void TearDown() override
    {
        Screen41Fixture::TearDown();
        // The host is one shared instance, so the language would otherwise stay Russian for
        // whatever test runs next.
        Ui41Host::instance().setRussian(false);
    }

    // The root is not bound to the window's size, so both are set; the pause lets the layout
    // settle before anything is measured.
    void resize(QSize size)
    {
        root->setSize(size);
        view->resize(size);
        QTest::qWait(50);
    }
    // `test` must be the exact name of the calling test, since it becomes part of the full test
    // name given to the scaled run. That run comes back through here and returns at the first
    // check, so it starts no further run.
    void shootScaled(const char *test)
    {
        if (isScaledShotRun())
            return;
        const QString me = QStringLiteral("Themes/SharePagesScreenTest.") + QLatin1String(test) + u'/'
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }

    // TearDown destroys the page before the fixture's members go, so the relay outlives the page
    // that talks to it.
    FakeShareRelay relay;
};

TEST_P(SharePagesScreenTest, TheReceivePageShowsItsCodeAndAsksBeforeAdding)
{
    show(kReceive, kNarrowestWindow);
    auto *state = owned->findChild<ShareReceivePageState *>(QStringLiteral("shareReceiveState"));
    ASSERT_NE(state, nullptr);
    QList<SharedSubscription> accepted;
    // The handler only records what was accepted, so the test can check both the content and the
    // number of calls.
    state->attach(relay.baseUrl(), Clock::system(),
        [&accepted](SharedSubscription shared) -> QCoro::Task<void> {
            accepted.append(shared);
            co_return;
        },
        GetParam());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->waiting(); }, mirvo::test::kPatienceMs));
    QImage image = shootPage(*view, QStringLiteral("share_receive_waiting"), GetParam());
    QQuickItem *qr = find(QStringLiteral("qrMatrix"));
    EXPECT_EQ(qr->property("text").toString(), state->qrText());
    // A distance of 0 asks for pure black and, below, pure white in both themes: the code does not
    // take the theme's colours.
    EXPECT_EQ(nearest(image, qr, qRgb(0, 0, 0)), 0);
    EXPECT_EQ(nearest(image, qr, qRgb(255, 255, 255)), 0);
    const QString countdown = find(QStringLiteral("shareReceiveCountdown"))->property("text").toString();
    // A second may pass before the text is read, so 1:59 is accepted too; only the ending is
    // compared, as the wording before it depends on the language.
    EXPECT_TRUE(countdown.endsWith(u"2:00") || countdown.endsWith(u"1:59")) << countdown.toStdString();
    QQuickItem *refresh = find(QStringLiteral("shareReceiveRefresh"));
    EXPECT_GE(refresh->width(), 220);
    EXPECT_GE(refresh->height(), 48);

    // A wide window: code and texts side by side, the QR area at its largest.
    QQuickItem *body = find(QStringLiteral("shareReceiveBody"));
    // Window height less body height is what the rest of the page takes up; adding 500 makes the
    // body exactly 500 high. If a window of 620 had a body of 560, the new height would be 60 +
    // 500 = 560.
    resize({700, int(kNarrowestWindow.height() - body->height()) + 500});
    EXPECT_EQ(body->width(), 700);
    EXPECT_EQ(body->height(), 500);
    EXPECT_TRUE(body->property("wide").toBool());
    EXPECT_EQ(find(QStringLiteral("shareReceiveQrArea"))->width(), 320);
    QQuickItem *status = find(QStringLiteral("shareReceiveStatus"));
    // (320, 0) is the top right corner of the QR area, so the status has to begin to the right of
    // it.
    EXPECT_GT(status->mapToScene(QPointF(0, 0)).x(), find(QStringLiteral("shareReceiveQrArea"))->mapToScene(QPointF(320, 0)).x());
    shootPage(*view, QStringLiteral("share_receive_wide"), GetParam());
    resize(kNarrowestWindow);

    // The other device sends; the page asks.
    ShareSender sender(std::make_shared<ShareApi>(relay.baseUrl()));
    // The sender gets the same text that the QR code shows and goes through the same relay, so the
    // whole transfer is exercised.
    EXPECT_EQ(runTask(sender.send(state->qrText(), {.url = QStringLiteral("https://Sub.Example.com/s/1"), .name = QStringLiteral("Home")})),
        ShareSendResult::sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->received(); }, mirvo::test::kPatienceMs));
    QTest::qWait(50);
    shootPage(*view, QStringLiteral("share_receive_confirm"), GetParam());
    // The question shows the host in lower case, while the accepted address further down must keep
    // the capitals it was sent with.
    EXPECT_EQ(find(QStringLiteral("shareReceiveConfirmTitle"))->property("text").toString(),
        GetParam() ? QStringLiteral("Получена подписка с sub.example.com — принять?")
                   : QStringLiteral("Received a subscription from sub.example.com. Accept it?"));
    // With Decline focused, a stray key press does not accept the subscription.
    EXPECT_TRUE(find(QStringLiteral("shareReceiveDecline"))->hasActiveFocus());

    // The signal is declared in QML and has no C++ member to point to, hence the string form. The
    // spy is set up before the clicks so that it misses nothing.
    QSignalSpy back(root, SIGNAL(backRequested()));
    click(QStringLiteral("shareReceiveAccept"));
    // A double click must neither add the subscription twice nor go back twice; the pause after
    // the wait gives a second signal time to show up.
    click(QStringLiteral("shareReceiveAccept"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return back.count() > 0; }, mirvo::test::kPatienceMs));
    QTest::qWait(50);
    EXPECT_EQ(back.count(), 1);
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted.first().url, QStringLiteral("https://Sub.Example.com/s/1"));
    shootScaled("TheReceivePageShowsItsCodeAndAsksBeforeAdding");
}

TEST_P(SharePagesScreenTest, TheSendPageOffersTheSubscriptionsAndReportsARefusedCode)
{
    show(kSend, kNarrowestWindow);
    auto *state = owned->findChild<ShareSendPageState *>(QStringLiteral("shareSendState"));
    ASSERT_NE(state, nullptr);
    int scans = 0;
    // The scan callback stands in for a real scan and returns a text that is not a transfer code,
    // which leads to the refusal checked below.
    state->attach({{.title = QStringLiteral("Home subscription with a rather long title that needs two lines"),
                       .url = QStringLiteral("https://sub.example.com/s/1")},
                      {.title = QStringLiteral("Work"), .url = QStringLiteral("https://work.example.com/s/2")}},
        [&scans]() -> QCoro::Task<std::optional<QString>> {
            ++scans;
            co_return QStringLiteral("mirvo://shared?x");
        },
        relay.baseUrl(), GetParam());
    QTest::qWait(50);
    // Each title starts level with its mark and stays inside its card; the long one takes two lines.
    for (const QString &choice : {QStringLiteral("shareSendChoice0"), QStringLiteral("shareSendChoice1")}) {
        QQuickItem *card = find(choice);
        const QRectF cardBox = sceneBox(card);
        QQuickItem *title = findIn(card, QStringLiteral("radioCard41Title"));
        QQuickItem *mark = findIn(card, QStringLiteral("radioCard41Mark"));
        // Both lookups can come back null, and the measurements below would dereference them.
        ASSERT_TRUE(title && mark);
        const QRectF titleBox = sceneBox(title);
        EXPECT_TRUE(cardBox.contains(titleBox)) << choice.toStdString();
        EXPECT_NEAR(titleBox.top(), mark->mapToScene(QPointF()).y(), 4) << choice.toStdString();
    }
    EXPECT_GT(findIn(find(QStringLiteral("shareSendChoice0")), QStringLiteral("radioCard41Title"))->property("lineCount").toInt(), 1);
    click(QStringLiteral("shareSendChoice1"));
    EXPECT_EQ(state->selected(), 1);
    EXPECT_EQ(find(QStringLiteral("shareSendScan"))->property("label").toString(), GetParam() ? "Сканировать QR" : "Scan QR");
    click(QStringLiteral("shareSendScan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->failed(); }, mirvo::test::kPatienceMs));
    // One click gives one scan: the page does not scan again by itself after a refusal.
    EXPECT_EQ(scans, 1);
    const QImage image = shootPage(*view, QStringLiteral("share_send_refused"), GetParam());
    QQuickItem *error = find(QStringLiteral("shareSendError"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(),
        GetParam() ? QStringLiteral("Это не код передачи подписки.") : QStringLiteral("This is not a subscription transfer code."));
    EXPECT_LT(nearest(image, error, Pal41::of(GetParam()).danger), 40);
    EXPECT_EQ(find(QStringLiteral("shareSendScan"))->property("label").toString(), GetParam() ? "Повторить" : "Try again");
    shootScaled("TheSendPageOffersTheSubscriptionsAndReportsARefusedCode");
}

TEST_P(SharePagesScreenTest, TheSendPageWithoutSubscriptionsAndTheTiles)
{
    show(kSend, kNarrowestWindow);
    // The state was never attached, so the page has no subscriptions to offer and hides its scan
    // button.
    EXPECT_TRUE(find(QStringLiteral("shareSendEmpty"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("shareSendScan"))->isVisible());
    shootPage(*view, QStringLiteral("share_send_empty"), GetParam());

    show(kTiles, {360, 200});
    QQuickItem *share = find(QStringLiteral("share41_tile_share"));
    EXPECT_EQ(share->width(), find(QStringLiteral("share41_tile_receive"))->width());
    EXPECT_GE(share->height(), 78);
    shootPage(*view, QStringLiteral("share_tiles"), GetParam());
    // Narrow tiles shrink the caption so its longest word keeps to one line, to 3/4 at most.
    QQuickItem *caption = findIn(share, QStringLiteral("shareTileCaption"));
    ASSERT_NE(caption, nullptr);
    const double full = caption->property("font").value<QFont>().pointSizeF();
    // The root narrows from 360 to 150 while the same caption item stays in place, so its two font
    // sizes can be compared.
    resize({150, 200});
    const double narrow = caption->property("font").value<QFont>().pointSizeF();
    EXPECT_LT(narrow, full);
    // The 0.01 absorbs rounding in the font size: a caption of 16 points may shrink to 12, and
    // 11.99 still passes.
    EXPECT_GE(narrow, full * 0.75 - 0.01);
    shootPage(*view, QStringLiteral("share_tiles_narrow"), GetParam());
}

TEST_P(SharePagesScreenTest, TheQrPageSaysWhenAPictureHoldsNoCode)
{
    show(kScan, kNarrowestWindow);
    QTemporaryDir dir;
    QImage white(200, 200, QImage::Format_RGB32);
    // A valid picture without a code, so the message is about the missing code and not about an
    // unreadable file.
    white.fill(Qt::white);
    const QString file = dir.filePath(QStringLiteral("white.png"));
    ASSERT_TRUE(white.save(file));
    // Calls the page's QML function directly, so no file dialog is needed. Its untyped parameter
    // is passed as a QVariant, and on the same thread the call finishes before the message is
    // checked.
    QMetaObject::invokeMethod(root, "read", Q_ARG(QVariant, QUrl::fromLocalFile(file).toString()));
    QQuickItem *message = find(QStringLiteral("qrScanNotFound"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text").toString(), GetParam() ? "QR-код не найден на изображении" : "QR code not found in image");
    shootPage(*view, QStringLiteral("qr_scan_not_found"), GetParam());
    // The message goes away by itself, so its disappearance is polled without any further input.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message->isVisible(); }, mirvo::test::kPatienceMs));
}

// shootScaled builds its test name from these suffixes, so renaming them here means changing them
// there too.
INSTANTIATE_TEST_SUITE_P(Themes, SharePagesScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
