#include "runner/runner.h"

#include "engine/method_channel.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

TEST(Runner, StartsTheAppInTheWindowWithTheThreeChannels)
{
    Runner runner({.appLibraryPath = QStringLiteral(MIRVO_BIN_DIR "/data/libapp.so"),
        .arguments = {QStringLiteral("--autostart"), QStringLiteral("mirvo://nav?tab=ключ")},
        .geometryPath = {}});
    ASSERT_TRUE(runner.start());

    QQuickView *window = runner.host().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("MirvoVPN"));
    // 384 × 620, or as high as the screen's work area when that is less (the offscreen screen).
    EXPECT_EQ(window->geometry(), QRect(10, 10, 384, qMin(620, window->screen()->availableGeometry().height())));
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->rootObject(), nullptr);
    EXPECT_EQ(window->source(), QUrl(QStringLiteral("qrc:/Mirvo/Main.qml")));
    EXPECT_EQ(BinaryMessenger::platform().channels(),
        (QStringList {"mirvo/windows_shell", "mirvo/net_probe", "mirvo/app_update"}));

    // Each answers the app, for now with "not implemented".
    for (const QString &name : BinaryMessenger::platform().channels()) {
        const MethodChannel channel(name, BinaryMessenger::app());
        EXPECT_THROW(test::runTask(channel.invokeMethod(QStringLiteral("anything")), 5s), MissingPluginException)
            << name.toStdString();
    }
}

TEST(Runner, FailsCleanlyWhenTheAppLibraryCannotBeUsed)
{
    const struct {
        QString path;
        const char *mentions;
    } cases[] = {
        {QStringLiteral(MIRVO_BIN_DIR "/data/no_such_app.so"), "does not exist"},
        // A real library without the entry function.
        {QStringLiteral(MIRVO_BIN_DIR "/libmirvo_engine.so"), "mirvo_app_main"},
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
