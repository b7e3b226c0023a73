#include "runner/runner.h"
#include "runner/os/window_geometry.h"

#include "engine/method_channel.h"
#include "features/v41/shell/ui41_host.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

TEST(Runner, StartsTheAppInTheWindowWithTheThreeChannels)
{
    Runner runner({.appLibraryPath = test::binPath("data/libapp.so"),
        .arguments = {QStringLiteral("--autostart"), QStringLiteral("mirvo://nav?tab=ключ")},
        .geometryPath = {}});
    ASSERT_TRUE(runner.start());

    QQuickView *window = runner.host().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("MirvoVPN"));
    // 384 × 620, or as high as the screen's work area when that is less (the offscreen screen),
    // placed inside the work area as a fresh window is.
    const QRect workArea = window->screen()->availableGeometry();
    EXPECT_EQ(window->geometry(), freshWindowRect(QSize(384, qMin(620, workArea.height())), workArea));
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->rootObject(), nullptr);
    EXPECT_EQ(window->source(), QUrl(QStringLiteral("qrc:/Mirvo/Main.qml")));
    EXPECT_EQ(BinaryMessenger::platform().channels(),
        (QStringList {"mirvo/windows_shell", "mirvo/net_probe", "mirvo/app_update"}));

    // Each answers the app, for now with "not implemented".
    for (const QString &name : BinaryMessenger::platform().channels()) {
        const MethodChannel channel(name, BinaryMessenger::app());
        EXPECT_THROW(test::runTask(channel.invokeMethod(QStringLiteral("anything"))), MissingPluginException)
            << name.toStdString();
    }
}

TEST(Runner, FailsCleanlyWhenTheAppLibraryCannotBeUsed)
{
    const struct {
        QString path;
        const char *mentions;
    } cases[] = {
        {test::binPath("data/no_such_app.so"), "does not exist"},
        // A real library without the entry function.
        {test::binPath("libmirvo_engine.so"), "mirvo_app_main"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        bool started = true;
        {
            Runner runner({.appLibraryPath = c.path, .arguments = {}, .geometryPath = {}});
            started = runner.start();
            EXPECT_FALSE(runner.host().window() && runner.host().window()->isVisible());
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(started);
        EXPECT_NE(printed.find("the app library could not be loaded"), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.mentions), std::string::npos) << printed;
        // Nothing stays registered once the runner is gone.
        EXPECT_TRUE(BinaryMessenger::platform().channels().isEmpty());
    }
}

// The pages the window pushes by name are read only when first asked for: each one named opens
// above Home and goes again with the window's back.
TEST(Runner, OpensEveryPageAskedForByName)
{
    Runner runner({.appLibraryPath = test::binPath("data/libapp.so"), .arguments = {}, .geometryPath = {}});
    ASSERT_TRUE(runner.start());
    QQuickItem *root = runner.host().window()->rootObject();
    ASSERT_NE(root, nullptr);
    auto *stack = root->findChild<QQuickItem *>(QStringLiteral("desktopStack"));
    ASSERT_NE(stack, nullptr);
    for (const char *page : {"vpnLogs", "tunnelExclude", "developer", "lampDev", "shareSend", "shareReceive",
             "advancedSettings", "pingSettings", "about", "privacyPolicy", "vpnNotice"}) {
        emit Ui41Host::instance().pageRequested(QString::fromLatin1(page));
        EXPECT_EQ(stack->property("depth").toInt(), 2) << page;
        auto *shown = stack->property("currentItem").value<QQuickItem *>();
        ASSERT_NE(shown, nullptr) << page;
        QVariant wentBack;
        QMetaObject::invokeMethod(root, "back", Q_RETURN_ARG(QVariant, wentBack));
        EXPECT_TRUE(wentBack.toBool()) << page;
        EXPECT_TRUE(QTest::qWaitFor([&] { return stack->property("depth").toInt() == 1; }, mirvo::test::kPatienceMs)) << page;
    }
}
