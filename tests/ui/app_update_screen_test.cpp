// The update download's bottom bar and dialog on screen, light and dark, at the narrowest window
// (run with QT_SCALE_FACTOR=1.5 for the scaled look): a paused download with its controls, a
// failure with its reason, and a refused password with Install offered again.

#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"
#include "services/app_update_download_service.h"
#include "services/app_update_service.h"
#include "ui/app_update41.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/screen_shots.h"
#include "support/temp_dir_fixture.h"
#include "support/update_signing_key.h"

#include <QCryptographicHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// The bar carries an object name here, so that find() can tell whether it takes space at all. The
// other names the tests look up are set inside the bar's and the dialog's own components, so
// renaming one there breaks these tests.
const char kScreen[] = R"(
import QtQuick
import QtQuick.Controls
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    AppUpdateBottomBar {
        objectName: "bar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
    AppUpdateDownloadDialog {}
}
)";

// The parameter is the theme: true is dark, false light. The services, AppUpdate41 and the theme
// are process-wide objects, so each test has to start from reset ones and leave them reset, or a
// download of one test would show up in the next.
class AppUpdateScreenTest : public test::TempDirFixture, public ::testing::WithParamInterface<bool> {
protected:
    static void SetUpTestSuite()
    {
        // The function-local static registers the fonts on the first call only. It runs before any
        // window exists, so the text of each screenshot is laid out with the registered families.
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void SetUp() override
    {
        TempDirFixture::SetUp();
        AppUpdateDownloadService::instance().resetForTests();
        AppUpdateService::instance().resetForTests();
        // The theme is chosen before show() creates the QML, so the first frame already has the
        // colours of the parameter.
        Theme41::instance().setDark(GetParam());
        // 3072 bytes are exactly 3.0 KB, and half of them 1.5 KB, which gives the round figures
        // that the status texts expect. The letters repeat from a to z, and the last byte, at
        // index 3071, is "d" (3071 % 26 = 3).
        for (int i = 0; i < 3072; ++i)
            body.append(char('a' + i % 26));
        // The program has to find this public key, because entry() signs the package with the
        // private half of the same key. The assets point into the test's temporary directory from
        // here on.
        key.installAt(path(QStringLiteral("app")));
    }
    void TearDown() override
    {
        // The QML tree goes before the view, since the view's engine created it and its content
        // item shows it. From here on `root` dangles, so find() and the helpers built on it must
        // not be called.
        owned.reset();
        view.reset();
        // The failure tests end with the dialog still open. It is cancelled and given time to
        // close first, so that the services are not reset under a running flow.
        if (AppUpdate41::instance().dialogOpen())
            AppUpdate41::instance().cancel();
        test::waitUntil([] { return !AppUpdate41::instance().dialogOpen(); });
        AppUpdateDownloadService::instance().resetForTests();
        AppUpdateService::instance().resetForTests();
        Theme41::instance().setDark(false);
        // Undoes installAt(): the assets pointed into the temporary directory, which is about to
        // go, and the key in those secrets belongs to this test alone.
        AppAssets::resetOverride();
        MobileAppSecrets::resetForTests();
        TempDirFixture::TearDown();
    }

    // Builds the window from kScreen at the given size. It throws instead of using ASSERT, which
    // in a helper would only leave the helper and let the test run on with a null root; an
    // exception ends the test with its message.
    void show(QSize size)
    {
        view = std::make_unique<QQuickView>();
        // Lets the engine resolve "import Mirvo" from the modules compiled into the resources.
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view->engine());
        component.setData(kScreen, {});
        // On a QML error create() returns null, the cast below then gives null as well, and the
        // component's error text goes into the exception.
        owned.reset(component.create());
        root = qobject_cast<QQuickItem *>(owned.get());
        if (!root)
            throw std::runtime_error(component.errorString().toStdString());
        // This sets the visual parent only. The QObject owner stays `owned`, which is why find()
        // has to search the two trees separately.
        root->setParentItem(view->contentItem());
        root->setSize(size);
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs))
            throw std::runtime_error("the window was never shown");
    }
    QImage shoot(const QString &name)
    {
        // Runs the event loop for a moment, so that bindings and short animations get to the frame
        // that is grabbed.
        QTest::qWait(100);
        const QImage image = view->grabWindow();
        test::saveScreenShot(image, name + (GetParam() ? QStringLiteral("_dark") : QStringLiteral("_light")));
        return image;
    }
    // The object of that name: an item of the screen, or of the dialog's popup.
    QObject *find(const char *name) const
    {
        const QString wanted = QString::fromLatin1(name);
        // The screen's items are QObject descendants of `root`, while an open popup is shown in an
        // overlay under the window's content item. The first match wins, so an object that exists
        // twice under one name needs findChildren() instead.
        for (QObject *top : {static_cast<QObject *>(root), static_cast<QObject *>(view->contentItem())}) {
            if (QObject *found = top->findChild<QObject *>(wanted))
                return found;
        }
        return nullptr;
    }
    QString textOf(const char *name) const
    {
        // A missing object reads as an empty text, so a comparison with the expected words fails
        // without a null dereference.
        const QObject *object = find(name);
        return object ? object->property("text").toString() : QString();
    }
    bool shown(const char *name) const
    {
        // For an item, "visible" is already false when an ancestor is hidden, so a button inside a
        // hidden bar counts as not shown. An object that does not exist counts as not shown too.
        const QObject *object = find(name);
        return object && object->property("visible").toBool();
    }

    // Describes a release whose hash and signature are taken from `body`, whatever the server is
    // set to send. Every call builds an equal release, so it can be called again to ask about the
    // same one.
    AppUpdatePlatformEntry entry() const
    {
        return {.version = QStringLiteral("2.4.1"),
            .build = 317,
            .updateUrl = QStringLiteral("https://mirvo.example/u"),
            .downloadUrl = server.url(QStringLiteral("/pkg.deb")),
            .sha256 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
            .signature = key.sign(body)};
    }

    test::UpdateSigningKey key;
    test::LoopbackHttpServer server {test::LoopbackHttpServer::Scheme::https};
    QByteArray body;
    std::unique_ptr<QQuickView> view;
    // Owns the QML tree; `root` is the same object seen as an item. Declared after `view`, it is
    // also destroyed before it.
    std::unique_ptr<QObject> owned;
    QQuickItem *root = nullptr;
};

} // namespace

TEST_P(AppUpdateScreenTest, PausedDownloadUnderTheDialogAndTheBar)
{
    show(QSize(360, 560));
    EXPECT_FALSE(shown("bar")); // nothing downloading: no bar, no space

    test::HttpAnswer half = test::HttpAnswer::text(body);
    // The server sends 1536 of 3072 bytes and then nothing more, so the download stands at 50% for
    // as long as the test needs it.
    half.stallAfterBytes = 1536;
    server.setAnswer(QStringLiteral("/pkg.deb"), half);
    // The flow is started but not awaited: it lasts as long as the dialog does, and the test has
    // to act on it meanwhile.
    auto flow = std::make_unique<QCoro::Task<void>>(AppUpdate41::instance().beginDownloadFlow(entry()));
    ASSERT_TRUE(test::waitUntil([] { return AppUpdateDownloadService::instance().receivedBytes() == 1536; }));
    EXPECT_EQ(textOf("appUpdateDialogText"), QStringLiteral("Downloading… 50% (1.5 KB / 3.0 KB)"));
    AppUpdate41::instance().pause();
    ASSERT_TRUE(test::waitUntil([] { return AppUpdate41::instance().phase() == QStringLiteral("paused"); }));

    const QImage image = shoot(QStringLiteral("update_paused"));
    EXPECT_TRUE(shown("bar"));
    EXPECT_TRUE(shown("appUpdateDownloadDialog"));
    EXPECT_EQ(textOf("appUpdateBarText"), QStringLiteral("Paused · 50% (1.5 KB / 3.0 KB)"));
    EXPECT_TRUE(shown("appUpdateBarResume"));
    EXPECT_TRUE(shown("appUpdateBarCancel"));
    EXPECT_FALSE(shown("appUpdateBarPause"));
    EXPECT_TRUE(shown("appUpdateDialogCancel"));
    EXPECT_FALSE(shown("appUpdateDialogRetry"));
    // The bar is drawn in the card colour over the page's background.
    const QRgb background = Theme41::instance().pal()->property("bg").value<QColor>().rgb();
    // Samples the middle of the window, 4 pixels above its lower edge, where the bar must have
    // covered the page.
    EXPECT_NE(image.pixel(image.width() / 2, image.height() - 4), background);

    // Reopening mid-download starts nothing new.
    const int requests = server.requests().size();
    // This second call has to end by itself while the first flow is still paused.
    test::runTask(AppUpdate41::instance().beginDownloadFlow(entry()));
    EXPECT_EQ(server.requests().size(), requests);

    AppUpdate41::instance().cancel();
    // Cancelling is done only once the dialog has closed; by then the flow must have given back
    // each hold it took on the update service.
    ASSERT_TRUE(test::waitUntil([] { return !AppUpdate41::instance().dialogOpen(); }));
    EXPECT_FALSE(shown("bar"));
    EXPECT_EQ(AppUpdateService::instance().holdCount(), 0);
}

TEST_P(AppUpdateScreenTest, AFailureWithItsReasonAndTheWayOut)
{
    // The entry still carries the hash of the full body, so this also checks that an empty file is
    // reported as such and not as a checksum mismatch.
    server.setAnswer(QStringLiteral("/pkg.deb"), test::HttpAnswer::text(QByteArray()));
    show(QSize(360, 560));
    auto flow = std::make_unique<QCoro::Task<void>>(AppUpdate41::instance().beginDownloadFlow(entry()));
    ASSERT_TRUE(test::waitUntil([] { return AppUpdate41::instance().phase() == QStringLiteral("failed"); }));
    shoot(QStringLiteral("update_failed"));
    EXPECT_EQ(textOf("appUpdateBarText"), QStringLiteral("Download failed: The server sent an empty file."));
    EXPECT_EQ(textOf("appUpdateDialogTitle"), QStringLiteral("Download failed"));
    EXPECT_EQ(textOf("appUpdateDialogText"), QStringLiteral("The server sent an empty file."));
    EXPECT_TRUE(shown("appUpdateDialogRetry"));
    EXPECT_TRUE(shown("appUpdateBarRetry"));
    EXPECT_TRUE(shown("appUpdateBarDismiss"));
}

TEST_P(AppUpdateScreenTest, ARefusedPasswordOffersInstallAgain)
{
    server.setAnswer(QStringLiteral("/pkg.deb"), test::HttpAnswer::text(body));
    // Stands in for the real install step and answers at once with the code of a refused password,
    // so nothing is installed on the computer running the test.
    AppUpdateDownloadService::instance().setInstallerForTests(
        [](QString, AppUpdatePlatformEntry) -> QCoro::Task<AppUpdateInstallOutcome> {
            co_return AppUpdateInstallOutcome {.error = QStringLiteral("install_refused")};
        });
    show(QSize(360, 560));
    auto flow = std::make_unique<QCoro::Task<void>>(AppUpdate41::instance().beginDownloadFlow(entry()));
    ASSERT_TRUE(test::waitUntil([] { return AppUpdate41::instance().phase() == QStringLiteral("completed"); }));
    EXPECT_TRUE(shown("appUpdateInstallButton"));
    // With a failed install the call returns and the program keeps running, which lets the test
    // look at the screen afterwards.
    test::runTask(AppUpdate41::instance().installAndExit());
    ASSERT_EQ(AppUpdate41::instance().phase(), QStringLiteral("failed"));

    shoot(QStringLiteral("update_install_refused"));
    EXPECT_EQ(textOf("appUpdateDialogText"),
        QStringLiteral("Installation cancelled: the administrator password was not given."));
    // Install again, from the dialog and the bar alike; nothing to download again.
    QSet<QObject *> buttons;
    // The same button may be reachable from both trees; the set counts it once, so the two left
    // are the dialog's and the bar's.
    for (QObject *top : {static_cast<QObject *>(root), static_cast<QObject *>(view->contentItem())}) {
        for (QObject *button : top->findChildren<QObject *>(QStringLiteral("appUpdateInstallButton")))
            buttons.insert(button);
    }
    ASSERT_EQ(buttons.size(), 2);
    for (const QObject *button : buttons)
        EXPECT_TRUE(button->property("visible").toBool());
    EXPECT_FALSE(shown("appUpdateDialogRetry"));
    EXPECT_FALSE(shown("appUpdateBarRetry"));
    EXPECT_TRUE(shown("appUpdateDialogCancel"));
    // Still the one request of the first download: the finished file is kept for the next attempt.
    EXPECT_EQ(server.requests().size(), 1);
}

// The step refused the published package itself: the dialog and the bar say why and that it is
// not offered again, and neither offers Retry (it would download the same package) nor Install.
TEST_P(AppUpdateScreenTest, APackageTheStepRefusedIsNotOfferedForRetry)
{
    server.setAnswer(QStringLiteral("/pkg.deb"), test::HttpAnswer::text(body));
    AppUpdateDownloadService::instance().setInstallerForTests(
        [](QString, AppUpdatePlatformEntry) -> QCoro::Task<AppUpdateInstallOutcome> {
            // The code picks the words on screen. The detail is the step's own line, and the
            // dialog text expected below does not contain it.
            co_return AppUpdateInstallOutcome {.error = QStringLiteral("package_not_newer"),
                .detail = QStringLiteral("E: the package's version 2.4.1+00317 is not newer than the installed 2.4.1+00317")};
        });
    show(QSize(360, 560));
    auto flow = std::make_unique<QCoro::Task<void>>(AppUpdate41::instance().beginDownloadFlow(entry()));
    ASSERT_TRUE(test::waitUntil([] { return AppUpdate41::instance().phase() == QStringLiteral("completed"); }));
    test::runTask(AppUpdate41::instance().installAndExit());
    ASSERT_EQ(AppUpdate41::instance().phase(), QStringLiteral("failed"));

    shoot(QStringLiteral("update_package_refused"));
    EXPECT_EQ(textOf("appUpdateDialogTitle"), QStringLiteral("Update not installed"));
    EXPECT_EQ(textOf("appUpdateDialogText"),
        QStringLiteral("The package is not newer than the installed version. This update is not offered again until a "
                       "new one is published."));
    EXPECT_FALSE(shown("appUpdateDialogRetry"));
    EXPECT_FALSE(shown("appUpdateBarRetry"));
    EXPECT_FALSE(shown("appUpdateInstallButton"));
    EXPECT_TRUE(shown("appUpdateBarDismiss"));
    EXPECT_EQ(server.requests().size(), 1);
    // Asked with a newly built entry, so the refusal is remembered for the release and not for one
    // object.
    EXPECT_EQ(AppUpdateService::refusedReleaseCode(entry()), QStringLiteral("package_not_newer"));
}

// Runs each test twice, and the name generator ends the test names in "light" or "dark" instead of
// 0 or 1.
INSTANTIATE_TEST_SUITE_P(Themes, AppUpdateScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });
