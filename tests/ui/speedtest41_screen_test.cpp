// The speed-test page on screen after a finished test with a direct leg, light and dark, in the
// narrowest window and at 150 %: the "VPN on" pill, the selected Cloudflare card, a tunnel and a
// direct line in both charts, the ping line, the enabled "Measure" and the previous test; and the
// picture the export writes: the result card alone, 420 pixels wide, in the theme's palette.
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/shell/ui41_host.h"
#include "features/v41/speedtest41_page/speedtest41_page.h"
#include "features/v41/speedtest41_page/speedtest41_page_texts.h"
#include "ui/pal41.h"

#include "support/fake_clock.h"
#include "support/page_shots.h"
#include "support/run_task.h"
#include "support/speedtest_script_transport.h"
#include "ui/screen41_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

const QByteArray kSpeedtestPage = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    Speedtest41Page {
        objectName: "page"
        anchors.fill: parent
    }
}
)";

// The page as the shell lays out a sub-route: its bar above, the tab bar below.
const QByteArray kSpeedtestInShell = R"(
import QtQuick
import QtQuick.Layouts
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        SubPage41 {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Speedtest41Page {
                objectName: "page"
            }
        }
        TabBar41 {
            Layout.fillWidth: true
        }
    }
}
)";

// Answers Cloudflare at each load and forgets what is saved, so the selected source card does not
// depend on settings left on the machine.
class FixedSource final : public Speedtest41Settings {
public:
    Speedtest41SourceKind loadSource() override { return Speedtest41SourceKind::cloudflare; }
    void saveSource(Speedtest41SourceKind) override { }
};

// One fake clock drives both scripted transports and the controller, so a whole speed test passes
// without real waiting. showFinished() does the work common to the tests: it builds the page,
// attaches it to the scripts, starts a measurement and runs it to its end. What varies between
// tests, such as pagesOwnFolderDialog, has to be set before that call.
class Speedtest41ScreenTest : public Screen41Fixture {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SpeedtestScriptTransport> tunnel = std::make_shared<SpeedtestScriptTransport>(clock);
    std::shared_ptr<SpeedtestScriptTransport> direct = std::make_shared<SpeedtestScriptTransport>(clock);
    Shell41Nav nav;
    QTemporaryDir picked;
    bool pagesOwnFolderDialog = false; // else the export copies into `picked` without asking
    // Found inside the page and owned by it: the pointer is dead once the page goes.
    Speedtest41PageState *state = nullptr;

    void SetUp() override
    {
        // The guard's state is static and outlasts a test, so it is cleared before each one.
        Speedtest41FlagGuard::reset();
        // The tunnel and the direct leg get different exit addresses and pings, so that a mix-up
        // of the legs shows on the page: 23 ms must be the tunnel's, 9 ms the direct one's.
        tunnel->exitIps.insert(QStringLiteral("Cloudflare"), QStringLiteral("198.51.100.20"));
        tunnel->pings = {23};
        direct->exitIps.insert(QStringLiteral("LibreSpeed"), QStringLiteral("203.0.113.50"));
        direct->pings = {9};
        direct->down.bytes = 250000;
        direct->up.bytes = 200000;
        nav.push(Sub41::speedtest);
    }

    // A shell model with the VPN up. The version 4.1.0 returns in the "Previous tests" line, and
    // the fixed connectedSince, 1000 s after the epoch, keeps runs alike.
    static Shell41Model connected()
    {
        Shell41Model model;
        model.connectedSince = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
        model.speedtestNode = QStringLiteral("a:443");
        model.speedtestNodeName = QStringLiteral("Helsinki");
        model.speedtestTag = QStringLiteral("proxy");
        model.version = QStringLiteral("4.1.0");
        return model;
    }

    // The page with a controller over the scripted transports, measured to the end.
    void showFinished(QSize size, const QByteArray &qml = kSpeedtestPage)
    {
        Theme41::instance().setDark(GetParam());
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view->engine());
        component.setData(qml, {});
        // beginCreate() leaves the component unfinished, so the state can be attached before
        // completion handlers run; completeCreate() below ends the pause. A plain create() would
        // complete the page with nothing attached.
        QObject *made = component.beginCreate(view->engine()->rootContext());
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        owned.reset(made);
        state = made->findChild<Speedtest41PageState *>();
        ASSERT_NE(state, nullptr);
        // A VPN with nothing behind it: the two yes-or-no questions answer true, the third call
        // does nothing and the last hands back the very value it was asked to expect.
        auto vpn = std::make_shared<Speedtest41FnVpn>([]() -> QCoro::Task<bool> { co_return true; },
            []() -> QCoro::Task<bool> { co_return true; }, [](QString) -> QCoro::Task<void> { co_return; },
            [](QString expect) -> QCoro::Task<std::optional<QString>> { co_return expect; });
        // transport and httpTransport are both the tunnel script, while the direct leg has its
        // own. The store lives in memory and is new for each page, so the previous-test line comes
        // from the run made here. The fixed signature stands for a network that does not change.
        auto controller = Speedtest41Controller::create({
            .transport = tunnel,
            .httpTransport = tunnel,
            .directTransport = direct,
            .log = [](const QString &) {},
            .store = std::make_shared<MemorySpeedtestStore>(),
            .vpn = vpn,
            .clock = clock,
            .lookup = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
            .signature = [] { return QStringLiteral("eth0"); },
        });
        // An empty DirectoryPicker makes the page ask with its own folder dialog; the other one
        // answers at once with the temporary folder.
        state->attach(
            {
                .controller = controller,
                .settings = std::make_shared<FixedSource>(),
                .nav = &nav,
                .picker = pagesOwnFolderDialog
                    ? DirectoryPicker()
                    : DirectoryPicker(
                        [this](QString) -> QCoro::Task<std::optional<QString>> { co_return picked.path(); }),
                .message = [](const QString &) {},
            },
            connected(), false);
        component.completeCreate();
        root = qobject_cast<QQuickItem *>(made);
        // The view did not load this object itself, so it neither parents nor sizes it: without
        // these lines the page would not be drawn, and a later resize has to be done on both view
        // and root.
        root->setParentItem(view->contentItem());
        root->setSize(size);
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        state->tapMain();
        // Fake time moves 50 ms a step until the controller stops. The limit of 20000 steps, 1000
        // s of fake time, ends a run that hangs, and the phase check after it then fails.
        for (int i = 0; i < 20000 && controller->running(); ++i)
            clock->advance(50ms);
        ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
        QTest::qWait(50);
    }
    QString text(const QString &name) const { return find(name)->property("text").toString(); }
    const Pal41 &pal() const { return Pal41::of(GetParam()); }
    // The direct leg's blue is written out here as the tests' expected value, opaque and one for
    // each theme.
    static QRgb directColour(bool dark) { return dark ? 0xFF60A5FA : 0xFF2563EB; }
};

TEST_P(Speedtest41ScreenTest, AFinishedTestShowsBothLegsAndExportsItsCard)
{
    // The tall window is there so that the charts, whose colours are read from the picture, lie
    // within it; the narrowest size follows at the end.
    showFinished(QSize(kNarrowestWindow.width(), 1180));
    const QImage image = shootPage(*view, QStringLiteral("speedtest41_done_full"), GetParam());
    QQuickItem *pill = find(QStringLiteral("speedtest41-vpn-pill"));
    if (!GetParam()) {
        // The fill is compared exactly, as a property; the text is looked for in the picture with
        // some slack, because its edges are smoothed.
        EXPECT_EQ(pill->property("color").value<QColor>().rgba(), 0xFFC7F9E1u);
        EXPECT_LT(nearest(image, pill, 0xFF005C35), 60) << "the pill's text";
    }
    EXPECT_TRUE(find(QStringLiteral("speedtest41-source-cloudflare"))->property("selected").toBool());
    EXPECT_FALSE(find(QStringLiteral("speedtest41-source-yandex"))->property("selected").toBool());
    for (const QString &chart : {QStringLiteral("speedtest41-down-chart"), QStringLiteral("speedtest41-up-chart")}) {
        EXPECT_LT(nearest(image, find(chart), pal().accent), 30) << chart.toStdString();
        EXPECT_LT(nearest(image, find(chart), directColour(GetParam())), 30) << chart.toStdString();
    }
    EXPECT_EQ(text(QStringLiteral("speedtest41-ping-tunnel")), QStringLiteral("23 ms"));
    EXPECT_EQ(text(QStringLiteral("speedtest41-ping-direct")), QStringLiteral("9 ms"));
    EXPECT_TRUE(find(QStringLiteral("speedtest41-main"))->property("hasAction").toBool());
    EXPECT_EQ(find(QStringLiteral("speedtest41-main"))->property("label").toString(), QStringLiteral("Measure"));
    EXPECT_TRUE(text(QStringLiteral("speedtest41-previous")).startsWith(QStringLiteral("Previous tests: 4.1.0 · ↓ 10.0")));
    EXPECT_NE(state->view().value("down").toMap().value("tunnel").toString().indexOf(u'.'), -1);
    EXPECT_TRUE(find(QStringLiteral("speedtest41-export"))->property("on").toBool());

    // The picture: the card alone, 420 wide, in the theme's card colour.
    QQuickItem *card = find(QStringLiteral("speedtest41-result-card"));
    runTask(state->exportTask(card));
    const QString file = QDir(picked.path()).filePath(speedtest41ImageName(state->controller().result()->at));
    QImage png(file);
    ASSERT_FALSE(png.isNull()) << file.toStdString();
    saveScreenShot(png, QStringLiteral("speedtest41_card_") + (GetParam() ? "dark" : "light"));
    EXPECT_EQ(png.width(), 420);
    // implicitHeight can be a fraction while the picture has whole pixels, hence the slack of 1.
    EXPECT_NEAR(png.height(), card->implicitHeight(), 1);
    EXPECT_LT(colourDistance(png.pixel(405, 70), pal().card), 10) << "the card's own background";
    // The smallest distance over the whole picture: 1000 is a start above the limit, so the check
    // passes when at least one pixel lies within 30 of the direct colour, wherever the line runs.
    int blue = 1000;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            blue = std::min(blue, colourDistance(png.pixel(x, y), directColour(GetParam())));
    EXPECT_LT(blue, 30) << "the direct leg is on the card";

    // The narrowest window, here and at 150 %.
    view->resize(kNarrowestWindow);
    // The root does not follow the view, so it is given the new size as well.
    root->setSize(kNarrowestWindow);
    shootPage(*view, QStringLiteral("speedtest41_done"), GetParam());
    if (!isScaledShotRun()) {
        const QString me = QStringLiteral("Themes/Speedtest41ScreenTest.AFinishedTestShowsBothLegsAndExportsItsCard/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// Scrolled to its end in the narrowest window, the page shows its last line, the previous test,
// whole above the tab bar, in both languages (and at 150 %).
TEST_P(Speedtest41ScreenTest, ThePreviousTestShowsAboveTheTabBar)
{
    showFinished(kNarrowestWindow, kSpeedtestInShell);
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        // The host and the state are each told the language, so both are switched.
        Ui41Host::instance().setRussian(russian);
        state->setRussian(russian);
        QQuickItem *page = find(QStringLiteral("page"));
        // The furthest scroll is the content less the page height: 1000 in a page of 600 gives
        // 400. max() keeps a page that fits at 0. It is worked out in each round, as the language
        // can change the length of the text.
        page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
        shootPage(*view, QStringLiteral("speedtest41_in_shell_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")),
            GetParam());
        QQuickItem *previous = find(QStringLiteral("speedtest41-previous"));
        EXPECT_TRUE(text(QStringLiteral("speedtest41-previous"))
                        .startsWith(russian ? QStringLiteral("Прошлые замеры: ") : QStringLiteral("Previous tests: ")));
        const QRectF line = sceneBox(previous);
        const QRectF shown = sceneBox(page);
        // The page itself must end above the tab bar, or being inside the page would not mean
        // being in sight.
        EXPECT_LE(shown.bottom(), sceneBox(find(QStringLiteral("tabBar41"))).top());
        EXPECT_GE(line.top(), shown.top());
        EXPECT_LE(line.bottom(), shown.bottom()) << "the line ends under the tab bar";
        // The item's box can be shorter than the text it paints, so the painted height with its
        // top padding is checked as well.
        EXPECT_LE(line.top() + previous->property("contentHeight").toDouble() + previous->property("topPadding").toDouble(),
            shown.bottom())
            << "the text ends under the tab bar";
    }
    // The host is shared by the whole process, so the next test must find it in English.
    Ui41Host::instance().setRussian(false);
    if (!isScaledShotRun()) {
        const ChildOutcome scaled = shootAtScale(QStringLiteral("Themes/Speedtest41ScreenTest.ThePreviousTestShowsAboveTheTabBar/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// A click on "Share result" asks the page's folder dialog. It opens in the user's home, not the
// folder the program runs in, and its confirm button saves into the folder it shows, not into
// the sub-folder its list highlights first; the made picture does not stay in the private
// temporary folder. Qt's implementation of the dialog, which moves to the window when shown (with
// a thread watching the folder), goes with the page.
TEST_P(Speedtest41ScreenTest, AClickOnShareSavesIntoTheHomeFolderShown)
{
    // The home is a temporary one with two sub-folders, so that the dialog's list has an entry,
    // Alpha, that could be taken for the choice.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("Alpha"));
    QDir(home.path()).mkpath(QStringLiteral("Beta"));
    const QByteArray oldHome = qgetenv("HOME");
    // HOME is where Qt looks up the home folder on Unix; it is changed before the page is made and
    // put back at the end.
    qputenv("HOME", QFile::encodeName(home.path()));
    pagesOwnFolderDialog = true;
    showFinished(QSize(kNarrowestWindow.width(), 1180));
    QObject *dialog = root->findChild<QObject *>(QStringLiteral("speedtest41-folders"));
    ASSERT_NE(dialog, nullptr);
    QQuickItem *share = find(QStringLiteral("speedtest41-export"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, share->mapToScene(QPointF(share->width() / 2, share->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, mirvo::test::kPatienceMs))
        << "the click opened no folder dialog";
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(home.path()));
    // Counted by class name, as the class is private to Qt. The objects are children of the view,
    // not of the page, which is why their end is checked apart below.
    const auto implementations = [this] {
        int count = 0;
        for (QObject *child : view->children())
            count += child->inherits("QQuickFolderDialogImpl") ? 1 : 0;
        return count;
    };
    EXPECT_EQ(implementations(), 1);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->exporting(); }, mirvo::test::kPatienceMs));
    const QString name = speedtest41ImageName(state->controller().result()->at);
    EXPECT_TRUE(QFileInfo::exists(QDir(home.path()).filePath(name))) << "saved into the folder shown";
    EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("Alpha/") + name)));
    const QStringList madeFolders = QDir(QDir::tempPath()).entryList({QStringLiteral("mirvo_support_*")}, QDir::Dirs);
    for (const QString &folder : madeFolders)
        EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath(folder + u'/' + name))) << "left behind";

    owned.reset();
    // Cleared along with the page, as root would otherwise point at a deleted object.
    root = nullptr;
    // deleteLater() takes effect when its event is handled; sending that event now, instead of
    // waiting for the event loop, lets the count be read at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(implementations(), 0) << "the dialog's implementation stayed with the window";
    qputenv("HOME", oldHome);
}

// A home holding only hidden entries (root's home, where the demo runs) has no sub-folder to
// highlight: the dialog's confirm button is still enabled, and a real click on it saves there.
TEST_P(Speedtest41ScreenTest, AHomeWithOnlyHiddenEntriesCanBeChosen)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // .config holds a folder and .profile is a file, so the home is not empty, yet the dialog has
    // no visible sub-folder to list.
    QDir(home.path()).mkpath(QStringLiteral(".config/hidden"));
    QFile profile(QDir(home.path()).filePath(QStringLiteral(".profile")));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.close();
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    pagesOwnFolderDialog = true;
    showFinished(kNarrowestWindow);
    QObject *dialog = root->findChild<QObject *>(QStringLiteral("speedtest41-folders"));
    ASSERT_NE(dialog, nullptr);
    QQuickItem *share = find(QStringLiteral("speedtest41-export"));
    QTest::mouseClick(
        view.get(), Qt::LeftButton, {}, share->mapToScene(QPointF(share->width() / 2, share->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, mirvo::test::kPatienceMs));
    QObject *implementation = nullptr;
    for (QObject *child : view->children())
        implementation = child->inherits("QQuickFolderDialogImpl") ? child : implementation;
    ASSERT_NE(implementation, nullptr);
    // The confirm button: the one in the dialog's button box that carries the page's confirm text.
    QQuickItem *confirm = nullptr;
    const QString confirmText = dialog->property("acceptLabel").toString();
    // A std::function, because the lambda calls itself by name to go down the visual tree. The
    // label is taken from the dialog, so a change of wording does not break the search.
    std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == confirmText)
            confirm = item;
        for (QQuickItem *child : item->childItems())
            look(child);
    };
    look(implementation->property("footer").value<QQuickItem *>());
    ASSERT_NE(confirm, nullptr) << confirmText.toStdString();
    // The button must be laid out first: the centre of one with no width would be the wrong point
    // to click.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return confirm->isVisible() && confirm->width() > 0; }, mirvo::test::kPatienceMs));
    shootPage(*view, QStringLiteral("speedtest41_folder_hidden_only"), GetParam());
    EXPECT_TRUE(confirm->isEnabled()) << "the folder shown cannot be chosen";
    // A real click and not accept(), since a disabled button would ignore it and the export would
    // go on waiting.
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
        confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->exporting(); }, mirvo::test::kPatienceMs));
    const QString name = speedtest41ImageName(state->controller().result()->at);
    EXPECT_TRUE(QFileInfo::exists(QDir(home.path()).filePath(name))) << "saved into the folder shown";
    EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral(".config/") + name)));
    qputenv("HOME", oldHome);
    if (!isScaledShotRun()) {
        const ChildOutcome scaled
            = shootAtScale(QStringLiteral("Themes/Speedtest41ScreenTest.AHomeWithOnlyHiddenEntriesCanBeChosen/")
                + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// The export asks the page's own folder dialog, which opens (its implementation loads: a missing
// QML module left it shut and the button did nothing); closed without a folder, the export ends.
TEST_P(Speedtest41ScreenTest, TheExportOpensThePagesFolderDialog)
{
    pagesOwnFolderDialog = true;
    showFinished(QSize(kNarrowestWindow.width(), 1180));
    QObject *dialog = root->findChild<QObject *>(QStringLiteral("speedtest41-folders"));
    ASSERT_NE(dialog, nullptr);
    // The task is held and not awaited, because it cannot end before the dialog is answered, and
    // the answer is given below.
    auto exporting = state->exportTask(find(QStringLiteral("speedtest41-result-card")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, mirvo::test::kPatienceMs))
        << "the folder dialog did not open";
    QMetaObject::invokeMethod(dialog, "reject");
    // reject() gives the export no folder; runTask then waits for it to wind up, after which
    // exporting() must be false.
    runTask(std::move(exporting));
    EXPECT_FALSE(state->exporting());
}

INSTANTIATE_TEST_SUITE_P(Themes, Speedtest41ScreenTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? std::string("dark") : std::string("light"); });

} // namespace
} // namespace mirvo::test
