// The Apps page on screen, light and dark, in the narrowest window and at 150 %: the core here
// cannot tell programs apart, so the page says the list is not applied, keeps the listed program
// and hides the note about when rules apply.
#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "features/v41/apps/windows_vpn_apps41_state.h"
#include "ui/list_kit41.h"
#include "ui/pal41.h"

#include "support/page_shots.h"
#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace mirvo::test {
namespace {

const QByteArray kPage = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    WindowsVpnApps41Page {
        anchors.fill: parent
    }
}
)";

class Apps41PageTest : public Screen41Fixture {
protected:
    // Redirects the folders the program would use to a fresh temporary one, so the stored list
    // cannot touch the real settings; TearDown takes the redirection back because it outlives the
    // fixture object.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString support = m_dir.filePath(QStringLiteral("support"));
        QDir().mkpath(support);
        AppPaths::overrideFolders({support, support, support, support, support});
    }
    void TearDown() override
    {
        // The window goes first, while the folders still point at the temporary directory; the
        // override is lifted after that.
        Screen41Fixture::TearDown();
        AppPaths::resetOverride();
    }

    // Declared before the preferences, so the folder is removed after they are destroyed.
    QTemporaryDir m_dir;
    AppPreferences prefs;
};

TEST_P(Apps41PageTest, TheListIsKeptAndThePageSaysTheCoreDoesNotApplyIt)
{
    // Stored before the page exists, so the state finds the list when it is attached below.
    runTask(prefs.setWindowsVpnAppPaths({VpnAppFilterMode::excludeSelectedFromVpn, {QStringLiteral("/usr/bin/curl")}}));
    show(kPage, kNarrowestWindow);
    auto *state = root->findChild<WindowsVpnApps41State *>(QStringLiteral("windowsVpnApps41State"));
    ASSERT_TRUE(state);
    // The fake program list gives the stored path its name: the row is found by "/usr/bin/curl"
    // but has to be titled "curl".
    state->attach(&prefs, []() -> QCoro::Task<QList<InstalledAppRecord>> {
        co_return QList<InstalledAppRecord> {
            {.icon = std::nullopt, .name = QStringLiteral("curl"), .path = QStringLiteral("/usr/bin/curl")}};
    });
    ASSERT_TRUE(QTest::qWaitFor([state] { return state->loaded() && !state->busy(); }, mirvo::test::kPatienceMs));
    EXPECT_FALSE(state->rulesApplied());

    const QImage image = shootPage(*view, QStringLiteral("apps41_not_applied"), GetParam());
    QQuickItem *notice = find(QStringLiteral("appsNotApplied"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(
        notice->property("title").toString(), QStringLiteral("This program's VPN core does not apply these rules"));
    // A distance under 40 counts as the colour being present, which leaves room for blended edge
    // pixels.
    EXPECT_LT(nearest(image, notice, banner41Look(Banner41Kind::warn, Pal41::of(GetParam())).border), 40)
        << "drawn as a warning";
    EXPECT_FALSE(find(QStringLiteral("appsRulesNote"))->isVisible()) << "no word of when rules apply";
    QQuickItem *row = find(QStringLiteral("appsRow:/usr/bin/curl"));
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->property("title").toString(), QStringLiteral("curl"));
    EXPECT_GT(sceneBox(row).top(), sceneBox(notice).bottom()) << "the notice comes before the lists";

    // The child process runs this same test at 150 %, so without the check it would start a child
    // of its own.
    if (!isScaledShotRun()) {
        // Must equal the name GoogleTest builds from the prefix, suite, test and parameter; a
        // rename of one of them has to be repeated here.
        const QString me = QStringLiteral("Themes/Apps41PageTest.TheListIsKeptAndThePageSaysTheCoreDoesNotApplyIt/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        EXPECT_TRUE(QFile::exists(
            screenShotPath(QStringLiteral("apps41_not_applied_") + (GetParam() ? "dark" : "light") + "@1.5x")));
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, Apps41PageTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
